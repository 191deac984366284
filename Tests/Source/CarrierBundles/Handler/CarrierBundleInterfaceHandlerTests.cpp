// The carrier bundle interface over a bundle handler with scripted server replies: answers
// right after the first instance, the answers when nothing matched, the radio SIM mode's
// active name, the mandatory-verify rule and the assertion against waiting on the handler's
// own queue.

#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Tests/Source/CarrierBundles/Handler/HandlerFixture.h"
#include "Tests/Support/ChildProcess.h"

using namespace std::chrono_literals;

namespace wdtest {
namespace {

// The interface's handler: made by the test's maker with the fixture's scripted server.
std::shared_ptr<ScriptedServer>* gServer = new std::shared_ptr<ScriptedServer>;          // never freed
// Both holders sit at namespace scope because the maker is bound as a plain function and the queue
// blocks capture nothing, so neither could reach a fixture member.
std::shared_ptr<CarrierBundleHandler>* gHandler = new std::shared_ptr<CarrierBundleHandler>;  // never freed

// Reads the server through gServer, so SetUp must store it before the first call. The handler is
// also kept in gHandler, which lets a test run blocks on the queue behind the interface.
std::shared_ptr<CarrierBundleHandlerAccess> makeScriptedHandler() {
  *gHandler = CarrierBundleHandler::create(*gServer);
  return makeCarrierBundleHandlerAccess(*gHandler);
}

class InterfaceTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    *gServer = fServer;
    CarrierBundleInterface::bindHandlerMaker(&makeScriptedHandler);
    // The interface is made once per process: each test's comes from its own server.
    CarrierBundleInterface::resetForTesting();
  }
  // Goes from the outside in: the interface first, then the test's own reference to the handler,
  // and last the fixture's sinks and observers, which the handler's announcements reach.
  void TearDown() override {
    CarrierBundleInterface::resetForTesting();
    gHandler->reset();
    HandlerFixture::TearDown();
  }
  // The first call in a test makes the interface and, through the bound maker, the handler. Until
  // then *gHandler is null.
  std::shared_ptr<CarrierBundleInterface> interface() { return CarrierBundleInterface::instance(); }
  // Needs a handler, so a test calls interface() first. The node is written by a child process and
  // reaches the handler at some later moment, hence the polling: up to 3000 rounds of 10 ms, about
  // 30 seconds.
  void setMode(const char* mode, RadioSimMode value) {
    ChildProcess set({restctl(), "set", "/wd/props/rs_mode", mode});
    ASSERT_EQ(set.wait(40s), 0) << set.output();
    bool taken = false;
    for (int i = 0; i < 3000 && !taken; ++i) {
      // Reads the mode on the handler's own queue, so the read cannot overlap a block that is
      // changing it.
      taken = (*gHandler)->executeSync([] { return (*gHandler)->radioSimMode(); }) == value;
      if (!taken) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(taken);
  }
};

TEST_F(InterfaceTest, TheFirstAnswersComeAfterTheStartBlock) {
  // No wait for the start: the synchronous call queues behind it.
  EXPECT_EQ(interface()->copyCarrierBundleName().value_or("none"), "Carrier.bundle");
  // The answer is the device path that carrierFile() returned for the scripted reply, without the
  // test root in front.
  EXPECT_EQ(interface()->getCarrierFile(BundleType::kOperator), "/bundles/operator.plist");
  EXPECT_EQ(interface()->getCarrierBundleTechnologyType(), kBundleTechnologySimBased);
  EXPECT_EQ(interface()->getActiveCarrierBundlePath(), CarrierBundleInterface::getCarrierBundlePath());
  EXPECT_EQ(CarrierBundleInterface::getCarrierBundlePath(), "/var/mobile/Library/Carrier Bundle.bundle");
  EXPECT_EQ(CarrierBundleInterface::getDefaultBundlePath(), "/var/mobile/Library/CarrierDefault.bundle");
}

TEST_F(InterfaceTest, WhatNothingMatchedAnswers) {
  EXPECT_EQ(interface()->getCarrierFile(BundleType::kUnknown), "");
  // The scripted start answer holds four types: carrier, operator, bootstrap and default. A second
  // carrier is not among them, which is where the "4 linked bundles" in the log line below comes
  // from.
  EXPECT_EQ(interface()->getCarrierFile(BundleType::kCarrier_2), "");
  BundleMatchInfo second = interface()->getSecondaryCarrierBundleMatchInfo();
  EXPECT_EQ(second.fTechnologyType, kBundleTechnologyTypeUnknown);
  EXPECT_FALSE(second.fMatchCriteria);
  EXPECT_TRUE(logged("Did not match bundle type BundleType::kCarrier_2 against 4 linked bundles"));
  EXPECT_FALSE(interface()->getCarrierBundleMatchInfo().fMatchCriteria) << "the start sets no criteria";

  // Drops the requests made during the start, so the emptiness check below speaks of this lookup
  // alone.
  fServer->clear();
  // Criteria holding just a key the lookup does not use give an empty name without asking the
  // server. The same call with a subscriber identity does get the server's answer.
  BundleLookupResult none = interface()->lookupBundle(criteria({{"Other", "x"}}).get());
  EXPECT_EQ(none.fName, "");
  EXPECT_TRUE(fServer->requests("kLookupBundle").empty());
  EXPECT_EQ(interface()->lookupBundle(criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get()).fName,
            "Lookup.bundle");
}

TEST_F(InterfaceTest, AnUnknownBundleIsLookedUpAgainThroughTheEquivalentTable) {
  // The table and the settings naming it are written before interface() is first called, because
  // the start block loads the carrier file. The identity 310410123456789 begins with 310410, so
  // its row yields CarrierX.
  tableFile(BundleType::kCarrier, "eq.txt", "PLMN|Bundles\n310410|CarrierX\n");
  bundleSettings(plistString("EquivalentBundleTableFileName", "eq.txt") + plistString("EquivalentBundleTableVersion", "1"),
                 "");
  // The first lookup carries no CarrierX and gets Unknown.bundle. That answer triggers the table
  // search, and the second lookup, now with CarrierX as carrier ID, gets X.bundle.
  fServer->setLookups([](const vemo::dict& c) {
    return c.getString("kHvPostponementInfoCarrierID") == "CarrierX" ? "X.bundle" : "Unknown.bundle";
  });
  const BundleLookupResult r =
      interface()->lookupBundle(criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}}).get());
  EXPECT_EQ(r.fName, "X.bundle");
  EXPECT_TRUE(logged("Looked bundle is unknown bundle, extending the lookup to equivalent bundles"));
  bool matched = false;
  for (const auto& line : handlerLines()) matched = matched || line.rfind("Matched bundle using equivalent bundle is: ", 0) == 0;
  EXPECT_TRUE(matched);
}

