// The small connection types: the shared hook forms, MMS, voicemail, UT, device management,
// provisioning, OTA activation and the data probe; and the lifetime lines of every type the
// factory makes.
#include "Source/Base/SettingsServices.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Tests/ZIV/Modules/Data/Source/Types/TypesFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternalDataProbe.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"
#include "ZIV/Modules/Data/Includes/DataConnectionMMS.h"
#include "ZIV/Modules/Data/Includes/DataConnectionOMADM.h"
#include "ZIV/Modules/Data/Includes/DataConnectionOTAActivation.h"
#include "ZIV/Modules/Data/Includes/DataConnectionProvisioning.h"
#include "ZIV/Modules/Data/Includes/DataConnectionUT.h"
#include "ZIV/Modules/Data/Includes/DataConnectionVVM.h"

namespace wdtest::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the hooks by which the small connection types differ: roaming, data off, throttling,
// activation before provisioning and the switch to the OTA settings. Most tests set the originator
// flag or a carrier, IMS or message centre value, call the hook inside run(), and compare the
// answer, the error argument and the log. The message centre, the heartbeat switch and the product
// configuration are global, so tests that replace them put them back. The last group follows OTA
// activation through failure, activation, detach and deactivation.
class MessageCenter final : public MessageCenterModel {
 public:
  void resetMmsSettings(dispatch::GroupHold) override {}
  bool isMmsAllowedWhileDataRoaming() override { return fRoaming; }
  bool isMmsAllowedWhileDataOff() override { return fDataOff; }
  bool fRoaming = false;
  bool fDataOff = false;
};

TEST_F(TypesTest, FactoryTypesLogTheirLifetimeUnderTheirClassName) {
  const std::vector<std::pair<DataConnectionType, std::string>> cases = {
      {kDataConnectionInternet, "DATA:Connection:Internet:DataConnectionInternet"},
      {kDataConnectionMMS, "DATA:Connection:MMS:DataConnectionMMS"},
      {kDataConnectionVVM, "DATA:Connection:VVM:DataConnectionVVM"},
      {kDataConnectionUT, "DATA:Connection:UT:DataConnectionUT"},
      {kDataConnectionOMADM, "DATA:Connection:OMADM:DataConnectionOMADM"},
      {kDataConnectionCellularDataPlanProvisioning, "DATA:Connection:Provisioning:DataConnectionProvisioning"},
      {kDataConnectionOTAActivation, "DATA:Connection:OTAActivation:DataConnectionOTAActivation"},
      {kDataConnectionInternalDataProbe, "DATA:Connection:InternalDataProbe:DataConnectionInternalDataProbe"},
      {kDataConnectionWirelessModemTraffic, "DATA:Connection:WirelessModemTraffic:DataConnectionWirelessModemTraffic"},
      {kDataConnectionWirelessModemAuthentication,
       "DATA:Connection:WirelessModemAuthentication:DataConnectionWirelessModemAuthentication"},
      {kDataConnectionBootstrap, "DATA:Connection:Bootstrap:DataConnectionBootstrap"},
      {kDataConnectionBootstrapRoamingInternetBypass,
       "DATA:Connection:BootstrapRoamingInternetBypass:DataConnectionBootstrapRoamingInternetBypass"},
  };
  for (const auto& [type, name] : cases) {
    SCOPED_TRACE(name);
    fLog->clear();
    std::shared_ptr<DataConnectionInterface> connection;
    // Created and released inside run(), since the constructor and destructor log lines are what
    // this test reads.
    run([&] { connection = createDataConnection(fObserver, type); });
    char address[32];
    // The log prints the address of the DataConnection part, which may differ from the interface
    // pointer, so the cast comes before formatting. It also has to happen before the reset, while
    // the object still exists.
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(dynamic_cast<DataConnection*>(connection.get())));
    run([&] { connection.reset(); });
    EXPECT_THAT(lines(name), ElementsAre(std::string("created <") + address + ">"));
    // Puts a tilde before the class name after the last colon, so
    // "DATA:Connection:MMS:DataConnectionMMS" becomes "DATA:Connection:MMS:~DataConnectionMMS".
    const std::string destructor = name.substr(0, name.rfind(':') + 1) + "~" + name.substr(name.rfind(':') + 1);
    EXPECT_THAT(lines(destructor), ElementsAre(std::string("destroyed <") + address + ">"));
  }
}

