// The relay secondary's service evaluation, switching, user switch, capability answers and
// entitlement changes, on a temporary root with the real phone-services storage and crypto
// service, the secondary phone-services object as owner, the process-wide IMS registration policy
// and the packet-data stand-in's record of APN resets. The decision itself is checked as a table
// of the pure function the evaluation carries out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/ServiceManager.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/relay/SecondaryControlFixture.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesKeys.h"

namespace {

using namespace relaytest;
using Action = KeswoldSecondaryControl::ServiceAction;
using Evaluation = KeswoldSecondaryControl::ServiceEvaluation;

// The logger name under which a pass writes its opening line (userAction, reprovisioning, service
// was up) and its two value lines, so most checks of a pass go through it.
constexpr const char* kRefresh = "ps.kws:serviceRefresh";
const std::string kApnReset = "ResetAllPacketHandlersAPNs(kKeswoldConfigUpdate)";

// ---- the decision

TEST(KeswoldSecondaryDecision, TheRulesInOrderEachSeeingTheEffectOfTheOneBefore) {
  // Everything in place, the service up and the configuration applied: nothing to do.
  const Evaluation up{.paired = true, .inUse = true, .preprovisioned = true, .allowed = true, .accountState = 1,
                      .provisioned = false, .applied = true, .switchOn = true, .active = true};
  // `actions` is compared with its order. `applied` and `active` are the values after the actions
  // are carried out, not the input ones.
  struct Row {
    const char* name;
    Evaluation values;
    std::vector<Action> actions;
    bool applied;
    bool active;
  };
  // Works on a copy of `up`, so a row differs from the all-in-place case by its own change alone
  // and cannot disturb the rows after it.
  auto with = [&](auto change) {
    Evaluation v = up;
    change(v);
    return v;
  };
  // Two rows show how the rules chain. "not preprovisioned" starts applied and active: the service
  // is switched off, then the configuration removed, ending false and false. "provisioned, not
  // applied" starts with both false: the apply makes `applied` true, and only because of that does
  // the switching rule add kSwitchOn in the same pass. Account state 0 blocks a first apply but
  // does not block switching on what is applied already, and state -1 removes it.
  const std::vector<Row> rows = {
      {"all in place", up, {}, true, true},
      // Anything missing turns an active service off; the removal follows when the footing is gone.
      {"not preprovisioned", with([](Evaluation& v) { v.preprovisioned = false; }),
       {Action::kSwitchOff, Action::kRemove}, false, false},
      {"account state not asked", with([](Evaluation& v) { v.accountState = -1; }),
       {Action::kSwitchOff, Action::kRemove}, false, false},
      {"switch off", with([](Evaluation& v) { v.switchOn = false; }), {Action::kSwitchOff}, true, false},
      {"another account", with([](Evaluation& v) { v.inUse = false; }), {Action::kSwitchOff}, true, false},
      {"neither applied nor provisioned", with([](Evaluation& v) { v.applied = false; }), {Action::kSwitchOff},
       false, false},
      // Applied and switched on in one pass.
      {"provisioned, not applied",
       {.paired = true, .inUse = true, .preprovisioned = true, .allowed = true, .accountState = 1,
        .provisioned = true, .applied = false, .switchOn = true, .active = false},
       {Action::kApply, Action::kSwitchOn}, true, true},
      {"provisioned, switch off",
       {.paired = true, .inUse = true, .preprovisioned = true, .allowed = true, .accountState = 1,
        .provisioned = true, .applied = false, .switchOn = false, .active = false},
       {}, false, false},
      {"provisioned, account pending",
       {.paired = true, .inUse = true, .preprovisioned = true, .allowed = true, .accountState = 0,
        .provisioned = true, .applied = false, .switchOn = true, .active = false},
       {}, false, false},
      // Removal.
      {"applied, not paired", with([](Evaluation& v) { v.paired = false, v.inUse = false, v.active = false; }),
       {Action::kRemove}, false, false},
      {"applied, not paired, active", with([](Evaluation& v) { v.paired = false, v.inUse = false; }),
       {Action::kSwitchOff, Action::kRemove}, false, false},
      {"applied, in use, state -1", with([](Evaluation& v) { v.accountState = -1, v.active = false; }),
       {Action::kRemove}, false, false},
      {"applied, mismatch, inactive", with([](Evaluation& v) { v.inUse = false, v.active = false; }), {}, true,
       false},
      // Pending: an applied, active service stays as it is.
      {"pending, applied, active", with([](Evaluation& v) { v.accountState = 0; }), {}, true, true},
      {"pending, applied, inactive", with([](Evaluation& v) { v.accountState = 0, v.active = false; }),
       {Action::kSwitchOn}, true, true},
      // Applied already, state 1: on when the switch is.
      {"applied, inactive", with([](Evaluation& v) { v.active = false; }), {Action::kSwitchOn}, true, true},
      {"applied, inactive, switch off", with([](Evaluation& v) { v.active = false, v.switchOn = false; }), {}, true,
       false},
  };
  for (const Row& r : rows) {
    // Called on the class with plain values, so this table needs no control, queue or stored
    // records, and a failure here lies in the rules and not in how they are carried out.
    const auto decision = KeswoldSecondaryControl::decideService(r.values);
    EXPECT_EQ(decision.actions, r.actions) << r.name;
    EXPECT_EQ(decision.applied, r.applied) << r.name;
    EXPECT_EQ(decision.active, r.active) << r.name;
  }
}

// ---- the control

entitlements::KeswoldIMSCredential credential() {
  // The individual credentials that started() hands to the control. The user name is the one the
  // tests later pass to the owner's setSipUsername to get an account-status request out.
  entitlements::KeswoldIMSCredential c;
  c.sipUsername = "user1";
  c.imsi = "001010123";
  c.sipPassword = "pw-secret";
  return c;
}

// Fixture for tests of a running control. The order matters: relayAccount(), accountStatus() and,
// where wanted, marker() put the inputs in place, and started() then runs the first evaluation
// against them. A test that needs no evaluation calls make() alone and sets the state directly.
class ServiceTest : public SecondaryTest {
 protected:
  ServiceTest() {
    // The packet-data subsystem linked in binds its reset; the stand-in's record is what is checked.
    bindPacketHandlerAPNsReset(nullptr);
    // The record of calls is shared by the whole process, so resets made by an earlier test would
    // otherwise be counted by apnResets().
    packet_data_standins::testing::clear();
    std::filesystem::create_directories(fRoot->path() + "/var/wireless/Library");
    // The IMS policy is process-wide: its lines go to the server of the test that made it.
    fLog.alsoCapture(SystemDeterminationManager::instance().getLogger().getServer());
  }
  ~ServiceTest() override {
    // The policy is process-wide: it is left off for the next test.
    if (fControl) on([](TestSecondary& m) {
        // Asked first because enforceServiceStatus does its work again even when the status does
        // not change. A service that is off already is left alone.
        if (m.serviceStatus() == kServiceStatusActive) m.enforceServiceStatus(false);
      });
    // So is its feature switch, which a pass may leave on without an active service.
    SystemDeterminationManager::instance().setKeswoldFeatureEnabled(false);
    // The empty block returns once the policy's queue has reached it, so the work queued before it
    // is finished while the fixture's log is still there to take its lines.
    SystemDeterminationManager::instance().executeSync([] {});
  }

