// The cellular IMS connectivity helper on the manager's queue, with a recording manager, the
// fake radio module's data service, virtual time and the real named events.

#include "ims/IMSConnectivityHelperHv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ims/HelperTestSupport.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using namespace std::chrono_literals;
using imstest::RecordingManager;
using wdtest::FakeRadioModule;

// Bit 17, 131072 in decimal, which is how the mask shows up in the recorded "setConnectionActive
// 131072 ..." strings. The same 17 is the index of the IM connection in the availability lists
// below.
constexpr int kIMS = 0x20000;
const packet::State kActive{2};
const packet::State kInactive{0};

// Fixture for a helper that does its work on fQueue. Tests call it through run(), raise events and
// then drain(), and move virtual time with settle(). What it did is read back from the manager's
// record, the radio's record and the "5wi.hv" log.
class HelperHv : public ::testing::Test {
 protected:
  // The radio, the product configuration and the logging latches outlive a single test, so they
  // are put into a known state before the helper is made. The helper is created but not started: a
  // test first sets the allowed type or availability it wants, then calls start().
  void SetUp() override {
    // The logging settings are applied once per process. Without this reset, the
    // "applyLoggingSettings" expected on the first activation would depend on which tests ran
    // earlier.
    imshelper::testing::resetLoggingLatches();
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    PhoneServicesInterface::bind(fRelay);
    radio().reset();
    radio().data.idByMask = 0;
    radio().data.waitForBringUpComplete = false;
    radio().data.connectionContextType = kDataContextUnknown;
    radio().data.setAvailability({});
    radio().data.clearConnectionFamilies();
    fHelper = IMSConnectivityHelperHv::create(fQueue, &fManager);
  }
  // stop() runs on the queue like the other calls. The drain after the release lets work that is
  // still posted finish while fManager, which the helper knows by plain pointer, is alive and the
  // relay is still bound.
  void TearDown() override {
    run([&] { fHelper->stop(); });
    fHelper.reset();
    imstest::drain(fQueue);
    PhoneServicesInterface::bind(nullptr);
  }
  static FakeRadioModule& radio() { return FakeRadioModule::installed(); }
  // Returns after f has run on the queue, so lambdas may capture locals by reference. Work that f
  // itself posts may still be pending, hence the drain() that often follows.
  template <typename F>
  void run(F&& f) {
    fQueue->sync([&] { f(); });
  }
  // Lets posted work and delivered events run.
  void drain() { imstest::drain(fQueue); }
  // A delta of zero is useful too: it lets a timer with a delay of 0 seconds fire, as the first
  // bring-up attempt needs.
  void settle(dispatch::Nanos delta) { imstest::advanceAndSettle(*fClock, fQueue, delta); }
  std::vector<std::string> calls() { return fManager.fRecord.calls(); }
  size_t called(const std::string& call) { return fManager.fRecord.count(call); }
  // Counts lines that equal the text exactly, since the last fLog->clear(). Use loggedWith() where
  // part of the line varies.
  size_t logged(const std::string& text) {
    auto texts = fLog->textsOf("5wi.hv");
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  size_t loggedWith(const std::string& needle) {
    size_t n = 0;
    for (const auto& t : fLog->textsOf("5wi.hv")) n += t.find(needle) != std::string::npos;
    return n;
  }
  // Started with the IM connection available: connectivity is up.
  void startAvailable() {
    // Eighteen entries are the least that reach index 17, the IM connection. Default-made entries
    // count as available, as the handleConnectivityUp expected below shows.
    std::vector<DataConnectionAvailability> list(18);
    radio().data.setAvailability(list);
    run([&] { fHelper->start(); });
    drain();  // the posted availability read
    // A failed ASSERT leaves this function but not the calling test, which then goes on. The
    // record is cleared afterwards so that tests count calls from a connected starting point.
    ASSERT_EQ(called("handleConnectivityUp"), 1u);
    fManager.fRecord.clear();
  }
  // The family defaults to IPv4, so a test about an IPv6 failure has to pass it. The error has
  // been handled by the time this returns.
  void activateError(ZIVError error, IPFamily family = kIPFamilyIPv4) {
    event::pdpContextActivateError(0, error, kIMS, family);
    drain();
  }
  // mask says which connection the event is about, while each entry of modes carries a mask of its
  // own. The two can differ, as the context state test uses.
  void contextState(packet::State state, std::vector<DataModeConnectionMask> modes, int mask = kIMS) {
    event::pdpDataContextState(0, state, mask, std::move(modes), 3ull);
    drain();
  }

  // Members are built in this order, so the virtual clock is installed before the queue and the
  // helper exist. fManager comes before fHelper and therefore outlives it.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("SystemDeterminationManager");
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
  RecordingManager fManager;
  std::shared_ptr<IMSConnectivityHelperHv> fHelper;
};

// The line is compared whole, so the wording must match the helper's log. For example,
// attemptLine(5, 1) gives "Attempting pdn bring up after 5 seconds. Attempt #1".
std::string attemptLine(uint32_t delay, uint32_t attempt) {
  return "Attempting pdn bring up after " + std::to_string(delay) + " seconds. Attempt #" + std::to_string(attempt);
}

// With -1 as the context id there is nothing to activate, so a fired attempt ends in scheduling
// the next one. The delays climb to 300 seconds and stay there.
TEST_F(HelperHv, WithoutAContextTheBringUpIsRetriedOnTheDelayTable) {
  radio().data.idByMask = -1;
  startAvailable();
  const uint32_t delays[] = {0, 5, 10, 30, 60, 120, 240, 300, 300, 300};
  run([&] { fHelper->activatePDN(); });
  ASSERT_EQ(logged(attemptLine(0, 0)), 1u);
  // An attempt's line is logged when it is scheduled, not when it fires, so the wait is the delay
  // of the attempt before it. For attempt 4 the loop waits delays[3] = 30 seconds and then expects
  // a line announcing 60 seconds.
  for (uint32_t attempt = 1; attempt < 10; ++attempt) {
    const uint32_t wait = delays[attempt - 1];
    // A wait of 0 has no moment one second early to check, and wait - 1 would wrap around in
    // unsigned arithmetic.
    if (wait > 1) {
      settle(std::chrono::seconds(wait - 1));
      EXPECT_EQ(logged(attemptLine(delays[attempt], attempt)), 0u) << "1 s early, attempt " << attempt;
      settle(1s);
    } else {
      settle(std::chrono::seconds(wait));
    }
    ASSERT_EQ(logged(attemptLine(delays[attempt], attempt)), 1u) << attempt;
    // The first two rounds leave the baseband status alone. From attempt 3 on there is one update
    // per round: 1 at attempt 3, 7 at attempt 9.
    EXPECT_EQ(called("updateBasebandStatus"), attempt >= 3 ? attempt - 2 : 0u) << attempt;
  }
  // Attempts 0 to 8 have fired by now. Attempt 9 has been announced but is still waiting its 300
  // seconds, so it adds no reset.
  EXPECT_EQ(called("resetBasebandStatus"), 9u) << "once per activation attempt";
  EXPECT_EQ(loggedWith("setConnectionActive"), 0u);
}

// Two ways to ask for a bring-up while a retry waits: an explicit activatePDN() replaces the
// waiting retry and starts again at attempt 0, whereas an activation error leaves the waiting
// retry in place.
TEST_F(HelperHv, ActivateCancelsAWaitingRetryButAnErrorsRetryDoesNot) {
  radio().data.idByMask = -1;
  startAvailable();
  run([&] { fHelper->activatePDN(); });
  // Fires attempt 0, which finds no context and leaves attempt 1 waiting for 5 seconds. Time stops
  // here, so that retry is still pending for the next activatePDN().
  settle(0s);
  ASSERT_EQ(logged(attemptLine(5, 1)), 1u);
  run([&] { fHelper->activatePDN(); });
  EXPECT_EQ(logged("There is already Pdn bring up request on the queue. cancel it and activate right away."), 1u);
  EXPECT_EQ(logged(attemptLine(0, 0)), 2u) << "an attempt now";
  settle(0s);
  ASSERT_EQ(logged(attemptLine(5, 1)), 2u);
  activateError(kGprsUnspecified);
  EXPECT_EQ(logged("Potential PDN bring up failure. Retry?"), 1u);
  EXPECT_EQ(logged("There is already Pdn bring up request on the queue. Do nothing"), 1u);
  // The lines are (0, 0), (5, 1), (0, 0) and (5, 1). The error added none.
  EXPECT_EQ(loggedWith("Attempting pdn bring up after"), 4u);
}

// The allowed type works as two bits, 1 for IPv4 and 2 for IPv6. With both set, a data service
// that waits for the bring-up to complete is asked for any family at once. Otherwise IPv6 is tried
// first, and IPv4 follows when IPv6 fails.
TEST_F(HelperHv, TheAllowedTypeAndTheBringUpWaitChooseTheFamilies) {
  struct Case {
    int allowed;
    bool wait;
    std::vector<DataProtocolFamily> families;
  };
  for (const Case& c : {Case{3, true, {kDataProtocolFamilyAny}}, Case{1, true, {kDataProtocolFamilyIPv4}},
                        Case{2, true, {kDataProtocolFamilyIPv6}},
                        Case{3, false, {kDataProtocolFamilyIPv6, kDataProtocolFamilyIPv4}}, Case{0, false, {}}}) {
    SCOPED_TRACE(std::to_string(c.allowed) + (c.wait ? " waiting" : " not waiting"));
    // Set before start(), because start() reloads the allowed type from the manager.
    fManager.allowedPdpType = c.allowed;
    radio().data.waitForBringUpComplete = c.wait;
    radio().data.clearConnectionFamilies();
    radio().record.clear();
    fLog->clear();
    run([&] { fHelper->start(); });
    run([&] { fHelper->activatePDN(); });
    settle(0s);
    // Two expected families mark the one-after-the-other case. The IPv6 failure is what triggers
    // the IPv4 request, so without this event just the first family would be recorded.
    if (c.families.size() == 2) activateError(kNetworkFailure, kIPFamilyIPv6);
    EXPECT_EQ(radio().data.connectionFamilies(), c.families);
    if (c.allowed == 0) {
      // With neither bit set the attempt ends in an error line, and nothing reaches the data
      // service.
      EXPECT_EQ(logged("activatePdpContext: Invalid allowed PDP type 0 on Pdp ID = 0"), 1u);
      EXPECT_TRUE(imstest::helperDataCalls(radio()).empty());
    } else if (c.families.size() == 2) {
      EXPECT_EQ(radio().record.count("setConnectionActive 131072 active Activating an Apn for ipv4 since ipv6 failed"), 1u);
      EXPECT_EQ(loggedWith("PdpActivateError: "), 0u) << "no back-off for the IPv6 failure";
      EXPECT_EQ(loggedWith("CreateBackoffTimer"), 0u);
    } else {
      EXPECT_EQ(imstest::helperDataCalls(radio()), std::vector<std::string>{"setConnectionActive 131072 active Activating an Apn"});
    }
    // Stopped so that the next case begins with a fresh start(). After the last case TearDown
    // calls stop() again on a helper already stopped.
    run([&] { fHelper->stop(); });
  }
}

// A "disallowed" error clears that family's bit in the helper's copy of the allowed type, 2 to 0
// and later 3 to 2. The manager's value is read again on a carrier bundle change, on
// resetUnsubscribe() and on start().
TEST_F(HelperHv, DisallowedFamiliesNarrowTheAllowedTypeUntilItIsReloaded) {
  fManager.allowedPdpType = 2;
  fManager.qualified = false;
  startAvailable();
  activateError(kGprsIpv6Disallowed, kIPFamilyIPv6);
  EXPECT_EQ(logged("Remove IPv6 from allowed PDP type. Current allowedPdpType: 0"), 1u);
  // With IPv6 gone from a type of 2 no family is left, so connectivity is reported down.
  EXPECT_EQ(calls(), std::vector<std::string>{"handleConnectivityDown"});

  // Changing the manager's value has no effect by itself. The helper still holds 0 until the
  // bundle event makes it reload, which the "0 -> 3" line proves.
  fManager.allowedPdpType = 3;
  fLog->clear();
  event::keswold_carrier_bundle_setup(kBundleChangeTypeUpdate, {}, BundleTechnologyType{});
  drain();
  EXPECT_EQ(logged("reloadAllowedPdpType_sync: 0 -> 3"), 1u);
  activateError(kGprsIpv4Disallowed, kIPFamilyIPv4);
  EXPECT_EQ(logged("Remove IPv4 from allowed PDP type. Current allowedPdpType: 2"), 1u);

  fLog->clear();
  // Ten events go out, five types through two signals, and three reloads are expected. Listening
  // to the second signal as well would double that to six.
  for (BundleChangeType type : {kBundleChangeTypeNoChange, kBundleChangeTypeUpdate, kBundleChangeTypeCarrierChange,
                                kBundleChangeTypeInitialSetUp, kBundleChangeTypeOverrideSwitch}) {
    event::keswold_carrier_bundle_setup(type, {}, BundleTechnologyType{});
    event::carrier_bundle_setup(type, {}, BundleTechnologyType{});  // not the wearable's event
  }
  drain();
  EXPECT_EQ(loggedWith("reloadAllowedPdpType_sync: "), 3u) << "update, carrier change and initial set-up";

  fLog->clear();
  radio().record.clear();
  // The result is false here, yet the allowed type is reloaded all the same. It reads "3 -> 3"
  // because the bundle events above had already brought back the IPv4 bit that the error removed.
  run([&] { EXPECT_FALSE(fHelper->resetUnsubscribe()); });
  EXPECT_EQ(imstest::helperDataCalls(radio()), std::vector<std::string>{"resetUnsubscribe"});
  EXPECT_EQ(logged("reloadAllowedPdpType_sync: 3 -> 3"), 1u);
  run([&] { fHelper->start(); });
  // The count is 2 because the log was not cleared after resetUnsubscribe(): one line is from that
  // call, one from start().
  EXPECT_EQ(logged("reloadAllowedPdpType_sync: 3 -> 3"), 2u);
}

TEST_F(HelperHv, TheCarrierBundleEventOfAPhoneIsTheCarriersOwn) {
  getProductConfiguration().configureForDevice(39, "", "");
  run([&] { fHelper->start(); });
  // start() logs a reload of its own, which must not be counted with the events'.
  fLog->clear();
  event::keswold_carrier_bundle_setup(kBundleChangeTypeUpdate, {}, BundleTechnologyType{});
  event::carrier_bundle_setup(kBundleChangeTypeUpdate, {}, BundleTechnologyType{});
  drain();
  EXPECT_EQ(loggedWith("reloadAllowedPdpType_sync: "), 1u);
  // Put back before TearDown, so that stop() runs under the wearable configuration that SetUp
  // chose.
  getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
}

// Covers the back-off in three stages: no settings, so 0 for these errors; then the T3402 value or
// the separate RA value, depending on the error; then a changed T3402 value followed through to
// its expiry in virtual time. Values are in milliseconds.
TEST_F(HelperHv, NetworkRejectsHoldConnectivityDownForTheirBackOff) {
  const ZIVError t3402Class[] = {kNetworkFailure,          kSemanticallyIncorrectMessage, kResourcesUnavailable,
                                 kOperatorDeterminedBarring, kGprsMissingorUnknownAPN,    kGprsServiceOptionNotSupported,
                                 kGprsPdpAuthenticationFailure, kGprsUnspecified,       kGprsGgsnReject,
                                 kGprsPdpConnDoesNotExist, kGprsOptionTempOOO,            kGprsEsmProcTimeOut};
  fManager.qualified = false;
  radio().data.waitForBringUpComplete = true;
  startAvailable();
  // Raises the error and reads the back-off from the log line that starts with the error's name.
  // The log is cleared first so that an earlier line for the same error can't be picked up.
  auto backoffOf = [&](ZIVError error) {
    fLog->clear();
    activateError(error);
    const std::string prefix = std::string("PdpActivateError: ") + ZIVErrorString(error) + " requires backoff timer = ";
    for (const auto& t : fLog->textsOf("5wi.hv")) {
      if (t.rfind(prefix, 0) == 0) return std::stoul(t.substr(prefix.size()));
    }
    // Stands for "no such line". It has to differ from 0, which is a valid answer in the checks
    // below.
    return 99999999ul;
  };
  for (ZIVError error : t3402Class) EXPECT_EQ(backoffOf(error), 0u) << ZIVErrorString(error);
  EXPECT_EQ(backoffOf(kGprsPrefixUnavailable), 0u);
  EXPECT_EQ(calls(), std::vector<std::string>{}) << "no back-off ran";

  // From here on the errors in the list use the T3402 value, 720000 ms or 12 minutes until an
  // event changes it.
  fRelay->setIMSConfigValue({"Signaling", "UseT3402ForPdpBackoff"}, kTsBooleanTrue);
  // The RA value applies to kGprsPrefixUnavailable, which gets 45000 and not 720000. adopt() takes
  // over the reference that the Create call returned.
  auto ra = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt32(45000));
  fRelay->setIMSConfigValue({"Signaling", "PdpBackOffTimerforRA"}, ra.get());
  for (ZIVError error : t3402Class) {
    EXPECT_EQ(backoffOf(error), 720000u) << ZIVErrorString(error);
    // Ends the back-off just started, so that the next error is measured with none running.
    run([&] { fHelper->clearBackoffTimer(); });
  }
  EXPECT_EQ(backoffOf(kGprsPrefixUnavailable), 45000u);
  run([&] { fHelper->clearBackoffTimer(); });
  // These two errors keep a back-off of 0 even with both settings in place.
  EXPECT_EQ(backoffOf(kGprsIpv6Disallowed), 0u);
  EXPECT_EQ(backoffOf(kCongestion), 0u);