// (allowed, originator, activating) → the roaming-permissive and throttling-permissive answers.
TEST_F(TypesTest, SharedFormsRefuseOnlyANonOriginatorsActivation) {
  struct Case {
    bool allowed, originator, activating, roaming, throttling;
  };
  // Roaming is refused only for not allowed, not originator and activating together. Throttling
  // ignores the allowed flag: the fourth case (true, false, true) passes roaming but gets no
  // throttling exemption.
  const std::vector<Case> cases = {
      {false, false, true, false, false}, {false, true, true, true, true}, {false, false, false, true, true},
      {true, false, true, true, false},   {true, true, false, true, true},
  };
  Open<DataConnectionUT> ut(fObserver);
  Open<DataConnectionOMADM> omadm(fObserver);
  Open<DataConnectionProvisioning> provisioning(fObserver);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allowed << c.originator << c.activating);
    run([&] {
      for (DataConnection* connection : std::initializer_list<DataConnection*>{&ut, &omadm, &provisioning}) {
        // The value 5 is a marker: these types must refuse without writing an error of their own.
        int32_t error = 5;
        ut.fActivateOriginator = omadm.fActivateOriginator = provisioning.fActivateOriginator = c.originator;
        EXPECT_EQ(connection->connectionInternationalDataRoamingTrigger(c.allowed, error, c.activating), c.roaming);
        EXPECT_EQ(error, 5);
      }
      EXPECT_EQ(provisioning.inThrottlingTrigger(c.activating), c.throttling);
      EXPECT_FALSE(omadm.inThrottlingTrigger(c.activating));  // the base: not exempt
      // For the originator both hooks answer false; for anyone else they answer true.
      EXPECT_EQ(ut.activatingTrigger(nullptr), !c.originator);
      EXPECT_EQ(ut.activatedTrigger(nullptr), !c.originator);
      EXPECT_EQ(omadm.isInternalUseTrigger(), c.originator);
    });
  }
}

TEST_F(TypesTest, MmsFollowsTheMessageCenterInRoamingAndDataOff) {
  struct Case {
    const char* label;
    bool model, modelAllows, originator, activating;
    bool answer;
    int32_t error;
  };
  // The first column says whether a message centre is installed, the second what it allows. Only
  // the originator without a message centre gets an error written, -4; the other refusals keep the
  // 9 passed in. A non-originator's activation is refused even when the message centre would allow
  // it.
  const std::vector<Case> cases = {
      {"no model, originator", false, false, true, true, false, -4},
      {"non-originator activating keeps the error", true, true, false, true, false, 9},
      {"model allows", true, true, true, true, true, 9},
      {"model refuses, not activating, not originator", true, false, false, false, false, 9},
  };
  Open<DataConnectionMMS> mms(fObserver);
  auto center = std::make_shared<MessageCenter>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    center->fRoaming = c.modelAllows;
    MessageCenterModel::installForTesting(c.model ? center : nullptr);
    run([&] {
      mms.fActivateOriginator = c.originator;
      int32_t error = 9;
      EXPECT_EQ(mms.connectionInternationalDataRoamingTrigger(false, error, c.activating), c.answer);
      EXPECT_EQ(error, c.error);
      // When roaming is already allowed the answer is true in each case, even with no message
      // centre installed.
      EXPECT_TRUE(mms.connectionInternationalDataRoamingTrigger(true, error, c.activating));
    });
  }
  // The last case left the message centre installed with data off not permitted. Changing its
  // field below is enough to turn the answer, so the value is read at each call.
  run([&] { EXPECT_FALSE(mms.dataOffTrigger()); });
  center->fDataOff = true;
  run([&] {
    EXPECT_TRUE(mms.dataOffTrigger());
    EXPECT_FALSE(mms.skipContextStateTrigger(false));
    EXPECT_FALSE(mms.allowsGeneralTraffic());
  });
  // The installed message centre is global and would otherwise reach later tests.
  MessageCenterModel::installForTesting(nullptr);
}

class ReservedSettings : public wdtest::data::TestSettings {
 public:
  using TestSettings::TestSettings;
  // Backed by a plain field, so a test can reserve the context while the settings are already
  // attached.
  bool getContextReservedFlag() override { return fReserved; }
  bool fReserved = false;
};