  // The primary's records of kAccount with this device in slot 1 and everything an apply needs.
  // Without the connectivity information (`compilable` false) the configuration cannot be applied.
  void relayAccount(const char* deviceEnable = nullptr, bool compilable = true) {
    // Slot "1" names this device, which is what makes the control count as paired. A test that
    // skips relayAccount() sees paired:[0].
    store("assignments." + std::string(kAccount),
          sealed(dict({{"ver", str("3.3")}, {"assignments", val(dict({{"1", str(kDevice)}}))}})));
    // `deviceEnable` has three outcomes: "yes" stores true, another text stores false, and nullptr
    // gives an empty reference. The control logs these as Enabled, Disabled and Default, and with
    // Default the marker file decides whether the switch counts as on.
    store("device." + std::string(kDevice),
          sealed(dict({{"ver", str("3.3")},
                       {"account", str(kAccount)},
                       {"enable", deviceEnable ? TsTypeSharedRef(std::string(deviceEnable) == "yes" ? kTsBooleanTrue
                                                                                                     : kTsBooleanFalse)
                                               : TsTypeSharedRef()}})));
    auto root = dict({{"TechSettings", val(dict({{"IKE", val(dict({}))}}))}, {"IMSConfig", val(dict({}))}});
    // Holds what an evaluation takes from the primary. Leaving out imsCommonCredentials alone
    // keeps the account paired, preprovisioned and provisioned while the apply itself fails, which
    // is the case AFailedApplyDoesNotSwitchOn needs.
    store("phone.services." + std::string(kAccount),
          sealed(dict({{"ver", str("3.3")},
                       {"primarySubscriberId", str("sub")},
                       {"primaryDeviceId", str("P1")},
                       {"masterToken", str("tok-secret")},
                       {"CBRoot", val(root)},
                       {"imsCommonCredentials", compilable ? val(dict({})) : TsTypeSharedRef()},
                       {"cfgSlots", arr({data(Bytes(4, 1))})}})));
    // Stored as a plain string, unlike the three records above, which go through sealed().
    store("last.account", str(kAccount));
  }
  // The phone-services account status as the carrier answered it (1 Good, 0 Incomplete).
  void accountStatus(int32_t value) {
    // One number is cast to the location, terms and provisioning statuses alike, so the account is
    // either good in all three or incomplete in all three. Mixed answers cannot be made with this
    // helper. The owner takes the answer synchronously, so the status is in place when this
    // returns.
    PhoneServicesControl::AccountStatusAnswer answer;
    answer.fServerStatus = 6000;
    answer.fAddressStatus = static_cast<entitlements::RegisteredLocationStatus>(value);
    answer.fTcStatus = static_cast<entitlements::RegisteredTcStatus>(value);
    answer.fProviStatus = static_cast<entitlements::RegisteredProvisioningStatus>(value);
    fOwner->executeSync([&] { fOwner->evaluateAccountStatusUpdate(entitlements::kComplete, &answer); });
  }
  // Opening the stream is enough to create the file; nothing is written into it. It has to exist
  // before started(), since the first evaluation already reads the switch.
  void marker() { std::ofstream(fRoot->path() + KeswoldSecondaryControl::kKeepAliveFile).flush(); }
  // The control started with credentials and a set-provisioning result, its first evaluation
  // (posted by the start) done with `first` as its closing line.
  TestSecondary& started(const std::string& first) {
    make(kDevice, false);
    // Everything happens in one block on the control's queue. The evaluation that init_sync posts
    // can run only after the block, and the credentials and the set-provisioning result are set
    // ahead of it all the same, so that the first pass sees them.
    on([&](TestSecondary& m) {
      auto credentials = std::make_shared<KeswoldIndividualCfg>();
      credentials->imsIndividualCredentials = credential();
      m.setCredentials(credentials);
      m.setResultData(entitlements::CertificateProvisioningInfo{});
      m.init_sync();
    });
    // Waits for the closing line, because the first evaluation runs later on the queue. If it
    // never comes, the failure prints the lines the evaluations did write, which usually shows the
    // one value that differs.
    EXPECT_TRUE(fLog.capture().waitForLine(kRefresh, first)) << describeLines(kRefresh);
    return *fControl;
  }
  std::string describeLines(const std::string& name) const {
    std::string out;
    for (const std::string& line : fLog.texts(name)) out += line + "\n";
    return out;
  }
  // Builds the value line of a pass. `pass` is "0" for the values before the actions and "1" for
  // those after. `reprovisioning` is always three characters, "no " or "yes". `provisioned` is
  // text and not a number because it reads "0*" when set-provisioning was not consulted. For
  // example ("1", "no ", "Active", 1, "Default", "in-use", 1, ...) starts with "1 -
  // reprovisioning:no  state:Active switchIsON:[1](Default)", with two spaces after "no".
  static std::string values(const char* pass, const char* reprovisioning, const char* state, int switchOn,
                            const char* device, const char* calledId, int accountState, int paired,
                            int preprovisioned, int allowed, const char* provisioned, int applied) {
    return std::string(pass) + " - reprovisioning:" + reprovisioning + " state:" + state + " switchIsON:[" +
           std::to_string(switchOn) + "](" + device + ") Nimbrel:signed-in calledID:[" + calledId +
           "] accountState:[" + std::to_string(accountState) + "] paired:[" + std::to_string(paired) +
           "] preprovisioned:[" + std::to_string(preprovisioned) + "] serviceAllowed:[" + std::to_string(allowed) +
           "] provisioned:[" + provisioned + "] applied:[" + std::to_string(applied) + "]";
  }
  size_t apnResets() const {
    size_t n = 0;
    // Each comparison adds 0 or 1, so other calls in the record do not count. The record is not
    // emptied with the log: a test that wants the resets of one step clears it separately or
    // expects the running total.
    for (const std::string& call : packet_data_standins::testing::calls()) n += call == kApnReset;
    return n;
  }
  // The texts of the lines of these loggers, in the order written.
  std::vector<std::string> linesOf(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    // Walks the whole capture once and filters by name, which keeps lines of different loggers in
    // the order they were written. Collecting each logger's texts separately would lose the order
    // between them, and that order is what the callers check.
    for (const auto& line : fLog.capture().lines()) {
      if (std::find(names.begin(), names.end(), line.name) != names.end()) out.push_back(line.text);
    }
    return out;
  }
};

// The marker file makes the default switch count as on; the first evaluation applies the relayed
// configuration and switches the service on in the same pass.
TEST_F(ServiceTest, SwitchingOnAndOffThroughEvaluationsAndTheUserSwitch) {
  // No enable value is relayed, so the device's switch is Default and only the marker() below
  // makes it count as on.
  relayAccount();
  accountStatus(1);
  marker();
  fLog.capture().clear();
  // The closing values already show state Active and applied 1, while the "0" line checked below
  // still shows Disabled and applied 0. Together they prove that apply and switch-on happened in
  // one pass.
  TestSecondary& control = started(values("1", "no ", "Active", 1, "Default", "in-use", 1, 1, 1, 1, "1", 1));
  EXPECT_TRUE(fLog.has(kRefresh, "userAction:false, reprovisioning:false, service was up:false"));
  EXPECT_TRUE(fLog.has(kRefresh, values("0", "no ", "Disabled", 1, "Default", "in-use", 1, 1, 1, 1, "1", 0)));
  EXPECT_EQ(fLog.count("ps.kws:setNewServiceStatus", "service:on, status:Disabled->Active, account id:acctA"), 1u);
  // Switching on resets the packet handlers first and reports the service on afterwards. Switching
  // off, further down, goes the other way round: off first, then the reset.
  EXPECT_EQ(linesOf({"pdp.cfg", "ps.kws:enforceServiceStatus"}),
            (std::vector<std::string>{"ResetAllPacketHandlersAPNs, kKeswoldConfigUpdate", "KESWOLD ON"}));
  EXPECT_EQ(apnResets(), 1u);
  // Waited for, not read at once, since the policy writes this line from its own queue.
  EXPECT_TRUE(fLog.capture().waitForLine("5wi", "Keswold feature is ON"));
  on([](TestSecondary& m) {
    EXPECT_TRUE(m.provisioningApplied_sync());
    EXPECT_TRUE(m.isEnabled().value);
  });
  // The pass ends with the capability event of the owner (which answers from its own control).
  bool closing = false, fired = false;
  // `closing` latches at the first line that starts with "1 - ", and an event counts only from
  // then on. A capability event fired in the middle of the pass would therefore not satisfy the
  // check.
  for (const auto& line : fLog.capture().lines()) {
    closing = closing || (line.name == kRefresh && line.text.rfind("1 - ", 0) == 0);
    fired = fired || (closing && line.name == "ps.ctl:fireEventAboutCapability" &&
                      line.text.rfind("kHvEventCallCapabilitiesChanged.Keswold", 0) == 0);
  }
  EXPECT_TRUE(fired);

  // Another pass: applied already, so set-provisioning is not consulted ("0*"); nothing changes.
  fLog.capture().clear();
  // The first argument is the user action, the second asks for reprovisioning, as the opening line
  // of the pass shows.
  on([](TestSecondary& m) { m.serviceRefresh(false, false); });
  EXPECT_TRUE(fLog.has(kRefresh, values("1", "no ", "Active", 1, "Default", "in-use", 1, 1, 1, 1, "0*", 1)));
  EXPECT_EQ(fLog.count("ps.kws:enforceServiceStatus", "KESWOLD ON"), 0u);
  // Switching to the same status switches again, without a status line.
  on([](TestSecondary& m) { m.enforceServiceStatus(true); });
  EXPECT_EQ(fLog.count("ps.kws:enforceServiceStatus", "KESWOLD ON"), 1u);
  // One reset from the first switch-on and one from the repeated one: the pass in between added
  // none, since the service was active already.
  EXPECT_EQ(apnResets(), 2u);
  EXPECT_TRUE(fLog.texts("ps.kws:setNewServiceStatus").empty());

  // The user turns it off: the status goes off once, the configuration stays applied.
  fLog.capture().clear();
  // Without a dictionary there is neither an associated account nor a preference to take, so the
  // plain flag alone sets the switch.
  on([](TestSecondary& m) { m.setEnabled(false, nullptr); });
  EXPECT_EQ(fLog.count("ps.kws:setNewServiceStatus", "service:off, status:Active->Disabled, account id:acctA"), 1u);
  EXPECT_EQ(linesOf({"pdp.cfg", "ps.kws:enforceServiceStatus"}),
            (std::vector<std::string>{"KESWOLD OFF", "ResetAllPacketHandlersAPNs, kKeswoldConfigUpdate"}));
  EXPECT_TRUE(fLog.has(kRefresh, "userAction:true, reprovisioning:false, service was up:true"));
  // The switch is off and the state Disabled, yet applied stays 1. Turning the service on again
  // therefore needs no new apply.
  EXPECT_TRUE(fLog.has(kRefresh, values("1", "no ", "Disabled", 0, "Disabled", "in-use", 1, 1, 1, 1, "0*", 1)));
  EXPECT_TRUE(fLog.capture().waitForLine("5wi", "Keswold feature is OFF"));
  on([](TestSecondary& m) {
    EXPECT_TRUE(m.provisioningApplied_sync());
    EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusDisabled);
    // Turning the switch off also withdraws the need for Keswold, the counterpart of
    // setEnabled(true), which takes it even when the request goes no further.
    EXPECT_FALSE(m.keswoldIsNeeded_sync());
    EXPECT_FALSE(m.reprovisioning());
    EXPECT_FALSE(m.isEnabled().value);
  });
  (void)control;
}