  event::T3402TimerChanged(60000u);
  drain();
  EXPECT_EQ(logged("Changed T3402 timer value from 720000 to 60000"), 1u);
  // The loops above left calls from their own back-offs in the record. The order checked below
  // must hold this last back-off alone.
  fManager.fRecord.clear();
  EXPECT_EQ(backoffOf(kNetworkFailure), 60000u);
  EXPECT_EQ(calls(), std::vector<std::string>{"handleConnectivityDown"});
  // 60000 ms is 60 seconds: nothing has expired at 59, and one more second ends the back-off and
  // brings connectivity up again.
  settle(59s);
  EXPECT_EQ(logged("PdpBringUpBackOffTimer expired"), 0u);
  settle(1s);
  EXPECT_EQ(logged("PdpBringUpBackOffTimer expired"), 1u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityDown", "handleConnectivityUp", "OnRegMaskUp"}));
}

// The IM connection is entry 17 of the list. A list too short to hold it is logged and changes
// nothing, a code of 0 means available, and a negative code means not available.
TEST_F(HelperHv, AvailabilityOfTheIMConnection) {
  run([&] { fHelper->start(); });
  drain();
  fManager.fRecord.clear();
  // Seventeen entries end at index 16, one short of the IM connection.
  event::connectionAvailability(true, std::vector<DataConnectionAvailability>(17));
  drain();
  const auto lines = fLog->linesOf("5wi.hv");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const wdtest::LogLine& l) {
    return l.level == 80 &&
           l.text == "handleConnectionAvailability: Connection vector doesn't contain information for IM data connection";
  }));
  EXPECT_TRUE(calls().empty());

  std::vector<DataConnectionAvailability> list(18);
  list[17].fCode = 5;
  list[16].fCode = 0;
  list[17].fCode = 0;
  event::connectionAvailability(false, list);
  drain();
  EXPECT_EQ(logged("setConnectionAvailable 1"), 1u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityUp", "OnRegMaskUp", "notifyServicesOfRegistrationState"}));
  fManager.fRecord.clear();
  // The same list again must not repeat the calls. The record was cleared just before, so the one
  // pair expected below comes from the -3 event.
  event::connectionAvailability(true, list);  // no change
  list[17].fCode = -3;
  event::connectionAvailability(true, list);
  drain();
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityDown", "checkAndSwitchToCSCallMode"}));
}