TEST_F(TypesTest, MmsActivationCheckOnReservedCellularContext) {
  wdtest::data::TestContext context(1);
  auto settings = std::make_shared<ReservedSettings>(context, "MMS", 0, kDataContextBB, wdtest::data::apnNamed("mms"));
  Open<DataConnectionMMS> mms(fObserver);
  run([&] {
    bool changed = false;
    mms.setDataSettings(kDataContextBB, settings, changed);
    // The first check runs with the context not reserved, so -3 stays. After that only a refusal
    // on the reserved cellular context changes, from -3 to -7; a result of 0 and the Wi-Fi type
    // are left alone.
    EXPECT_EQ(mms.reviseCanActivateResult(-3, kDataContextBB), -3);  // the check answers false here
    settings->fReserved = true;
    EXPECT_EQ(mms.reviseCanActivateResult(0, kDataContextBB), 0);
    EXPECT_EQ(mms.reviseCanActivateResult(-3, kDataContextTech), -3);
    EXPECT_EQ(mms.reviseCanActivateResult(-3, kDataContextBB), -7);
    // Detaches the settings inside run(), while both the connection and the settings are still
    // alive.
    mms.setDataSettings(kDataContextBB, nullptr, changed);
  });
  // The error has no name, so three question marks are printed. They are escaped because two
  // question marks followed by a closing parenthesis form a trigraph. A single line shows that the
  // three unchanged results log nothing.
  EXPECT_THAT(lines("DATA:Connection:MMS:reviseCanActivateResult"), ElementsAre("result changed to -7(?\?\?)"));
}

TEST_F(TypesTest, VoicemailIgnoresRoamingByCarrierValue) {
  Open<DataConnectionVVM> vvm(fObserver);
  run([&] {
    vvm.fActivateOriginator = true;
    int32_t error = 0;
    EXPECT_FALSE(vvm.connectionInternationalDataRoamingTrigger(false, error, true));  // absent: false
    EXPECT_TRUE(vvm.skipContextStateTrigger(true) == false);
  });
  // With the carrier value set, roaming is ignored for the originator, and the context state is
  // read even when there is none. Another's activation is still refused.
  fCarrier.setBool("VVMIgnoresIntlDataRoaming", true);
  run([&] {
    int32_t error = 0;
    EXPECT_TRUE(vvm.connectionInternationalDataRoamingTrigger(false, error, true));
    EXPECT_FALSE(vvm.skipContextStateTrigger(false));  // the state is read even without state
    vvm.fActivateOriginator = false;
    EXPECT_FALSE(vvm.connectionInternationalDataRoamingTrigger(false, error, true));
  });
  fCarrier.setBool("VVMIgnoresIntlDataRoaming", false);
  // The state check is skipped only when there is no state and the carrier value is false; with a
  // state and no carrier value it was not skipped above.
  run([&] { EXPECT_TRUE(vvm.skipContextStateTrigger(false)); });
}

TEST_F(TypesTest, UtFollowsTheXcapDataSwitchSetting) {
  Open<DataConnectionUT> ut(fObserver);
  // A missing setting counts as true, so the connection stays up with data off until the
  // configuration says false.
  run([&] { EXPECT_TRUE(ut.dataOffTrigger()); });  // absent: exempt
  fIms.fValues["XCAP/IgnoreCellularDataSwitch"] = false;
  run([&] { EXPECT_FALSE(ut.dataOffTrigger()); });
  fIms.fValues["XCAP/IgnoreCellularDataSwitch"] = true;
  run([&] { EXPECT_TRUE(ut.dataOffTrigger()); });
}

TEST_F(TypesTest, DeviceManagementAndProvisioningActivateUnprovisioned) {
  Open<DataConnectionOMADM> omadm(fObserver);
  Open<DataConnectionProvisioning> provisioning(fObserver);
  Open<DataConnectionOTAActivation> ota(fObserver);
  Open<DataConnectionMMS> mms(fObserver);
  run([&] {
    EXPECT_TRUE(omadm.canActivateWhileNonProvisionedTrigger(false));
    EXPECT_TRUE(provisioning.canActivateWhileNonProvisionedTrigger(false));
    EXPECT_TRUE(ota.canActivateWhileNonProvisionedTrigger(false));
  });
  EXPECT_THAT(lines("DATA:Connection:OMADM:canActivateWhileNonProvisionedTrigger"), IsEmpty());
  // MMS is the counterexample: it keeps the shared rule, which refuses and logs, while the types
  // above answer true and device management writes no line.
  run([&] { EXPECT_FALSE(mms.canActivateWhileNonProvisionedTrigger(false)); });
  EXPECT_THAT(lines("DATA:Connection:MMS:canActivateWhileNonProvisionedTrigger"),
              ElementsAre("Can not activate while not provisioned"));
}