TEST_F(ServiceTest, AReprovisioningPassStartsFromScratch) {
  relayAccount("yes");
  accountStatus(1);
  TestSecondary& control = started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  fLog.capture().clear();
  // The first switch-on has left a reset in the record. After this the single reset expected below
  // belongs to the switch-off of the reprovisioning pass.
  packet_data_standins::testing::clear();
  on([&](TestSecondary& m) {
    // Set to something other than Allowed, and both awaiting flags raised, so that the checks
    // after the pass show a reset and not values that happened to be right from the start.
    m.setEntitlementResult(entitlements::kEntitlementResultForbidden);
    m.setAwaiting(true, true);
    // An account-status request out (its answer is posted behind this block).
    fOwner->setSipUsername("user1", true);
    ASSERT_TRUE(fOwner->isAwaitingGetPSAS());
    // Runs inside the same block as the request, so the posted answer cannot arrive in between.
    // That isAwaitingGetPSAS() is false right after it is therefore the work of the pass and not
    // of the answer.
    m.serviceRefresh(false, true);
    EXPECT_FALSE(fOwner->isAwaitingGetPSAS());
    // The credentials went with the reset: the evaluation finds nothing to apply.
    EXPECT_FALSE(m.provisioningApplied_sync());
    EXPECT_FALSE(m.individualCredentials_sync());
    EXPECT_EQ(m.entitlementResult_sync(), entitlements::kEntitlementResultAllowed);
    EXPECT_EQ(m.serviceStatus(), kServiceStatusDisabled);
  });
  EXPECT_TRUE(fLog.has(kRefresh, "userAction:false, reprovisioning:true, service was up:true"));
  EXPECT_EQ(fLog.count("ps.kws:enforceServiceStatus", "KESWOLD OFF"), 1u);
  EXPECT_EQ(apnResets(), 1u);
  EXPECT_FALSE(stored("ProvisioningApplied"));
  // Off, then the configuration removed, then the local credentials reset, then the pass.
  std::vector<std::string> steps;
  // Keeps only lines that begin with one of the four steps and notes them in log order. Lines in
  // between do not matter, but a step that is missing, doubled or out of place fails the
  // comparison.
  for (const std::string& line : fLog.capture().texts()) {
    for (const char* step : {"KESWOLD OFF", "Keswold provisioning removed", "Erased credentials in local store",
                             "0 - reprovisioning:yes"}) {
      if (line.rfind(step, 0) == 0) steps.push_back(step);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"KESWOLD OFF", "Keswold provisioning removed",
                                             "Erased credentials in local store", "0 - reprovisioning:yes"}));
  // What the pass asked for again: the credentials, with the master token; the set-provisioning
  // flag was cleared before the pass.
  EXPECT_EQ(fLog.count("ps.kws:requestIMSCredentialFromEntitlements",
                       "================================ Call Get Provisiong Data Update ================================"),
            1u);
  // After the reset the account state is back to -1 and preprovisioned, serviceAllowed,
  // provisioned and applied are all 0, while the switch and the pairing survive, because they come
  // from the relayed records. With nothing to apply, the state stays Disabled although the switch
  // is on.
  EXPECT_TRUE(fLog.has(kRefresh, values("1", "yes", "Disabled", 1, "Enabled", "in-use", -1, 1, 0, 0, "0", 0)))
      << describeLines(kRefresh);
  (void)control;
}

