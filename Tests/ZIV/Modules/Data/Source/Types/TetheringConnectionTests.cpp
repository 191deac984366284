// The tethering connections and their manager: the assertion rule, the traffic tear-down for
// an authentication activation on another context, the hand-back, and the assertion update.
#include "Tests/ZIV/Modules/Data/Source/Switching/SwitchingFixture.h"
#include "Tests/ZIV/Modules/Data/Source/Types/TypesFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionMMS.h"
#include "ZIV/Modules/Data/Includes/DataConnectionTetheringManager.h"
#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemAuthentication.h"
#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemTraffic.h"

namespace wdtest::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wdtest::switching::RecordingSettings;

class ContextSettings : public RecordingSettings {
 public:
  using RecordingSettings::RecordingSettings;
  bool isContextActive() override { return fActive; }
  bool fActive = false;
};

class TetheringTest : public TypesTest {
 public:
  void SetUp() override {
    TypesTest::SetUp();
    fTrafficSettings->fContextId = 1;
    fAuthSettings->fContextId = 2;
  }
  void TearDown() override {
    run([&] {
      bool changed = false;
      fTraffic.fCurrentDataContextType = kDataContextUnknown;
      fAuth.fCurrentDataContextType = kDataContextUnknown;
      fTraffic.setDataSettings(kDataContextBB, nullptr, changed);
      fAuth.setDataSettings(kDataContextBB, nullptr, changed);
      // Back to idle for the next test: the pending hand-back, if any, is taken.
      DataConnectionTetheringManager::instance().activateAuthenticationIfPending();
    });
    TypesTest::TearDown();
  }
  void place() {
    run([&] {
      bool changed = false;
      fTraffic.setDataSettings(kDataContextBB, fTrafficSettings, changed);
      fTraffic.fCurrentDataContextType = kDataContextBB;
      fAuth.setDataSettings(kDataContextBB, fAuthSettings, changed);
      fAuth.fCurrentDataContextType = kDataContextBB;
    });
    fRecord.clear();
    fLog->clear();
  }
  void hold(std::map<int32_t, std::vector<std::string>> holders) {
    std::lock_guard<std::mutex> held(radio().fService.fLock);
    radio().fService.fHolders = std::move(holders);
  }

  wdtest::switching::Record fRecord;
  wdtest::data::TestContext fTrafficContext{1};
  wdtest::data::TestContext fAuthContext{0};
  std::shared_ptr<ContextSettings> fTrafficSettings = std::make_shared<ContextSettings>(
      fTrafficContext, "Tethering", kDataContextBB, "pkt", fRecord, "traffic");
  std::shared_ptr<ContextSettings> fAuthSettings = std::make_shared<ContextSettings>(
      fAuthContext, "TetheringAuth", kDataContextBB, "auth", fRecord, "auth");
  Open<DataConnectionWirelessModemTraffic> fTraffic{fObserver};
  Open<DataConnectionWirelessModemAuthentication> fAuth{fObserver};
};

TEST_F(TetheringTest, AssertedBySharingServiceHoldersOnly) {
  hold({{0, {"a"}}, {1, {"Sharvane-x"}}});
  bool asserted = false;
  run([&] { EXPECT_TRUE(fTraffic.hasDataAssertionsTrigger(asserted)); });
  EXPECT_TRUE(asserted);
  hold({{0, {"a", "b"}}});
  run([&] { fTraffic.hasDataAssertionsTrigger(asserted); });
  EXPECT_FALSE(asserted);
  radio().fService.fTetheringAssertion = true;
  run([&] { fTraffic.hasDataAssertionsTrigger(asserted); });
  EXPECT_TRUE(asserted);
  EXPECT_THAT(lines("DATA:Connection:WirelessModemTraffic:isTetheringAsserted"),
              ElementsAre("found Sharvane-x on pdp1, assuming tethering asserted", "Tethering is not asserted",
                          "TetheringAssertion is asserted by explicit assertion"));
}