TEST_F(TypesTest, DataProbeNeverCountsInItsSettingsMask) {
  wdtest::data::TestContext context(0);
  auto settings = std::make_shared<wdtest::data::TestSettings>(context, "Internet", 0, kDataContextBB,
                                                              wdtest::data::apnNamed("internet"));
  Open<DataConnectionInternet> internet(fObserver);
  Open<DataConnectionInternalDataProbe> probe(fObserver);
  run([&] {
    bool changed = false;
    // Both connections share one settings object. The mask must hold only the Internet bit, 0x1,
    // although the probe is attached as well.
    internet.setDataSettings(kDataContextBB, settings, changed);
    probe.setDataSettings(kDataContextBB, settings, changed);
    EXPECT_EQ(settings->getConnectionMask(true), 0x1u);
    // Both are detached before the locals go away, so neither connection leaves the settings still
    // attached.
    internet.setDataSettings(kDataContextBB, nullptr, changed);
    probe.setDataSettings(kDataContextBB, nullptr, changed);
  });
}

// --- OTA activation --------------------------------------------------------------------------

class OTATest : public TypesTest {
 public:
  void SetUp() override {
    TypesTest::SetUp();
    // The switch gets a static member function, which has no fixture to write to, so the calls go
    // into a static record.
    bindHeartbeatTimerSwitch(&OTATest::recordSwitch);
    // The record outlives each test, so it is emptied here or calls from an earlier test would be
    // counted.
    switches().clear();
  }
  void TearDown() override {
    bindHeartbeatTimerSwitch(nullptr);
    // The detach test changes this global configuration; it is reset here so that an early exit
    // from a test cannot leave it set.
    getProductConfiguration().fIsPrimaryDevice = false;
    TypesTest::TearDown();
  }
  static std::vector<std::string>& switches() {
    static std::vector<std::string> record;
    return record;
  }
  static bool recordSwitch(bool enable, unsigned seconds) {
    // Joins the state and the seconds, so arming for 240 seconds reads "on 240" and stopping reads
    // "off 0".
    switches().push_back(std::string(enable ? "on " : "off ") + std::to_string(seconds));
    return true;
  }
  // The not-subscribed failure (61 without a carrier list), as the observer answers `answer`.
  bool failNotSubscribed(int32_t answer) {
    // The answer is what the observer returns to a request for the OTA settings: 0 for a failed
    // switch, 1 for a successful one.
    fObserver.fOTAAnswer = answer;
    bool handled = false;
    run([&] { handled = fOTA.activateFailedTrigger(static_cast<ZIVError>(61), 0); });
    return handled;
  }
  std::vector<std::string> ppLines() { return lines("pp"); }

  Open<DataConnectionOTAActivation> fOTA{fObserver};
};

TEST_F(OTATest, NotSubscribedFailureSwitchesToTheOtaApnOnce) {
  // A failed switch leaves the connection on its own settings, so the next failure tries again.
  // After the switch succeeds, a further failure goes back and is not handled here. The observer
  // therefore sees 1, 1, 0.
  EXPECT_FALSE(failNotSubscribed(0));
  EXPECT_THAT(lines("DATA:Connection:OTAActivation:activateFailedTrigger"),
              ElementsAre("Trying OTA APN for activation", "Failed to switch to OTA APN settings, giving up"));
  EXPECT_TRUE(failNotSubscribed(1));
  EXPECT_FALSE(failNotSubscribed(1));  // the OTA APN failed too: back, and the shared path
  EXPECT_THAT(fObserver.fOTASwitches, ElementsAre(1, 1, 0));
  // An error other than not-subscribed requests no switch, so the record stays as it was.
  run([&] { EXPECT_FALSE(fOTA.activateFailedTrigger(static_cast<ZIVError>(33), 0)); });
  EXPECT_THAT(fObserver.fOTASwitches, ElementsAre(1, 1, 0));
}