// An apply that fails leaves the service off: the switching rule reads the applied flag again.
TEST_F(ServiceTest, AFailedApplyDoesNotSwitchOn) {
  relayAccount("yes", false);
  accountStatus(1);
  // provisioned is 1 and applied 0 in the closing line: the apply was due and was tried, but the
  // flag did not follow. Deciding on the plan alone would have switched the service on here.
  started(values("1", "no ", "Disabled", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 0));
  EXPECT_EQ(fLog.capture().count("KESWOLD ON"), 0u);
  EXPECT_EQ(apnResets(), 0u);
  on([](TestSecondary& m) {
    EXPECT_FALSE(m.provisioningApplied_sync());
    EXPECT_EQ(m.serviceStatus(), kServiceStatusDisabled);
  });
  EXPECT_FALSE(stored("ProvisioningApplied"));
  // The pass ends with the notice: wanted, paired and in use, but not up with nothing outstanding.
  EXPECT_EQ(fLog.count("ps.kws:showPopupIfNeeded", "Showing UI popup"), 1u);
}

// Set when the pass finds the service up and the device in use; cleared at the end only when no
// request is outstanding, and answered as enabled while it is set.
TEST_F(ServiceTest, ReprovisioningHoldsWhileARequestIsOutstanding) {
  relayAccount("yes");
  accountStatus(1);
  started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  // Each flag stands for one kind of outstanding request and is raised alone, so each is shown to
  // be enough by itself. `held` is the expected reprovisioning state after the pass.
  struct Row {
    const char* name;
    bool accountStatusRequest, getProvisioning, setProvisioning, generatingKey;
    bool held;
  };
  // The row with nothing outstanding comes first, before another row has sent an account-status
  // request whose answer could still be on its way.
  const std::vector<Row> rows = {
      {"nothing outstanding", false, false, false, false, false},
      {"account status", true, false, false, false, true},
      {"get-provisioning", false, true, false, false, true},
      {"set-provisioning", false, false, true, false, true},
      {"key generation", false, false, false, true, true},
  };
  for (const Row& r : rows) {
    on([&](TestSecondary& m) {
      if (r.accountStatusRequest) {
        // The request goes out now; its answer is posted behind this block.
        fOwner->setSipUsername("user1", true);
        ASSERT_TRUE(fOwner->isAwaitingGetPSAS()) << r.name;
      }
      // Puts back the starting point for each row: service active, switch off and reprovisioning
      // false. The pass then finds the service up, sets reprovisioning, switches the service off
      // because of the switch, and decides at its end whether the mark may go.
      m.setService(kServiceStatusActive, nullptr);
      m.setDeviceStatus(kDeviceStatusDisabled);
      m.setReprovisioning(false);
      m.setAwaiting(r.getProvisioning, r.setProvisioning);
      m.setGeneratingKey(r.generatingKey);
      m.serviceRefresh(false, false);
      EXPECT_EQ(m.serviceStatus(), kServiceStatusDisabled) << r.name;
      EXPECT_EQ(m.reprovisioning(), r.held) << r.name;
      // The service is Disabled at this point, so a true answer can come only from the
      // reprovisioning mark. Clients do not see the service drop out while a request is still
      // open.
      EXPECT_EQ(m.isEnabled().value, r.held) << r.name;
      m.setAwaiting(false, false);
      m.setGeneratingKey(false);
    });
  }
}

