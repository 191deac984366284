// The controller's flags and pass-through operations, and which posted operations the shutdown
// stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "Platform/Tessaline/TsPreferences.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using ::testing::ElementsAre;
using wdtest::controller::journal;
using wdtest::controller::RecordingDriver;

class Settings : public wdtest::controller::ControllerTest {
 protected:
  // Puts recording drivers in place of both the Wi-Fi and the baseband driver, so their calls
  // appear in the journal as "Tech." and "QMI.". Tests that need a controller without drivers call
  // this only after checking that state.
  std::shared_ptr<RecordingDriver> useRecordingDrivers() {
    auto tech = std::make_shared<RecordingDriver>("Tech", fParent);
    auto qmi = std::make_shared<RecordingDriver>("QMI", fParent);
    // Both drivers are replaced in one block on the controller's queue, so no other work there
    // sees just one of them changed.
    onQueue([&] {
      fData->setTechDataDriverForTesting(tech);
      fData->setBasebandDriverForTesting(qmi);
    });
    return tech;
  }
  hvu::concurrency::Monitor fParent{"parent"};
};

TEST_F(Settings, InterfaceAvailabilityReachesEveryPDPManagerOrThePrimaryOnly) {
  wdtest::data::ScopedPDPManagers managers;
  drain();  // their creation has the controller publish its data switches to them
  journal().clear();
  fData->setInterfaceAvailabilityForAll(InterfaceAvailabilitySource::kValidCarrierBundle, false);
  fData->setInterfaceAvailabilityForPrimary(InterfaceAvailabilitySource::kRoaming, true);
  // Controllers of earlier tests publish the data switches when the managers come: not these.
  std::vector<std::string> calls;
  // Keeps only the calls that name one of the two sources used above; those sources set them apart
  // from published data switches.
  for (const auto& e : journal().starting("PDPManager"))
    if (e.find("kValidCarrierBundle") != std::string::npos || e.find("kRoaming") != std::string::npos) calls.push_back(e);
  // The call for all managers visits them in index order, 0 then 1; the call for the primary
  // reaches manager 0 alone.
  EXPECT_THAT(calls,
              ElementsAre("PDPManager0::setInterfaceAvailability(false, kValidCarrierBundle)",
                          "PDPManager1::setInterfaceAvailability(false, kValidCarrierBundle)",
                          "PDPManager0::setInterfaceAvailability(true, kRoaming)"));
}

// The two setters differ on repeated values: the in-call block logs every call, even true to true,
// while the activation error logs only a real change, so its three calls give two lines.
TEST_F(Settings, FlagsLogTheirChanges) {
  fData->setBlockInCallHandover(true);
  fData->setBlockInCallHandover(true);
  fData->setTetheringAssertion(true);
  drain();
  EXPECT_THAT(texts("setBlockInCallHandover"), ElementsAre("Changing fIsInCallHandoverBlocked from false to true",
                                                           "Changing fIsInCallHandoverBlocked from true to true"));
  EXPECT_TRUE(fData->isInCallHandoverBlocked());
  EXPECT_THAT(texts("setTetheringAssertion"), ElementsAre("Setting fTetheringAssertion to true"));
  EXPECT_TRUE(fData->getTetheringAssertion());

  fData->setLastInternetActivateError(static_cast<ZIVError>(7));
  fData->setLastInternetActivateError(static_cast<ZIVError>(7));
  fData->setLastInternetActivateError(kNoError);
  // Read without a drain: the error setter has finished, log line included, when it returns.
  EXPECT_THAT(texts("setLastInternetActivateError_sync"),
              ElementsAre("changing fLastInternetActivationError from 0 to 7",
                          "changing fLastInternetActivationError from 7 to 0"));
  EXPECT_EQ(fData->getLastInternetActivateError(), kNoError);
}