TEST_F(TetheringTest, TearDownOnlyForAnActiveTrafficContextElsewhere) {
  struct Case {
    const char* label;
    std::optional<bool> setting;
    int32_t authId;
    bool trafficActive;
    bool tearDown;
  };
  const std::vector<Case> cases = {
      {"setting false", false, 2, true, false},
      {"same context", std::nullopt, 1, true, false},
      {"traffic inactive", std::nullopt, 2, false, false},
      {"setting true, other context, active", true, 2, true, true},
      {"setting absent, other context, active", std::nullopt, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fCarrier.clear();
    if (c.setting) fCarrier.setBool("TearDownTetheringDataContextDuringAuthentication", *c.setting);
    fAuthSettings->fContextId = c.authId;
    fTrafficSettings->fActive = c.trafficActive;
    place();
    bool posted = false;
    bool held = false;
    run([&] {
      fAuth.fActivateOriginator = true;
      held = fAuth.activateConnectionBeforeTrigger(false, posted);
    });
    EXPECT_EQ(held, c.tearDown);
    EXPECT_EQ(posted, c.tearDown);
    if (c.tearDown) {
      EXPECT_THAT(lines("pkt"), ElementsAre("Deactivating traffic pdp because auth pdp is being activated"));
      ASSERT_FALSE(fRecord.empty());
      EXPECT_EQ(fRecord[0], "traffic deactivate(kDataProtocolFamilyAny, auth pdp activating, Wendmire)");
      EXPECT_THAT(lines("DataConnectionTetheringManager:handleActivateConnectionBeforeTrigger"),
                  ElementsAre("postponding Auth activation until Traffic is brought down"));
      run([&] { DataConnectionTetheringManager::instance().activateAuthenticationIfPending(); });
    } else {
      EXPECT_THAT(lines("pkt"), IsEmpty());
      EXPECT_THAT(fRecord, IsEmpty());
    }
  }
}

TEST_F(TetheringTest, PendingAuthenticationRefusesTrafficThenActivatesOnce) {
  fTrafficSettings->fActive = true;
  place();
  bool posted = false;
  run([&] {
    fAuth.fActivateOriginator = true;
    ASSERT_TRUE(fAuth.activateConnectionBeforeTrigger(false, posted));
    fTraffic.fActivateOriginator = true;
    posted = false;
    EXPECT_TRUE(fTraffic.activateConnectionBeforeTrigger(false, posted));
    EXPECT_TRUE(posted);
  });
  EXPECT_THAT(lines("DataConnectionTetheringManager:isTrafficActivationAllowed"),
              ElementsAre("trying to activate wireless modem while modem auth is on going - not allowed"));
  EXPECT_THAT(lines("DATA:Connection:WirelessModemTraffic:activateConnectionBeforeTrigger"),
              ElementsAre("Current state does not allow tethering context activation"));
  fRecord.clear();
  run([&] {
    EXPECT_FALSE(fTraffic.deactivatedTrigger());
    fTraffic.deactivatedTrigger();  // nothing pending any more
  });
  EXPECT_THAT(lines("pkt"), ElementsAre("Deactivating traffic pdp because auth pdp is being activated",
                                        "Activating for tethering authentication context"));
  ASSERT_EQ(fRecord.size(), 1u);
  EXPECT_EQ(fRecord[0].rfind("auth activate(kDataProtocolFamilyAny, tethering authentication, Wendmire", 0), 0u)
      << fRecord[0];
  run([&] {
    posted = false;
    EXPECT_FALSE(fTraffic.activateConnectionBeforeTrigger(false, posted));  // allowed again
  });
}

TEST_F(TetheringTest, AssertionUpdateKeepsTheFlagOnlyWhenTetheringIsAlone) {
  wdtest::data::TestContext context(1);
  auto shared = std::make_shared<wdtest::data::TestSettings>(context, "Shared", 0, kDataContextBB,
                                                            wdtest::data::apnNamed("shared"));
  Open<DataConnectionMMS> other(fObserver);
  run([&] {
    bool changed = false;
    fTraffic.setDataSettings(kDataContextBB, shared, changed);
    fAuth.setDataSettings(kDataContextBB, shared, changed);
    bool flag = true;
    EXPECT_FALSE(fTraffic.connectionAssertionUpdateTrigger(flag));
    EXPECT_TRUE(flag);
    other.setDataSettings(kDataContextBB, shared, changed);
    EXPECT_FALSE(fTraffic.connectionAssertionUpdateTrigger(flag));
    EXPECT_FALSE(flag);
    other.setDataSettings(kDataContextBB, nullptr, changed);
  });
  EXPECT_THAT(lines("DATA:Connection:WirelessModemTraffic:connectionAssertionUpdateTrigger"),
              ElementsAre("Tethering is only connection in mask, can tear down context if assertion is gone",
                          "Tethering is not only connection in mask, not tearing down context if assertion is gone"));
}

TEST_F(TetheringTest, ManagerDumpNamesBothConnectionsAndEachClearsItsOwnPointer) {
  run([&] { DataConnectionTetheringManager::instance().dump(); });
  EXPECT_THAT(lines("DATA:"), ElementsAre("DataConnectionTetheringManager:",
                                          "\tfWirelessModemAuthConnection=Connection:WirelessModemAuthentication",
                                          "\tfWirelessModemTrafficConnection=Connection:WirelessModemTraffic",
                                          "\tfTrafficActive=false, fAuthActive=false, fDeactivatedAuthConnection=false"));
  {
    Open<DataConnectionWirelessModemTraffic> later(fObserver);  // a later controller's
    run([&] { later.dump(); });
    EXPECT_EQ(lines("DATA:").back(), "\tfTetheringAsserted=false");
  }
  fLog->clear();
  run([&] { DataConnectionTetheringManager::instance().dump(); });
  EXPECT_EQ(lines("DATA:").at(2), "\tfWirelessModemTrafficConnection=NULL");
}

}  // namespace
}  // namespace wdtest::types