TEST_F(ServiceTest, TheServiceStatusClientsSee) {
  make();
  // The inputs of isEnabled() and the one line it must log. The answer is true for an active
  // service, for a held reprovisioning, or while activating, which needs both the switch on and an
  // entitlement result of Provisioning. "switched off" has that result but not the switch, and
  // "not activating" the switch but not the result, so both answer false.
  struct Row {
    const char* name;
    PSServiceStatus status;
    PSDeviceStatus device;
    bool reprovisioning;
    entitlements::EntitlementResult result;
    bool answer;
    const char* line;
  };
  const auto provisioning = entitlements::kEntitlementResultProvisioning;
  const auto allowed = entitlements::kEntitlementResultAllowed;
  const std::vector<Row> rows = {
      {"active", kServiceStatusActive, kDeviceStatusDisabled, false, provisioning, true,
       "Keswold user switch state is Disabled ('off'), activating: false; service status: Active; reprovisioining: "
       "false; isEnabled return 'true'"},
      {"reprovisioning", kServiceStatusDisabled, kDeviceStatusEnabled, true, provisioning, true,
       "Keswold user switch state is Enabled ('on'), activating: false; service status: Disabled; reprovisioining: "
       "true; isEnabled return 'true'"},
      {"switched off", kServiceStatusDisabled, kDeviceStatusDisabled, false, provisioning, false,
       "Keswold user switch state is Disabled ('off'), activating: false; service status: Disabled; reprovisioining: "
       "false; isEnabled return 'false'"},
      {"activating", kServiceStatusDisabled, kDeviceStatusEnabled, false, provisioning, true,
       "Keswold user switch state is Enabled ('on'), activating: true; service status: Disabled; reprovisioining: "
       "false; isEnabled return 'true'"},
      {"not activating", kServiceStatusDisabled, kDeviceStatusEnabled, false, allowed, false,
       "Keswold user switch state is Enabled ('on'), activating: false; service status: Disabled; reprovisioining: "
       "false; isEnabled return 'false'"},
  };
  for (const Row& r : rows) {
    on([&](TestSecondary& m) {
      m.setService(r.status, nullptr);
      m.setDeviceStatus(r.device);
      m.setReprovisioning(r.reprovisioning);
      m.setEntitlementResult(r.result);
      // Cleared on the control's queue right before the question, so the comparison below can
      // demand exactly one line.
      fLog.capture().clear();
      const auto answer = m.isEnabled();
      EXPECT_EQ(answer.value, r.answer) << r.name;
      EXPECT_FALSE(answer.info) << r.name;
      EXPECT_EQ(fLog.texts("ps.kws:isEnabled"), std::vector<std::string>{r.line}) << r.name;
      // The table only marks the service active. It is set back so that the fixture's destructor
      // does not switch off a service that was never switched on.
      m.setService(kServiceStatusDisabled, nullptr);
    });
  }
}