// Without a Wi-Fi driver the completion gets true at once. With the recording driver it gets
// false, so the second value can only have come from the driver.
TEST_F(Settings, LowPowerGoesToTheWiFiDriverOrCompletesAtOnce) {
  std::optional<bool> ready;
  onQueue([&] { fData->setTechDataDriverForTesting(nullptr); });
  // The callback writes to a local of this test, so the queue is drained before the value is read.
  fData->enterLowPower([&](bool r) { ready = r; });
  fData->enterLowPower(nullptr);  // nothing to call
  drain();
  EXPECT_EQ(ready, std::optional<bool>(true));
  useRecordingDrivers();
  journal().clear();
  fData->enterLowPower([&](bool r) { ready = r; });
  drain();
  EXPECT_EQ(ready, std::optional<bool>(false));  // the driver's answer
  EXPECT_THAT(journal().starting("Tech."), ElementsAre("Tech.enterLowPower"));
}

TEST_F(Settings, ContextAssertionsAndBasebandQueries) {
  fData->setContextAssertions(1, {"a", "b"});
  fData->setContextAssertions(5, {"c"});  // no collocation: nothing
  drain();
  // Assertions are kept per context and returned in the order given; a context without any and a
  // negative index both give an empty list.
  EXPECT_EQ(fData->copyContextAssertions(1), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fData->copyContextAssertions(2).empty());
  EXPECT_TRUE(fData->copyContextAssertions(-1).empty());
  // Without a baseband driver the query answers 0; the 77 below is the recording driver's answer.
  EXPECT_EQ(fData->queryBasebandDriver(), 0u);
  fData->setHighPriorityCellularDataAssertion(true);  // no baseband driver: nothing
  drain();
  useRecordingDrivers();
  EXPECT_EQ(fData->queryBasebandDriver(), 77u);
  journal().clear();
  fData->setHighPriorityCellularDataAssertion(true);
  drain();
  EXPECT_THAT(journal().withoutRefreshes(), ElementsAre("QMI.setHighPriorityCellularDataAssertion(true)"));
}

// The persistent store keeps the path it was made with: made once, in the process's root.
ZIVPersistentProperties* processStore() {
  static ZIVPersistentProperties* made = [] {
    // The directory is made before the first use of the store, which keeps the path it was created
    // with.
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    return ZIVPersistentProperties::instance();
  }();
  return made;
}

// A selection takes effect only if the carrier allows it and it differs from the stored one. Then
// the packet handlers' APNs are reset and both drivers drop all their contexts, baseband first.
TEST_F(Settings, OnlyAnAllowedAndChangedNAISelectionResetsAndDeactivates) {
  ZIVPersistentProperties* store = processStore();
  // The store and the preferences cache outlive a test, so an earlier selection is removed first;
  // otherwise the first "custom" could count as unchanged.
  ts::testing::resetPreferencesCache();
  store->remove("current_NAI_src");
  apntest::CarrierValues carrier;
  useRecordingDrivers();
  // Picks the deactivations out of the journal, so that other calls to the drivers do not disturb
  // the comparison.
  const auto effects = [] {
    std::vector<std::string> out;
    for (const auto& e : journal().entries())
      if (e.find("deactivateAllDataContexts") != std::string::npos)
        out.push_back(e);
    return out;
  };
  journal().clear();
  EXPECT_FALSE(fData->setNAISelection("custom"));  // not allowed
  carrier.set("com.vorlane.carrier", "AllowNAISelection", "true");
  EXPECT_TRUE(fData->setNAISelection("custom"));
  drain();
  EXPECT_EQ(fLogs.capture().count("ResetAllPacketHandlersAPNs, kNaiSelection"), 1u);
  EXPECT_THAT(effects(), ElementsAre("QMI.deactivateAllDataContexts(kDataContextDeactivateSetNAISelection)",
                                     "Tech.deactivateAllDataContexts(kDataContextDeactivateSetNAISelection)"));
  journal().clear();
  EXPECT_FALSE(fData->setNAISelection("other"));  // the same selection: custom
  drain();
  EXPECT_TRUE(effects().empty());
  // The capture was not cleared, so a count still at 1 means that the refused selection caused no
  // further reset.
  EXPECT_EQ(fLogs.capture().count("ResetAllPacketHandlersAPNs, kNaiSelection"), 1u);
  // Leaves no selection behind for later tests in the same process.
  store->remove("current_NAI_src");
  ts::testing::resetPreferencesCache();
}