// Follows one context from active through a change of technology to inactive. Events whose mask
// lacks the IMS bit are dropped after a log line.
TEST_F(HelperHv, ContextStatesReachTheManager) {
  run([&] { fHelper->start(); });
  drain();
  fManager.fRecord.clear();
  fLog->clear();
  contextState(kActive, {{kLTEiTech, 1}}, 1);
  EXPECT_EQ(fLog->textsOf("5wi.hv"), std::vector<std::string>{"handleDataContextStatusChanged_sync:Type mask is not for IMS"});
  EXPECT_TRUE(calls().empty());

  // The mode is taken from the entry whose own mask holds kIMS, here kLTEiTech, which gives
  // "true". The kLTE entry belongs to mask 1 and is passed over.
  contextState(kActive, {{kLTE, 1}, {kLTEiTech, kIMS}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"setImsPref 3", "applyLoggingSettings", "handleImsPdpActive true",
                                               "getDefaultLoggingState"}));
  fManager.fRecord.clear();
  // Active again with a different technology is reported as a handover, not as a second
  // activation.
  contextState(kActive, {{kLTE, kIMS}});
  EXPECT_EQ(logged("handleDataContextStatusChanged_sync: Going from kActive to kActive"), 1u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"setImsPref 3", "handleHandover false 14"}));
  fManager.fRecord.clear();
  contextState(kInactive, {});
  EXPECT_EQ(logged("Pdp became inactive"), 1u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleImsPdpInactive", "getDefaultLoggingState"}));

  // Another helper of the same kind in the process does not apply the settings again.
  RecordingManager other;
  // The latch is shared by the process, so a new helper with its own manager finds the settings
  // already applied. The first helper is still started and gets the same event, which is why the
  // checks look at other's record.
  auto second = IMSConnectivityHelperHv::create(fQueue, &other);
  run([&] { second->start(); });
  contextState(kActive, {{kLTE, kIMS}});
  EXPECT_EQ(other.fRecord.count("applyLoggingSettings"), 0u);
  // "false" because the IMS entry is now kLTE, in contrast to the kLTEiTech activation above.
  EXPECT_EQ(other.fRecord.count("handleImsPdpActive false"), 1u);
  run([&] { second->stop(); });
}