TEST_F(ServiceTest, TheCapabilityInformation) {
  relayAccount("yes");
  accountStatus(1);
  started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  const auto allowed = entitlements::kEntitlementResultAllowed;
  // Forbidden still counts as supported, just not allowed, whereas Incompatible is neither. Only
  // the latter gives the status NotAllowed.
  const auto supportedOnly = entitlements::kEntitlementResultForbidden;
  const auto provisioning = entitlements::kEntitlementResultProvisioning;
  const auto neither = entitlements::kEntitlementResultIncompatible;
  // The first seven fields are the situation and the rest is the expected answer. Without the
  // secondary flag or without a device record the answer is false throughout and carries no
  // dictionary.
  struct Row {
    const char* name;
    bool secondary;
    bool deviceRecord;
    entitlements::EntitlementResult result;
    PSServiceStatus status;
    PSDeviceStatus device;
    bool pending;
    bool accountGood;
    // Expected: {canSet, supported, allowed}, the status text ("" for no dictionary).
    bool canSet, supported, isAllowed;
    const char* status_;
  };
  const auto on_ = kDeviceStatusEnabled;
  // Pending gives InProcess only with the switch on and the service not active. In "allowed,
  // active while pending" the service is up already, so the good account decides and the status is
  // Subscribed. Without pending, an allowed service is Subscribed or NotSubscribed by the account
  // status, while a merely supported one is NotSubscribed even when active. An entitlement result
  // of Provisioning counts as in process by itself, as long as the switch is on.
  const std::vector<Row> rows = {
      {"no secondary flag", false, true, allowed, kServiceStatusDisabled, on_, false, true, false, false, false, ""},
      {"no device record", true, false, allowed, kServiceStatusDisabled, on_, false, true, false, false, false, ""},
      {"allowed, pending", true, true, allowed, kServiceStatusDisabled, on_, true, true, true, true, true,
       kHvProvisioningStatusInProcess},
      {"allowed, good", true, true, allowed, kServiceStatusDisabled, on_, false, true, true, true, true,
       kHvProvisioningStatusSubscribed},
      {"allowed, not good", true, true, allowed, kServiceStatusDisabled, on_, false, false, true, true, true,
       kHvProvisioningStatusNotSubscribed},
      {"allowed, active while pending", true, true, allowed, kServiceStatusActive, on_, true, true, true, true, true,
       kHvProvisioningStatusSubscribed},
      {"allowed, switched off while pending", true, true, allowed, kServiceStatusDisabled, kDeviceStatusDisabled, true,
       true, true, true, true, kHvProvisioningStatusSubscribed},
      {"supported only, in process", true, true, supportedOnly, kServiceStatusDisabled, on_, true, true, true, true,
       false, kHvProvisioningStatusInProcess},
      {"supported only, not in process", true, true, supportedOnly, kServiceStatusDisabled, on_, false, true, true,
       true, false, kHvProvisioningStatusNotSubscribed},
      {"entitlement provisioning", true, true, provisioning, kServiceStatusDisabled, on_, false, true, true, true,
       false, kHvProvisioningStatusInProcess},
      {"entitlement provisioning, switched off", true, true, provisioning, kServiceStatusDisabled,
       kDeviceStatusDisabled, false, true, true, true, false, kHvProvisioningStatusNotSubscribed},
      {"supported only, active", true, true, supportedOnly, kServiceStatusActive, on_, false, true, true, true, false,
       kHvProvisioningStatusNotSubscribed},
      {"neither", true, true, neither, kServiceStatusDisabled, on_, true, true, true, false, false,
       kHvProvisioningStatusNotAllowed},
  };
  for (const Row& r : rows) {
    // The account status, the secondary flag and the device record are set outside the block,
    // before the control is asked. accountStatus() does its own synchronous call on the owner.
    accountStatus(r.accountGood ? 1 : 0);
    config().fIsSecondaryDevice = r.secondary;
    if (r.deviceRecord) {
      // The record has no enable value; the switch of the row is set directly through
      // setDeviceStatus below.
      store("device." + std::string(kDevice), sealed(dict({{"ver", str("3.3")}, {"account", str(kAccount)}})));
    } else {
      store("device." + std::string(kDevice), TsTypeSharedRef());
    }
    on([&](TestSecondary& m) {
      m.setEntitlementResult(r.result);
      m.setService(r.status, nullptr);
      m.setDeviceStatus(r.device);
      m.setAwaiting(r.pending, false);
      const auto info = m.copyServiceInfo();
      EXPECT_EQ(info.canSet, r.canSet) << r.name;
      EXPECT_EQ(info.supported, r.supported) << r.name;
      EXPECT_EQ(info.allowed, r.isAllowed) << r.name;
      // Tests the first character: an empty expected text means that no dictionary may be returned
      // at all, not one with an empty status.
      if (*r.status_) {
        // A fatal assertion leaves only the lambda, not the test. It keeps the next line from
        // reading a missing dictionary.
        ASSERT_TRUE(info.info) << r.name;
        EXPECT_EQ(text(TsDictionaryGetValueForKey(info.info.get(), kHvProvisioningStatus)), r.status_) << r.name;
      } else {
        EXPECT_FALSE(info.info) << r.name;
      }
      m.setAwaiting(false, false);
      m.setService(kServiceStatusDisabled, nullptr);
    });
    // Restored for the next row, whose setup calls would otherwise run with the secondary flag
    // off.
    config().fIsSecondaryDevice = true;
  }
}

// The provisioning information of a supported service comes from the account status.
TEST_F(ServiceTest, TheCapabilityInformationCarriesTheAddressPageOnlyWhenSupported) {
  relayAccount("yes");
  accountStatus(1);
  started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  PhoneServicesControl::AccountStatusAnswer answer;
  answer.fServerStatus = 6000;
  answer.fAddressUpdateURL = "https://e911.example";
  // This answer replaces the earlier one and carries an address page, so a missing URL further
  // down is due to the entitlement and not to the account.
  fOwner->executeSync([&] { fOwner->evaluateAccountStatusUpdate(entitlements::kComplete, &answer); });
  for (const auto& [result, carries] : std::vector<std::pair<entitlements::EntitlementResult, bool>>{
           {entitlements::kEntitlementResultForbidden, true}, {entitlements::kEntitlementResultIncompatible, false}}) {
    // The structured bindings are copied by init captures, since not every compiler lets a lambda
    // capture them by name.
    on([&, result = result, carries = carries](TestSecondary& m) {
      m.setEntitlementResult(result);
      const auto info = m.copyServiceInfo();
      // A dictionary is returned in both cases. Only the URL key depends on whether the service is
      // supported.
      ASSERT_TRUE(info.info);
      EXPECT_EQ(TsDictionaryGetValueForKey(info.info.get(), kHvProvisioningURL) != nullptr, carries);
    });
  }
}

// ---- the user switch

class UserSwitchTest : public ServiceTest {
 protected:
  // The calls that reached the location-based country object (each logs one line while it has no
  // location manager); its queue is waited for first.
  size_t locationCalls() {
    // The returned code is not used. The call is made because it waits for the object's queue, so
    // a setting handed over just before has written its line by the time the lines are counted.
    hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->getCountryCode();
    return fLog.capture().count("setVoWiFiServiceEnabledByUser");
  }
  static size_t capabilityEvents(const wdtest::FakeClientEventSink& sink) {
    size_t n = 0;
    for (const auto& e : sink.events()) n += e.event == kHvEventCallCapabilitiesChanged;
    return n;
  }
  // A request the switch did not follow still tells the clients about the capability, forced,
  // and leaves the location object alone.
  void expectForcedNoticeOnly(const wdtest::FakeClientEventSink& sink) {
    // At least one event and not exactly one: the test requires that clients are told, and the log
    // line below pins down that a notice was forced.
    EXPECT_GE(capabilityEvents(sink), 1u);
    EXPECT_TRUE(fLog.has("ps.ctl:fireEventAboutCapability",
                         "kHvEventCallCapabilitiesChanged.Keswold notification sent, reason: forced"));
    EXPECT_EQ(locationCalls(), 0u);
  }
  // Counts the writes of this device's record alone, from the list of updates the control's
  // records keep. Clearing the log does not reset it, so callers compare with a number taken
  // earlier.
  size_t deviceRecordWrites() const {
    size_t n = 0;
    for (const auto& u : fControl->fRecords->updates()) n += u.key == "device." + std::string(kDevice);
    return n;
  }
};