TEST_F(InterfaceTest, TheActiveNameFollowsTheRadioSimMode) {
  interface();
  // Mode two makes the second carrier the active one. The first carrier was matched at the start,
  // yet its name is not used as a fallback.
  setMode("2", RadioSimMode::kModeTwo);
  EXPECT_FALSE(interface()->copyActiveCarrierBundleName()) << "no second carrier matched yet";
  (*gHandler)->executeSync([] {
    (*gHandler)->matchSecondaryCarrierBundle_sync(criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get(),
                                                  nullptr, WirelessTechnologyList(4), false);
  });
  EXPECT_EQ(interface()->copyActiveCarrierBundleName().value_or("none"), "Carrier_2.bundle");
  // Switching back needs no new match: the first carrier's name was kept while the second was
  // active.
  setMode("1", RadioSimMode::kModeOne);
  EXPECT_EQ(interface()->copyActiveCarrierBundleName().value_or("none"), "Carrier.bundle");
}

TEST_F(InterfaceTest, MandatoryVerifyHoldsTheActiveBundleName) {
  // A synchronous call waits for the start block, which loads each domain's own file: the test's
  // files must come after it.
  interface()->copyCarrierBundleName();
  struct Case {
    const char* what;
    const char* setting;  // the carrier file's "MandatoryVerify"
    bool expected;
  };
  // The rule holds only for a dictionary whose "SIMs" is an array containing the active name, here
  // Carrier.bundle. Wrongly shaped settings count as false.
  const Case cases[] = {
      {"the active name listed", "<dict><key>SIMs</key><array><string>x</string><string>Carrier.bundle</string></array></dict>",
       true},
      {"another name", "<dict><key>SIMs</key><array><string>Other.bundle</string></array></dict>", false},
      {"SIMs not an array", "<dict><key>SIMs</key><string>Carrier.bundle</string></dict>", false},
      {"not a dictionary", "<array><string>Carrier.bundle</string></array>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round rewrites the same file and loads it again into the carrier's domain, so a case
    // sees its own setting and not the one before.
    CarrierSettings::instance()->loadPreferenceFile("com.vorlane.carrier",
                                                    carrierFile("verify", std::string("<key>MandatoryVerify</key>") + c.setting));
    EXPECT_EQ(isMandatoryVerifyBundle(), c.expected);
  }
  // No active name: the second carrier is active and was never matched.
  CarrierSettings::instance()->loadPreferenceFile("com.vorlane.carrier_2",
                                                  carrierFile("verify2", std::string("<key>MandatoryVerify</key>") +
                                                                             cases[0].setting));
  // The second carrier's file lists Carrier.bundle, the setting that gave true above, so the false
  // below comes from the missing active name and not from the list.
  setMode("2", RadioSimMode::kModeTwo);
  EXPECT_FALSE(isMandatoryVerifyBundle());
}

TEST_F(InterfaceTest, ASynchronousCallOnTheHandlersQueueStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: servers run here
  interface();
  // executeSync puts the block on the handler's queue, where a further synchronous call would wait
  // for itself. The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH((*gHandler)->executeSync([] { CarrierBundleInterface::instance()->getCarrierFile(BundleType::kCarrier); }),
               "Assertion failure: \\( !fHandler->isSynchronized\\(\\) \\)");
}