// Deactivating an inactive context stops at a log line, while an active one leads to one request
// to the data service. The transport type is read from the service at the time of the call and is
// unknown when there is no service.
TEST_F(HelperHv, DeactivationAndTransportFollowTheDataService) {
  run([&] { fHelper->start(); });
  drain();
  run([&] { fHelper->deactivatePDN(); });
  EXPECT_EQ(logged("Pdp is already inactive"), 1u);
  contextState(kActive, {{kLTE, kIMS}});
  // Removes what start() and the activation recorded, so that the deactivation request stands
  // alone in the comparison.
  radio().record.clear();
  radio().data.clearConnectionFamilies();
  run([&] { fHelper->deactivatePDN(); });
  EXPECT_EQ(imstest::helperDataCalls(radio()), std::vector<std::string>{"setConnectionActive 131072 inactive Deactivating an Apn"});
  EXPECT_EQ(radio().data.connectionFamilies(), std::vector<DataProtocolFamily>{kDataProtocolFamilyAny});

  radio().data.connectionContextType = kDataContextTech;
  run([&] { EXPECT_EQ(fHelper->getTransportType(), kDataContextTech); });
  radio().withDataService = false;
  run([&] { EXPECT_EQ(fHelper->getTransportType(), kDataContextUnknown); });
  EXPECT_EQ(logged("No DataService interface. Unable to query transport type for IMS connection type"), 1u);
  run([&] { EXPECT_EQ(fHelper->getNetworkInterfaceName(), ""); });
  // The fake radio is shared, so its data service is given back before TearDown stops the helper.
  radio().withDataService = true;
}

}  // namespace