TEST_F(UserSwitchTest, BeforeTheAccountIsKnownOnlyTheKeepAliveIsTaken) {
  // No account is relayed, so the device is unpaired, the account state is -1 and the called id is
  // a mismatch. The first evaluation has nothing to apply.
  started(values("1", "no ", "Disabled", 0, "Default", "mismatch", -1, 0, 0, 0, "0", 0));
  fLog.capture().clear();
  // Created only after the start, so the events of the first evaluation cannot be mistaken for the
  // notice of the refused request.
  wdtest::FakeClientEventSink sink;
  on([](TestSecondary& m) {
    const uint32_t before = m.serviceRefreshCount_sync();
    m.setEnabled(true, nullptr);
    EXPECT_TRUE(m.keswoldIsNeeded_sync());
    // An unchanged count shows that the request ended before an evaluation. The keep-alive is
    // taken earlier than that, which is why the file exists afterwards although marker() was not
    // called.
    EXPECT_EQ(m.serviceRefreshCount_sync(), before);
  });
  EXPECT_TRUE(std::filesystem::exists(fRoot->path() + KeswoldSecondaryControl::kKeepAliveFile));
  EXPECT_TRUE(fLog.has("ps.kws:setEnabled", "no device ID or account ID yet"));
  expectForcedNoticeOnly(sink);
}

TEST_F(UserSwitchTest, TurningOnWhileNotAllowedIsRefused) {
  relayAccount("no");
  accountStatus(1);
  // provisioned is 1 but applied stays 0: with the switch off the first pass does not apply the
  // configuration, even though everything else is in place.
  started(values("1", "no ", "Disabled", 0, "Disabled", "in-use", 1, 1, 1, 1, "1", 0));
  fLog.capture().clear();
  wdtest::FakeClientEventSink sink;
  on([](TestSecondary& m) {
    // Only the entitlement stands in the way here; the account is known and good. The refusal must
    // come before the switch is changed, since the device status and the pass count are both
    // expected to stay as they were.
    m.setEntitlementResult(entitlements::kEntitlementResultForbidden);
    const uint32_t before = m.serviceRefreshCount_sync();
    m.setEnabled(true, nullptr);
    EXPECT_TRUE(m.keswoldIsNeeded_sync());  // taken all the same
    EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusDisabled);
    EXPECT_EQ(m.serviceRefreshCount_sync(), before);
  });
  EXPECT_TRUE(fLog.has("ps.kws:setEnabled", "Keswold cannot be turned ON since feature is not allowed"));
  expectForcedNoticeOnly(sink);
}

TEST_F(UserSwitchTest, AnotherAssociatedAccountIsStoredAndLeavesTheSwitch) {
  relayAccount("yes");
  accountStatus(1);
  started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  struct Row {
    const char* name;
    TsTypeSharedRef associated;
    const char* stored;
  };
  // The second value is a number. It is not turned away: it replaces the stored account too, and
  // the evaluation again sees a mismatch.
  const std::vector<Row> rows = {
      {"another account", str("acctB"), "acctB"},
      {"not a string", num(7), ""},
  };
  for (const Row& r : rows) {
    fLog.capture().clear();
    const size_t calls = locationCalls();
    on([&](TestSecondary& m) {
      // The call asks for the switch to go on, but an associated account that differs takes a path
      // of its own: it is stored and evaluated, and the switch, the location object and the
      // userAction mark are left out of it. Only the first row finds the service active; the
      // second checks that it stays off.
      m.setEnabled(true, dict({{kSetEnabledAssociatedAccountID, r.associated}}).get());
      EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusEnabled) << r.name;
      ASSERT_TRUE(m.associatedAccount_sync()) << r.name;
      EXPECT_EQ(*m.associatedAccount_sync(), r.stored) << r.name;
      // An active service goes off; the configuration stays applied.
      EXPECT_EQ(m.serviceStatus(), kServiceStatusDisabled) << r.name;
      EXPECT_TRUE(m.provisioningApplied_sync()) << r.name;
    });
    EXPECT_EQ(text(stored("associated.account").get()), r.stored) << r.name;
    EXPECT_EQ(fLog.capture().count("userAction:false, reprovisioning:false"), 1u) << r.name;
    EXPECT_EQ(fLog.capture().count("userAction:true"), 0u) << r.name;
    // The mismatch makes the account state -1, and preprovisioned and allowed become 0. The device
    // is still paired, so the applied configuration is kept: the removal for state -1 applies only
    // while the account is in use.
    EXPECT_TRUE(fLog.has(kRefresh, values("1", "no ", "Disabled", 1, "Enabled", "mismatch", -1, 1, 0, 0, "0*", 1)))
        << describeLines(kRefresh);
    // No credentials are asked for for another account.
    EXPECT_EQ(fLog.capture().count("Call Get Provisiong Data Update"), 0u) << r.name;
    EXPECT_EQ(locationCalls(), calls) << r.name;
  }
  // "associated.account" is stored in the clear.
  EXPECT_EQ(TsGetTypeID(stored("associated.account").get()), kTsTypeIDString);
}