TEST_F(OTATest, DeactivationGivesTheOtaApnBack) {
  ASSERT_TRUE(failNotSubscribed(1));
  run([&] { EXPECT_FALSE(fOTA.deactivatedTrigger()); });
  // The first deactivation already gave the settings back, so the second must not ask again.
  run([&] { EXPECT_FALSE(fOTA.deactivatedTrigger()); });
  EXPECT_THAT(fObserver.fOTASwitches, ElementsAre(1, 0));
}

TEST_F(OTATest, HeartbeatRunsFromActivationToDeactivationWhenTheCarrierAsks) {
  // Without the carrier value activation does not arm the heartbeat; the value is set only
  // afterwards.
  run([&] { fOTA.activatedTrigger(nullptr); });
  EXPECT_THAT(switches(), IsEmpty());
  fCarrier.setBool("RequiresHeartbeatForNAI0", true);
  run([&] {
    EXPECT_FALSE(fOTA.activatedTrigger(nullptr));
    fOTA.activatedTrigger(nullptr);  // already running: no second arm
    fOTA.dump();
  });
  EXPECT_EQ(lines("DATA:").back(), "\tfActivatingOverOTAAPN=false, fHeartbeatRunning=true");
  run([&] {
    // The first call stops the heartbeat and the second finds it stopped, so the switch sees one
    // arm and one stop in all.
    fOTA.deactivatedTrigger();
    fOTA.deactivatedTrigger();
  });
  EXPECT_THAT(switches(), ElementsAre("on 240", "off 0"));
  EXPECT_THAT(ppLines(), ElementsAre("Starting heartbeat monitor", "Stopping heartbeat monitor"));
}

TEST_F(OTATest, DetachWatch) {
  struct Case {
    const char* label;
    bool primary;
    bool attached;
    uint32_t status;
    std::vector<std::string> pp;
    int resets;
  };
  // A reset needs a primary device, data still detached when the hook looks, and a registered
  // status; 4 passes and 2 does not. The other primary cases explain in the log why the detach is
  // ignored, and a device that is not primary stays silent.
  const std::vector<Case> cases = {
      {"registered home", true, false, 4,
       {"Data is not attached and we are in OTA APN activation mode, resetting the baseband"}, 1},
      {"still attached", true, true, 4,
       {"Data is now attached in OTA APN activation mode. Ignoring previous data de-attach"}, 0},
      {"not registered", true, false, 2,
       {"Data is not attached in OTA APN activation mode. But we are not registered, ignoring data de-attach"}, 0},
      {"not a primary device", false, false, 4, {}, 0},
  };
  std::vector<std::string> resets;
  // The handler writes to the local vector, so it is disconnected at the end, before that vector
  // is destroyed.
  event::Connection connection = event::resetRequest.connect([&](const char* reason) { resets.push_back(reason); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new connection for each case, because a case without a reset leaves the OTA mode set.
    Open<DataConnectionOTAActivation> ota(fObserver);
    fObserver.fOTAAnswer = 1;
    // The watch works only in OTA mode, so a not-subscribed failure with a successful switch puts
    // the connection there first.
    run([&] { ASSERT_TRUE(ota.activateFailedTrigger(static_cast<ZIVError>(61), 0)); });
    getProductConfiguration().fIsPrimaryDevice = c.primary;
    radio().fRegistration->fAttached = c.attached;
    radio().fRegistration->fStatus = c.status;
    // Drops the lines written while entering OTA mode, so only those of the attach changes are
    // compared.
    fLog->clear();
    run([&] {
      ota.handleDataAttachChanged(true);  // attached: never acts
      ota.handleDataAttachChanged(false);
      ota.handleDataAttachChanged(false);  // after a reset the flag is clear
    });
    auto pp = ppLines();
    // Without a reset both detach calls write the same line, so the pair is checked and cut to one
    // to match the table. After a reset the second call is silent, so one line is already right.
    if (c.resets == 0 && !c.pp.empty()) {  // nothing cleared the flag: the second detach says it again
      ASSERT_EQ(pp.size(), 2u);
      EXPECT_EQ(pp[1], pp[0]);
      pp.resize(1);
    }
    EXPECT_EQ(pp, c.pp);
    EXPECT_EQ(resets.size(), static_cast<size_t>(c.resets));
    for (const auto& reason : resets)
      EXPECT_EQ(reason, "Resetting baseband since we are not data attached and we are in OTA APN activation mode");
    // The vector is shared by the cases, so it is emptied for the next count.
    resets.clear();
  }
  connection.disconnect();
}

}  // namespace
}  // namespace wdtest::types
