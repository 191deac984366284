/*
 * Drives SDRegistrationPolicy by itself, with no daemon, radio or queue, and checks which actions
 * it asks for and in what order. The policy holds a reference to a recording action object; its
 * requests become lines of text in one list, which take() hands over and empties between steps. A
 * typical test sets mask bits and the service preference, calls onRegMaskUp() to make the policy
 * decide, then plays the daemon's answer through handleRegistrationActive() or
 * handleRegistrationTerminated(). An answer counts only after a matching request, so that order
 * matters. Log text is compared literally, so a changed wording fails here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/ims/RecordedPolicyActions.h"
#include "ims/SDRegistrationPolicy.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Every action as one line, in order.
class RecordingActions : public RecordedPolicyActions {
 public:
  // Filled both by the overrides below and by record(), so the order of entries is the order of
  // calls across both groups. ElementsAre depends on that.
  std::vector<std::string> fDone;
  // Answers hasClient(). When false, a qualified policy sends no request and reports zero services
  // to the baseband instead.
  bool fClient = true;
  // The result given to the three register calls. The line is recorded before the result is
  // returned, so a refused request still shows up, as "register 1" followed by whatever the
  // failure causes.
  bool fAccept = true;

  // Leaves no line, so the expected lists do not depend on how often the policy asks.
  bool hasClient() override { return fClient; }
  bool sendRegistration(uint64_t s) override { return add("register " + std::to_string(s), fAccept); }
  bool sendReRegistration(uint64_t s) override { return add("reregister " + std::to_string(s), fAccept); }
  bool sendLimitedAccessRegistration(uint64_t s) override { return add("limited " + std::to_string(s), fAccept); }
  void sendDeRegistration() override { add("deregister"); }
  void resetClientState() override { add("resetState"); }

  // The lines so far, cleared.
  std::vector<std::string> take() {
    auto out = std::move(fDone);
    // A moved-from vector is valid but its contents are unspecified; the clear makes sure the next
    // step starts from an empty list.
    fDone.clear();
    return out;
  }

 private:
  // The way in for actions this class does not override: they arrive as finished text, such as
  // "baseband 14 0" or "publish 1 1 0", and join the same list.
  void record(const std::string& line) override { add(line); }
  bool add(const std::string& line, bool result = true) {
    fDone.push_back(line);
    return result;
  }
};

class SDRegistrationPolicyTest : public ::testing::Test {
 protected:
  // Sets bits one by one from 0 up to kMaxRegMask, which is a count and not a bit itself. Passing
  // false skips DataContext but does not clear it, so a DataContext set earlier stays set.
  void setAll(bool withDataContext) {
    for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) {
      if (bit == kRegMaskDataContext && !withDataContext) continue;
      fPolicy.setBit(static_cast<SDRegMaskBit>(bit), true);
    }
  }
  // Registered for `services` (ours) on LTE, the actions cleared.
  void registerFor(uint64_t services) {
    // The mode comes before the request because the later baseband lines carry it: 14 here for
    // kLTE, and -1 in a test that never sets a mode.
    fPolicy.setCurrentDataMode(kLTE);
    fPolicy.setImsPref(services, false);
    setAll(true);
    // The request has to be outstanding before the daemon's answer, or the answer is ignored. The
    // answer is given in the daemon's bit order, so Voice (1) is passed as 2, while Voice and Sms
    // together (3) stay 3.
    fPolicy.onRegMaskUp();
    fPolicy.handleRegistrationActive(true, swapDaemonServiceMask(services));
    // ASSERT_TRUE needs a function returning void, and on failure it returns from this helper
    // alone.
    ASSERT_TRUE(fPolicy.current().fRegistered);
    fActions.take();
  }
  // Members are built in this order: the log capture first so that it sees lines from the start,
  // then the actions, which must exist before the policy binds a reference to them. Destruction
  // runs in reverse, so the policy goes first.
  wdtest::ScopedDefaultLogServer fLogs;
  RecordingActions fActions;
  SDRegistrationPolicy fPolicy{fActions};
};

TEST_F(SDRegistrationPolicyTest, EveryBitButDataContextBringsThePdnUpThenDataContextRegisters) {
  fPolicy.setImsPref(kServiceVoice, false);
  setAll(false);
  fActions.take();
  // With DataContext clear and the other twelve bits set, only the PDN half qualifies, so no
  // register line may appear yet.
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), ElementsAre("activatePDN"));
  EXPECT_TRUE(fLogs.has("5wi", "OnRegMaskUp: IMSRegistered[0] qualifiedToBringupPDN[1] qualifiedToRegister[0]"));

  // The missing bit turns both answers round: the PDN needs no more bringing up, and registering
  // now qualifies.
  fPolicy.setBit(kRegMaskDataContext, true);
  EXPECT_TRUE(fLogs.has("5wi", "RegMasks[DataContext]: Enabled[1] Allowed[1] SimFiles[1] Pref[1] Connectivity[1] "
                               "TTY[1] Power[1] DataContext[1] Proxy[1] Daemon[1] MSISDNPresent[1] "
                               "AlloweWhileOnCSCall[1] DCN[1] "));
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), ElementsAre("register 1", "startTimer"));
  // attempted() is filled as soon as the request goes out; current() follows only when the daemon
  // confirms.
  EXPECT_TRUE(fPolicy.attempted().fRegistered);
  EXPECT_EQ(fPolicy.attempted().fServiceMask, kServiceVoice);
  EXPECT_TRUE(fLogs.has("5wi", "STATE SNAPSHOT[ATTEMPTED] - Registered: True, Services: Voice"));
}

TEST_F(SDRegistrationPolicyTest, OnIWLanWaitsForTheCountry) {
  fPolicy.setImsPref(kServiceVoice, false);
  setAll(true);
  fPolicy.setOnIWLan(true);
  fActions.take();
  // All thirteen bits are set, so neither the PDN nor a registration would be held back by the
  // mask. The country condition stands outside the mask and is what stops the request.
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), IsEmpty());
  fPolicy.setCountrySet(true);
  // The mask is evaluated again by hand; the request is expected from this second call.
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), ElementsAre("register 1", "startTimer"));
}

TEST_F(SDRegistrationPolicyTest, AnOutstandingRequestIsNotRepeatedAndAChangedPreferenceReRegisters) {
  registerFor(kServiceVoice | kServiceSms);
  // Registered with what was asked: nothing to send, the baseband hears the registration again.
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), ElementsAre("delay 1", "cancelTimer", "baseband 14 3"));
  // Narrows the wish from 3 to 1. It now differs from the registered mask, so a refresh for 1 goes
  // out, and the published services are the overlap, 3 & 1 = 1, while the refresh is under way.
  fPolicy.setImsPref(kServiceVoice, false);
  fPolicy.onRegMaskUp();
  // Only the services kept across the refresh stay announced.
  EXPECT_THAT(fActions.take(), ElementsAre("reregister 1", "startTimer", "publish 1 1 0"));
  EXPECT_TRUE(fLogs.has("5wi", "Send Re-Registration request"));
}

TEST_F(SDRegistrationPolicyTest, RegistrationActiveRecordsAndPublishes) {
  fPolicy.setCurrentDataMode(kLTE);
  fPolicy.setImsPref(kServiceVoice, false);
  setAll(true);
  fPolicy.onRegMaskUp();
  fActions.take();
  // 2 is Voice in the daemon's order and becomes 1, which equals the attempted mask, so the event
  // is accepted.
  fPolicy.handleRegistrationActive(true, 2);
  // An accepted registration stops the threshold timer before the state is published, and the
  // baseband is told last, with mode 14 and services 1.
  EXPECT_THAT(fActions.take(), ElementsAre("delay 1", "cancelTimer", "publish 1 1 0", "baseband 14 1"));
  EXPECT_TRUE(fLogs.has("5wi", "UE is Registered for Voice on kLTE"));
  EXPECT_TRUE(fPolicy.current().fRegistered);
  EXPECT_EQ(fPolicy.current().fServiceMask, kServiceVoice);
}

TEST_F(SDRegistrationPolicyTest, RegistrationActiveForServicesNotAskedForIsIgnored) {
  fPolicy.setImsPref(kServiceSms, false);
  setAll(true);
  fPolicy.onRegMaskUp();
  fActions.take();
  // The request was for Sms (2), but the daemon's 2 means Voice (1). The mismatch leaves the list
  // empty, without even a cancelTimer, so the threshold timer of the real request keeps running.
  fPolicy.handleRegistrationActive(true, 2);  // the daemon's Voice
  EXPECT_THAT(fActions.take(), IsEmpty());
  EXPECT_TRUE(fLogs.has("5wi", "handleRegistrationActive: Ignoring event due to mismatch with attempted - Voice"));
  EXPECT_FALSE(fPolicy.current().fRegistered);
  // Nothing outstanding: ignored too.
  SDRegistrationPolicy idle{fActions};
  idle.handleRegistrationActive(true, 1);
  EXPECT_THAT(fActions.take(), IsEmpty());
}

TEST_F(SDRegistrationPolicyTest, FailuresReportNotRegisteredAndLeaveNothingOutstanding) {
  fPolicy.setCurrentDataMode(kLTE);
  fPolicy.setImsPref(kServiceVoice, false);
  setAll(true);
  fActions.take();
  fActions.fClient = false;
  // The mask qualifies, but no register line appears: the client is checked before sending, and
  // the baseband hears of zero services at once.
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), ElementsAre("baseband 14 0"));
  EXPECT_TRUE(fLogs.has("5wi", "Client not valid"));

  fActions.fClient = true;
  fActions.fAccept = false;
  // Here the client exists and refuses the request. There is no startTimer, since nothing is
  // outstanding, and attempted() falls back to not registered so that a later evaluation can try
  // again.
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), ElementsAre("register 1", "baseband 14 0"));
  EXPECT_TRUE(fLogs.has("5wi", "Failed to send Registration request"));
  EXPECT_FALSE(fPolicy.attempted().fRegistered);

  // The Daemon bit clear counts as no client.
  fActions.fAccept = true;
  fPolicy.setBit(kRegMaskDaemon, false);
  fPolicy.setBit(kRegMaskDaemon, true);
  fPolicy.setBit(kRegMaskEnabled, true);
  fActions.take();
  // A new policy whose Daemon bit was never set, unlike that of the fixture, which has had it on.
  SDRegistrationPolicy policy{fActions};
  policy.setImsPref(kServiceVoice, false);
  for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) {
    if (bit != kRegMaskDaemon) policy.setBit(static_cast<SDRegMaskBit>(bit), true);
  }
  policy.setBit(kRegMaskDataContext, true);
  policy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), IsEmpty());  // not qualified without the daemon
  // Still the one line from the first part of the test: an unqualified mask ends the evaluation
  // before the client is looked at.
  EXPECT_EQ(fLogs.count("5wi", "Client not valid"), 1u);
}

TEST_F(SDRegistrationPolicyTest, TerminationByReason) {
  struct Case {
    // The number as the daemon sends it; 7 stands for values outside the named ones.
    uint32_t reason;
    std::vector<std::string> actions;
    std::string line;
  };
  // Each row begins with the delay switched off and the state published as not registered; the
  // rest depends on the reason. Limited access (2) asks again for both services and starts the
  // timer instead of reporting to the baseband, Disabled (3) also resets the client and takes the
  // PDN down, and 7 adds nothing.
  const std::vector<Case> cases = {
      {0, {"delay 0", "publish 0 0 0", "baseband 14 0"}, "Normal"},
      {1, {"delay 0", "publish 0 0 0", "baseband 14 0"}, "Service Unavailable"},
      {2, {"delay 0", "publish 0 0 0", "limited 3", "startTimer"}, "Limited Access Mode"},
      {3, {"delay 0", "publish 0 0 0", "delay 0", "resetState", "deactivatePDN", "baseband 14 0"}, "Disabled"},
      {4, {"delay 0", "publish 0 0 0", "baseband 14 0",
           "reset Resetting baseband due to Media QMI requests timing out"}, "Media Request TimedOut"},
      {5, {"delay 0", "publish 0 0 0", "disableCountry"}, "Unknown"},
      {7, {"delay 0", "publish 0 0 0"}, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Built anew for each row, because reason 3 clears Allowed and that must not leak into the
    // next row.
    RecordingActions actions;
    SDRegistrationPolicy policy{actions};
    policy.setCurrentDataMode(kLTE);
    policy.setImsPref(kServiceVoice | kServiceSms, false);
    for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) policy.setBit(static_cast<SDRegMaskBit>(bit), true);
    policy.onRegMaskUp();
    // Voice and Sms together are 3 in either bit order, so no swap is needed here.
    policy.handleRegistrationActive(true, 3);
    actions.take();
    // The fields are reason, retryAfter, networkAware and flushPackets, as the log line checked
    // after the loop shows.
    policy.handleRegistrationTerminated({c.reason, 30, true, false});
    EXPECT_EQ(actions.take(), c.actions);
    EXPECT_FALSE(policy.current().fRegistered);
    EXPECT_EQ(policy.hasBit(kRegMaskAllowed), c.reason != 3);
  }
  EXPECT_TRUE(fLogs.has("5wi", "handleRegistrationTerminated: Reason - Disabled, retryAfter = 30, networkAware = 1, "
                               "flushPackets = 0"));
  EXPECT_TRUE(fLogs.has("5wi", "initiate LimitedAccess mode registration"));
  EXPECT_TRUE(fLogs.has("5wi", "No WiFi support in country of origination"));
}

TEST_F(SDRegistrationPolicyTest, DisabledWithAllowedAlreadyClearDoesNothingMoreAndFlushDropsPackets) {
  registerFor(kServiceVoice);
  // Reason 3 normally clears Allowed and brings IMS down as part of that change. With the bit
  // already clear there is no change, so resetState, deactivatePDN and the baseband line are
  // missing below.
  fPolicy.setBit(kRegMaskAllowed, false);
  fActions.take();
  fPolicy.handleRegistrationTerminated({3, -1, false, true});
  // The flush comes before the usual steps of a termination.
  EXPECT_THAT(fActions.take(), ElementsAre("dropIMSPackets", "delay 0", "publish 0 0 0"));
  EXPECT_TRUE(fLogs.has("5wi", "handleRegistrationTerminated: Reason - Disabled, retryAfter = -1, networkAware = 0, "
                               "flushPackets = 1"));
}

TEST_F(SDRegistrationPolicyTest, ShutdownWhileRegisteredWaitsForTheTermination) {
  registerFor(kServiceVoice);
  fPolicy.setSubscriptionChangeWaiting(true);
  fPolicy.initiateImsBringDown(false, true);
  // The hold is taken before the de-registration is sent, so the shutdown cannot finish in
  // between. Clients are told "not registered" now, without waiting for the daemon.
  EXPECT_THAT(fActions.take(), ElementsAre("hold", "publish 0 0 0", "deregister"));
  EXPECT_TRUE(fLogs.has("5wi", "Holding off ShutDown for deregistration"));
  EXPECT_TRUE(fPolicy.shutdownHeld());
  // A further request waits for the one in flight; the mask going up does nothing meanwhile.
  fPolicy.initiateImsBringDown(false, true);
  fPolicy.onRegMaskUp();
  EXPECT_THAT(fActions.take(), IsEmpty());

  fPolicy.handleRegistrationTerminated({0, -1, false, false});
  // No second "publish 0 0 0", since that went out with the bring-down. The subscription change
  // comes last, after the client is reset and the PDN is down.
  EXPECT_THAT(fActions.take(), ElementsAre("delay 0", "baseband 14 0", "release", "delay 0", "resetState", "deactivatePDN",
                                           "ProceedWithSubscriptionChange"));
  EXPECT_TRUE(fLogs.has("5wi", "Letting ShutDown continue"));
  EXPECT_FALSE(fPolicy.shutdownHeld());
  EXPECT_FALSE(fPolicy.deregistrationInProgress());
}

TEST_F(SDRegistrationPolicyTest, BringDownNotRegisteredCompletesAtOnceAndAnnouncesAWaitingFeatureChange) {
  fPolicy.setFeatureChangeWaiting(true);
  fPolicy.initiateImsBringDown(false, true);
  // With nothing registered there is no hold and no deregister. DataContext is clear as well, so
  // there is no PDN to take down and only the waiting announcement remains.
  EXPECT_THAT(fActions.take(), ElementsAre("ImsFeatureChanged 0 0"));
  EXPECT_FALSE(fPolicy.shutdownHeld());
  fPolicy.setBit(kRegMaskDataContext, true);
  fActions.take();
  fPolicy.initiateImsBringDown(false, true);
  // The announcement was used up by the first call and is not repeated; DataContext now calls for
  // the PDN to go down.
  EXPECT_THAT(fActions.take(), ElementsAre("deactivatePDN"));
}

TEST_F(SDRegistrationPolicyTest, ClientResetOnlyWhenARequestWasSent) {
  fPolicy.resetClient();
  EXPECT_TRUE(fLogs.has("5wi", "client already reset"));
  EXPECT_THAT(fActions.take(), IsEmpty());

  fPolicy.setImsPref(kServiceVoice, false);
  setAll(true);
  fPolicy.onRegMaskUp();
  // Without the Daemon bit no reset goes to the daemon.
  fPolicy.setBit(kRegMaskDaemon, false);
  fActions.take();
  fPolicy.onRegMaskDown();
  // The delay is still switched off and the baseband informed, but the resetState line seen in
  // other bring-downs is missing. The mode is -1 because this test sets none.
  EXPECT_THAT(fActions.take(), ElementsAre("delay 0", "baseband -1 0"));
  EXPECT_TRUE(fLogs.has("5wi", "Resetting client"));
  EXPECT_TRUE(fLogs.has("5wi", "Reset call based pending proxy update flag since updated proxy list will be used in an "
                               "initial register after reset"));
  EXPECT_FALSE(fPolicy.attempted().fRegistered);
}

TEST_F(SDRegistrationPolicyTest, BasebandStatusIsSkippedOnIWLanAndWhileDisabled) {
  fPolicy.updateBasebandStatus(kLTE, 1);
  fPolicy.setOnIWLan(true);
  fPolicy.updateBasebandStatus(kLTE, 1);
  // Taken off iWLAN again so that the third call is stopped by the disabled updates alone. Of
  // three identical calls, just the first gets through.
  fPolicy.setOnIWLan(false);
  fPolicy.setBasebandUpdatesEnabled(false);
  fPolicy.updateBasebandStatus(kLTE, 1);
  EXPECT_THAT(fActions.take(), ElementsAre("baseband 14 1"));
  EXPECT_TRUE(fLogs.has("5wi", "iWLAN mode. No baseband status update required"));
  EXPECT_TRUE(fLogs.has("5wi", "Informing baseband of status - DataMode:kLTE, Services: Voice"));
}

TEST_F(SDRegistrationPolicyTest, PreferenceSetsPrefAndZeroClearsItUnlessKept) {
  fPolicy.setImsPref(3, false);
  EXPECT_TRUE(fPolicy.hasBit(kRegMaskPref));
  // The second argument keeps Pref set although no service is wanted; the same zero without it
  // clears the bit.
  fPolicy.setImsPref(0, true);
  EXPECT_TRUE(fPolicy.hasBit(kRegMaskPref));
  fPolicy.setImsPref(0, false);
  EXPECT_FALSE(fPolicy.hasBit(kRegMaskPref));
}

TEST_F(SDRegistrationPolicyTest, FeatureStateOverItsInputs) {
  using In = SDRegistrationPolicy::FeatureInputs;
  struct Case {
    // In order: VoLTE user preference, VoLTE network support, VoWiFi support, disabled country,
    // SMS over IMS, helper present.
    In in;
    bool on;
    // The cellular mask, then the Wi-Fi mask; left empty where the feature stays off.
    std::string announced;
  };
  const std::vector<Case> cases = {
      {{true, true, false, false, false, true}, true, "ImsFeatureChanged 3 0"},    // VoLTE
      {{true, false, false, false, false, true}, false, ""},                       // no network support
      {{false, false, false, false, true, true}, true, "ImsFeatureChanged 2 0"},   // SMS over IMS alone
      {{false, false, true, false, false, true}, true, "ImsFeatureChanged 0 3"},   // VoWiFi
      {{false, false, true, true, false, true}, false, ""},                        // VoWiFi, disabled country
      {{true, true, true, false, false, false}, false, ""},                        // no helper
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    RecordingActions actions;
    // Without a client, turning the feature on has to ask for one, which shows as createClient.
    actions.fClient = false;
    SDRegistrationPolicy policy{actions};
    policy.applyFeatureState(c.in);
    EXPECT_EQ(policy.imsFeatureOn(), c.on);
    EXPECT_EQ(policy.hasBit(kRegMaskEnabled), c.on);
    const auto done = actions.take();
    if (c.on) {
      // The client made, Enabled set, the service masks reset, announced and switched.
      EXPECT_NE(std::find(done.begin(), done.end(), "createClient"), done.end());
      EXPECT_NE(std::find(done.begin(), done.end(), "resetServiceMasks"), done.end());
      EXPECT_NE(std::find(done.begin(), done.end(), c.announced), done.end());
      // The switch is reported last, after the masks are announced. Its second number is VoLTE
      // alone, so SMS over IMS gives "switched 1 0".
      EXPECT_EQ(done.back(), "switched 1 " + std::to_string(c.in.fVoLTEUserPref && c.in.fVoLTENetworkSupport));
    } else {
      // Off from the start is no switch: nothing but a first announcement of the masks.
      EXPECT_EQ(std::count(done.begin(), done.end(), "createClient"), 0);
    }
  }
  EXPECT_TRUE(fLogs.has("5wi", "IMS Feature: ON, VoLTE User pref: 1, VoLTE Network support: 1, VoWiFi Feature support: "
                               "0, VoWiFi Supported in country of origination: 1, SMS: 0"));
  EXPECT_TRUE(fLogs.has("5wi", "IMS Feature is turned ON"));
  EXPECT_TRUE(fLogs.has("5wi", "VoLTE feature is turned ON"));
}

TEST_F(SDRegistrationPolicyTest, FeatureAlreadyOnReappliesWithoutASwitch) {
  const SDRegistrationPolicy::FeatureInputs voLTE{true, true, false, false, false, true};
  fPolicy.applyFeatureState(voLTE);
  fActions.take();
  fPolicy.applyFeatureState(voLTE);
  EXPECT_THAT(fActions.take(), IsEmpty());
  EXPECT_TRUE(fLogs.has("5wi", "IMS Feature is already ON"));
  // Wi-Fi added while on cellular: announced at once, no bring-down.
  fPolicy.applyFeatureState({true, true, true, false, false, true});
  // Only the Wi-Fi mask moves, 0 to 3, while the cellular one in use stays 3, so an existing
  // registration has no reason to go.
  EXPECT_THAT(fActions.take(), ElementsAre("ImsFeatureChanged 3 3"));
}

TEST_F(SDRegistrationPolicyTest, FeatureOffWhileRegisteredDeregistersFirstAndAnnouncesAfterTheTermination) {
  fPolicy.applyFeatureState({true, true, false, false, false, true});
  registerFor(kServiceVoice);
  fPolicy.applyFeatureState({false, true, false, false, false, true});
  const auto off = fActions.take();
  // The zero masks are held back while the registration is still being taken down, though Enabled
  // is cleared and the switch reported at once.
  EXPECT_EQ(std::count(off.begin(), off.end(), "ImsFeatureChanged 0 0"), 0);
  EXPECT_NE(std::find(off.begin(), off.end(), "deregister"), off.end());
  EXPECT_EQ(off.back(), "switched 0 0");
  EXPECT_FALSE(fPolicy.hasBit(kRegMaskEnabled));
  EXPECT_TRUE(fLogs.has("5wi", "IMS Feature is turned OFF"));

  fPolicy.handleRegistrationTerminated({0, -1, false, false});
  const auto after = fActions.take();
  EXPECT_EQ(std::count(after.begin(), after.end(), "ImsFeatureChanged 0 0"), 1);
  EXPECT_FALSE(fPolicy.featureChangeWaiting());
}

TEST_F(SDRegistrationPolicyTest, TheMaskInUseChangingWhileOnBringsImsDownFirst) {
  fPolicy.applyFeatureState({true, true, false, false, false, true});
  registerFor(kServiceVoice | kServiceSms);
  // VoLTE off but SMS over IMS on: still on, the cellular mask 3 -> 2.
  fPolicy.applyFeatureState({false, true, false, false, true, true});
  const auto done = fActions.take();
  EXPECT_EQ(done.front(), "VoLTE 0");
  EXPECT_NE(std::find(done.begin(), done.end(), "resetServiceMasks"), done.end());
  EXPECT_NE(std::find(done.begin(), done.end(), "deregister"), done.end());
  EXPECT_EQ(std::count(done.begin(), done.end(), "ImsFeatureChanged 2 0"), 0);
  // Pref is one of the bits registering requires, so nothing registers again until a new
  // preference arrives.
  EXPECT_FALSE(fPolicy.hasBit(kRegMaskPref));
  fPolicy.handleRegistrationTerminated({0, -1, false, false});
  const auto after = fActions.take();
  EXPECT_EQ(std::count(after.begin(), after.end(), "ImsFeatureChanged 2 0"), 1);
}

TEST_F(SDRegistrationPolicyTest, TransportFromTheHelperIsStoredPublishedAndAChangeReported) {
  // The result says whether the stored type changed. It starts as unknown, so this first call
  // publishes the mode but reports no change.
  EXPECT_FALSE(fPolicy.updateTransportType(kDataContextUnknown));
  EXPECT_THAT(fActions.take(), ElementsAre("mode 0 2"));
  EXPECT_TRUE(fLogs.has("5wi", "In VoLTE mode with unknown transport type"));

  EXPECT_TRUE(fPolicy.updateTransportType(kDataContextBB));
  EXPECT_THAT(fActions.take(), ElementsAre("mode 0 0", "transport 0 0"));
  EXPECT_TRUE(fLogs.has("5wi", "IMS transport type change kDataContextUnknown -> kDataContextBB"));

  fPolicy.setOnIWLan(true);
  EXPECT_TRUE(fPolicy.updateTransportType(kDataContextTech));
  // The mode line is published on each call with a helper; the transport line only when the type
  // differs from the stored one, as the repeated call below shows.
  EXPECT_THAT(fActions.take(), ElementsAre("mode 1 1", "transport 1 1"));
  EXPECT_FALSE(fPolicy.updateTransportType(kDataContextTech));
  EXPECT_THAT(fActions.take(), ElementsAre("mode 1 1"));

  // Without a helper nothing is asked or published and the transport stays.
  EXPECT_FALSE(fPolicy.updateTransportType(std::nullopt));
  EXPECT_THAT(fActions.take(), IsEmpty());
  EXPECT_EQ(fPolicy.transport(), kDataContextTech);
  EXPECT_TRUE(fPolicy.updateTransportType(kDataContextUnknown));
  EXPECT_TRUE(fLogs.has("5wi", "In IWLAN mode with unknown transport type"));
}

}  // namespace