TEST_F(InterfaceTest, ResetAndUpdateCheckArePosted) {
  // Waits for the start block, so that clear() below also removes the requests the start made.
  interface()->copyCarrierBundleName();
  fServer->clear();
  interface()->resetCarrierBundle();
  // Both calls return before their work is done. The empty synchronous block after them queues
  // behind that work, so the checks see its results.
  interface()->checkForBundleUpdate();
  (*gHandler)->executeSync([] {});
  EXPECT_EQ(fServer->matchedTypes(), std::vector<int64_t>{5}) << "nothing else has criteria";
  EXPECT_TRUE(logged("Setting update trigger from BundleUpdateCheckTrigger::kPeriodicCheck to "
                     "BundleUpdateCheckTrigger::kUser"));
}

// The simulated SIM, stored with carrierctl sim as a person would.
class SimulatedSimTest : public InterfaceTest {
 protected:
  void prepareRoot() override {
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    // Without the description file the build counts as a customer build, which is what the derived
    // fixture relies on.
    if (!internal()) return;
    std::filesystem::create_directories(fRoot("/etc/quiddle"));
    writeFile(fRoot("/etc/quiddle/DeviceDescription.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>InternalBuild</key>"
              "<true/></dict></plist>");
  }
  virtual bool internal() const { return true; }
  // Gives the exit code, a space and the output, so "0 " means success with nothing printed.
  std::string carrierctl(const std::string& argument) {
    ChildProcess c({std::string(WD_BINARY_DIR) + "/bin/carrierctl", "sim", argument});
    return std::to_string(c.wait(40s)) + " " + c.output();
  }
  // The carrier matches so far.
  std::vector<vemo::dict> carrierMatches() {
    (*gHandler)->executeSync([] {});
    std::vector<vemo::dict> out;
    for (const auto& r : fServer->requests("kMatchBundle"))
      if (r.getInt64(kBundleTypeKey) == 1) out.push_back(r);
    return out;
  }
  // A start of the daemon: a new handler on the same root.
  void restart() {
    // Cleared before the new handler exists, so what is recorded afterwards belongs to this start.
    fServer->clear();
    fAccess = makeScriptedHandler();
  }
  // Holds what the interface would otherwise hold, since these tests never make one.
  std::shared_ptr<CarrierBundleHandlerAccess> fAccess;
};

class SimulatedSimOnACustomerBuild : public SimulatedSimTest {
 protected:
  bool internal() const override { return false; }
};

TEST_F(SimulatedSimTest, AStoredSimIsMatchedAtStartAndOnEachChangeUntilCleared) {
  ASSERT_TRUE(_IsInternalBuild());
  EXPECT_EQ(carrierctl(R"({"InternationalMobileSubscriberIdentity":"310410123456789","1xIMSI":"1","WirelessTechnology":4})"),
            "0 ");
  restart();
  auto matches = carrierMatches();
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_TRUE(same(matches[0].get_value(kMatchingCriteriaKey),
                   criteria({{"InternationalMobileSubscriberIdentity", "310410123456789"}, {"1xIMSI", "1"}}).get()));
  // "WirelessTechnology" travels as a field of its own: the stored 4 appears here, while the
  // criteria compared above keep just the other two keys.
  EXPECT_EQ(matches[0].getInt64(kWirelessTechnologyKey), 4);
  EXPECT_EQ(fServer->matchedTypes()[0], 5) << "behind the start block's default match";
  // A new identity while running replaces the old one.
  fServer->clear();
  EXPECT_EQ(carrierctl(R"({"InternationalMobileSubscriberIdentity":"26201"})"), "0 ");
  bool matched = false;
  // carrierctl runs in another process and the handler learns of the change later, so the test
  // polls. The list is then read afresh to check that one change gave exactly one match.
  for (int i = 0; i < 3000 && !matched; ++i) {
    matched = !carrierMatches().empty();
    if (!matched) std::this_thread::sleep_for(10ms);
  }
  matches = carrierMatches();
  ASSERT_EQ(matches.size(), 1u) << ::testing::PrintToString(fLines->textsOf("cb.sim"));
  EXPECT_TRUE(same(matches[0].get_value(kMatchingCriteriaKey),
                   criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get()));
  // The new SIM names no technology, so the request carries 0 and not the 4 of the SIM it
  // replaced.
  EXPECT_EQ(matches[0].getInt64(kWirelessTechnologyKey), 0);
  EXPECT_EQ(carrierctl("--clear"), "0 ");
  restart();
  EXPECT_TRUE(carrierMatches().empty());
  // The argument is valid JSON but an array: exit code 2, with the message after it left
  // unchecked.
  EXPECT_EQ(carrierctl("[1]").substr(0, 2), "2 ") << "not an object";
}

TEST_F(SimulatedSimOnACustomerBuild, IsIgnored) {
  ASSERT_FALSE(_IsInternalBuild());
  // Storing succeeds on a customer build too; it is the handler that leaves the stored SIM unused.
  EXPECT_EQ(carrierctl(R"({"InternationalMobileSubscriberIdentity":"310410123456789"})"), "0 ");
  restart();
  // carrierMatches() first waits for the queue, so an empty list means the start ran without a
  // carrier match, not that it was still pending.
  EXPECT_TRUE(carrierMatches().empty());
}

}  // namespace
}  // namespace wdtest