TEST_F(UserSwitchTest, ThePreferenceSetsTheSwitchOnceAndPublishesIt) {
  relayAccount("yes");
  accountStatus(1);
  started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  const size_t calls = locationCalls();
  // The applied configuration published a whole record: one made to differ shows a publish.
  store("device." + std::string(kDevice), sealed(dict({{"ver", str("3.3")}, {"account", str(kAccount)},
                                                       {"enable", TsTypeSharedRef(kTsBooleanTrue)}})));
  const size_t writes = deviceRecordWrites();
  fLog.capture().clear();
  auto preference = dict({{kSetEnabledUserPreference, TsTypeSharedRef(kTsBooleanFalse)}});
  // The preference changes the switch from on to off. That one change is expected to reach the
  // location object once, write the device record once and run a pass marked as a user action.
  on([&](TestSecondary& m) {
    m.setEnabled(false, preference.get());
    EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusDisabled);
  });
  EXPECT_EQ(locationCalls(), calls + 1);
  EXPECT_EQ(deviceRecordWrites(), writes + 1);
  EXPECT_TRUE(fLog.has(kRefresh, "userAction:true, reprovisioning:false, service was up:true"));
  on([](TestSecondary& m) { EXPECT_EQ(m.serviceStatus(), kServiceStatusDisabled); });

  // The same again: the record (made to differ, so a publish would show) is not written.
  store("device." + std::string(kDevice), sealed(dict({{"ver", str("3.3")}, {"account", str(kAccount)},
                                                       {"enable", TsTypeSharedRef(kTsBooleanFalse)}})));
  // The switch is off already, so the same preference is no change: neither the location object
  // nor the record hears of it again.
  on([&](TestSecondary& m) { m.setEnabled(false, preference.get()); });
  EXPECT_EQ(locationCalls(), calls + 1);
  EXPECT_EQ(deviceRecordWrites(), writes + 1);

  // Without a device record the switch is not evaluated.
  store("device." + std::string(kDevice), TsTypeSharedRef());
  // Taken after the record is removed, so that the unchanged number of lines shows that the call
  // below starts no pass.
  const size_t passes = fLog.texts(kRefresh).size();
  on([&](TestSecondary& m) {
    m.setEnabled(true, nullptr);
    EXPECT_EQ(m.deviceStatus_sync(), kDeviceStatusDisabled);
  });
  // The location object is told of the user's wish even though the switch stays Disabled and no
  // evaluation follows. Its call therefore does not depend on the device record.
  EXPECT_EQ(locationCalls(), calls + 2);
  EXPECT_EQ(fLog.texts(kRefresh).size(), passes);
}

// ---- the entitlement

TEST_F(ServiceTest, AChangedEntitlementIsEvaluatedOnce) {
  make();
  on([](TestSecondary& m) { EXPECT_EQ(m.entitlementResult_sync(), entitlements::kEntitlementResultAllowed); });
  // `result` is empty when the update does not mention this entitlement at all, which must leave
  // the known result as it is. `after` is the result expected once the update is handled.
  struct Row {
    const char* name;
    std::optional<entitlements::EntitlementResult> result;
    const char* line;
    entitlements::EntitlementResult after;
  };
  // The rows share one control, so the order counts. The first two leave the result at Allowed,
  // which is the state the third one starts from and the value the pass count below is measured
  // against.
  const std::vector<Row> rows = {
      {"absent", std::nullopt, "Keswold Entitlement:Unknown - no change", entitlements::kEntitlementResultAllowed},
      {"equal", entitlements::kEntitlementResultAllowed, "Keswold Entitlement:Allowed - no change",
       entitlements::kEntitlementResultAllowed},
      {"changed", entitlements::kEntitlementResultForbidden, "Keswold entitlement is changing from Allowed to Forbidden",
       entitlements::kEntitlementResultForbidden},
  };
  const std::string banner =
      "================================ Evaluate Entitlement Update ================================";
  for (const Row& r : rows) {
    fLog.capture().clear();
    entitlements::EntitlementResults results;
    if (r.result) results.setResult(entitlements::kEntitlementKeswold, *r.result);
    uint32_t before = 0;
    // The count runs on over the rows, so each row compares with its own starting value.
    on([&](TestSecondary& m) { before = m.serviceRefreshCount_sync(); });
    event::entitlement_changed_kw(entitlements::EntitlementTypeSet(), entitlements::EntitlementTypeSet(),
                                  entitlements::EntitlementTypeSet(), results);
    // The update is handled later on the control's queue. Waiting for its line first makes sure
    // that the block below looks at the state after it.
    ASSERT_TRUE(fLog.capture().waitForLine("ps.kws:handleEntitlementUpdate", r.line)) << r.name;
    on([&](TestSecondary& m) {
      EXPECT_EQ(m.entitlementResult_sync(), r.after) << r.name;
      // An absent or equal result adds no pass; only the change from Allowed to Forbidden adds
      // exactly one.
      EXPECT_EQ(m.serviceRefreshCount_sync() - before, r.result && *r.result != entitlements::kEntitlementResultAllowed ? 1u : 0u) << r.name;
    });
    // The process-wide phone services, made when the IMS policy first asks, has a control of its
    // own that logs under the same name.
    EXPECT_TRUE(fLog.has("ps.kws:handleEntitlementUpdate", banner)) << r.name;
    const bool changes = std::string(r.line).find("is changing") != std::string::npos;
    EXPECT_EQ(fLog.capture().count("Keswold entitlement is changing") > 0, changes) << r.name;
  }
}

// ---- shutdown

TEST_F(ServiceTest, NothingWhileTheOwnerShutsDown) {
  relayAccount("yes");
  accountStatus(1);
  started(values("1", "no ", "Active", 1, "Enabled", "in-use", 1, 1, 1, 1, "1", 1));
  {
    auto notify = dispatch::Group::create();
    auto gate = dispatch::Group::create();
    auto perform = dispatch::Group::create();
    {
      // The stage groups live in a scope of their own, so they are gone before the wait on
      // `perform` begins and cannot be what keeps it from finishing.
      ShutdownStageGroups groups(notify, gate, perform);
      fOwner->shutdown(kShutdownBegin, groups);
    }
    // The wait has a limit, so a shutdown step that never completes fails the test instead of
    // hanging the run.
    ASSERT_TRUE(perform->wait(dispatch::Nanos(std::chrono::seconds(30))));
  }
  fLog.capture().clear();
  on([](TestSecondary& m) {
    m.setDeviceStatus(kDeviceStatusDisabled);
    // With the switch off and reprovisioning asked for, this pass would normally switch the
    // service off and remove the configuration. During shutdown it must return before all that,
    // leaving the status Active and the configuration applied.
    m.serviceRefresh(true, true);
    EXPECT_EQ(m.serviceStatus(), kServiceStatusActive);
    EXPECT_TRUE(m.provisioningApplied_sync());
  });
  // Not even the opening line may appear, which shows that the pass stops at its very start and
  // not just before the switching.
  EXPECT_TRUE(fLog.texts(kRefresh).empty());
  EXPECT_TRUE(fLog.texts("ps.kws:enforceServiceStatus").empty());
}

}  // namespace