TEST_F(Settings, ResettingNetworkSettingsClearsBothAPNStoresThenReleasesTheHold) {
  getUIAPNStorage()->setAPNs(apntest::dictFromJson(R"({"apns":[{"apn":"user"}]})").get());
  auto dm = apntest::plistFromJson(R"([{"AttachAPN":true,"apn":"dm"}])");
  getOMADMAPNStorage()->setAPNs(static_cast<TsArrayRef>(dm.get()));
  // Makes sure that the attach APN was really stored; without this the check after the reset would
  // also pass if nothing had ever been there.
  ASSERT_TRUE(getOMADMAPNStorage()->copyAttachAPN());
  journal().clear();
  dispatch::GroupRef group = dispatch::Group::create();
  // The hold is handed over to the call. The group is empty right afterwards, with no drain, so
  // the reset is complete and the hold released by the time the call returns.
  fData->resetNetworkSettings(dispatch::GroupHold(group));
  EXPECT_TRUE(group->isEmpty());
  EXPECT_THAT(texts("resetNetworkSettings"), ElementsAre("Resetting DataService network settings"));
  EXPECT_FALSE(getUIAPNStorage()->getAPNs());
  EXPECT_FALSE(getOMADMAPNStorage()->copyAttachAPN());
  EXPECT_EQ(fLogs.capture().count("ResetAllPacketHandlersAPNs, kResetNetworkSettings"), 1u);
}

// Posted operations after the shutdown began: those that check it do nothing, the others act.
TEST_F(Settings, AfterTheShutdownBeganOnlyTheUncheckedOperationsAct) {
  useRecordingDrivers();
  // Set before the shutdown begins, so that the change to true made by a later case can be seen at
  // the end.
  fData->setBlockInCallHandover(false);
  onQueue([&] { fData->setShuttingDownForTesting(); });
  journal().clear();
  fLogs.capture().clear();
  // Each case lists the driver calls it should cause. An empty list alone does not show that an
  // operation was stopped, since some act without a driver; the checks after the loop settle
  // those.
  struct Case {
    const char* name;
    std::function<void(DataServiceController&)> run;
    std::vector<std::string> journal;
  } cases[] = {
      {"high priority", [](DataServiceController& d) { d.setHighPriorityCellularDataAssertion(true); }, {}},
      {"context assertions", [](DataServiceController& d) { d.setContextAssertions(0, {"x"}); }, {}},
      {"tethering", [](DataServiceController& d) { d.setTetheringAssertion(true); }, {}},
      {"cell change", [](DataServiceController& d) { d.handlePacketContextCellChanged(true); }, {}},
      {"in-call block", [](DataServiceController& d) { d.setBlockInCallHandover(true); }, {}},
      {"add subscription", [](DataServiceController& d) { d.addiRatSubscription({1, 2}); },
       {"Tech.addiRatSubscription(2)"}},
      {"remove subscription", [](DataServiceController& d) { d.removeiRatSubscription({1}); },
       {"Tech.removeiRatSubscription(1)"}},
      {"low power", [](DataServiceController& d) { d.enterLowPower(nullptr); }, {"Tech.enterLowPower"}},
  };
  for (const auto& c : cases) {
    journal().clear();
    c.run(*fData);
    drain();
    // Refresh entries are left out of the comparison because they do not belong to the operation
    // under test.
    EXPECT_EQ(journal().withoutRefreshes(), c.journal) << c.name;
  }
  EXPECT_FALSE(fData->getTetheringAssertion());
  EXPECT_TRUE(texts("handlePacketContextCellChanged_sync").empty());
  // The in-call block called no driver, yet it took effect: it is one of the operations that do
  // not check for the shutdown.
  EXPECT_TRUE(fData->isInCallHandoverBlocked());
  EXPECT_TRUE(fData->copyContextAssertions(0).empty());
}

}  // namespace
