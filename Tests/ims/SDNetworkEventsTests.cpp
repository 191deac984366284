// The IMS registration manager's handlers of the registered network, proxy lists, the IMS PDN's
// moves, the helpers' service preference, Wi-Fi, the country of origination, its metrics and the
// state dump: a private manager against the fake IMS daemon (a separate process on a real
// connection), the in-process REST and request servers, the fake radio module, recording
// connectivity helpers, the relay stand-in for the IMS configuration, the real location-based
// country determination and the real named events. The timer cases run on virtual time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SmsEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/Handlers/RegistrationHandlers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/FakeSipvale.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/ims/HelperTestSupport.h"
#include "Tests/ims/ImsTestSupport.h"
#include "Tests/ims/ManagerDaemonFixture.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using namespace std::chrono_literals;
using wdtest::FakeRadioModule;

constexpr int kImsMask = 1 << kDataConnectionIM;

std::shared_ptr<HvLocationBasedCountryDetermination> country() {
  return hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
}

// The determination's answer, as the mobile helper's request would set it.
void answerCountry(const std::string& code) {
  country()->setCivicInfo(code, "", "", "");
  country()->getCountryCode();  // its queue has run the answer
}

// The manager's parts with the relay's IMS configuration (XCAP on, so a client is made), the
// country determination answering only when told, the Wi-Fi helper on iWLAN and both helpers'
// back-off timers cleared and recorded.
class Parts : public imstest::ManagerParts {
 public:
  Parts() {
    fRelay->setIMSConfigValue({"XCAP", "supported"}, kTsBooleanTrue);
    country()->setRequestCivicInfoAnswerForTesting(false);
    answerCountry("");
    spy(event::TransportModeChanged, "TransportModeChanged");
    wifi->transport = kDataContextTech;
    for (const auto& helper : {cellular, wifi}) {
      helper->backoffCleared = true;
      helper->recordsBackoff = true;
    }
  }
  ~Parts() {
    destroy();  // the manager goes before the determination answers as it normally does
    country()->setRequestCivicInfoAnswerForTesting(std::nullopt);
  }
  // Every condition the rest of the daemon gives, on LTE with `helper`; the service preference
  // and the IMS PDN come through the helpers' own paths.
  void conditions(SystemDeterminationManager::ConnectivityHelperType helper) {
    useHelper(helper);
    m().setDataModeForTesting(kLTE);
    for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) {
      const auto b = static_cast<SDRegMaskBit>(bit);
      if (b != kRegMaskDataContext && b != kRegMaskPref) m().setRegMaskBitForTesting(b, true);
    }
  }
};

using imstest::CoreCapabilities;
using imstest::PropertyWatch;

// The steps shared by both fixtures: the client connected to the fake daemon, and registration.
template <typename Base>
class WithDaemon : public Base {
 protected:
  // The fake daemon starts under the test's root, once that is made.
  void connect() {
    fSipvale = std::make_unique<wdtest::FakeSipvale>();
    ASSERT_TRUE(sipvale().ready());
    parts().make();
    ASSERT_TRUE(sipvale().nextRequest("kRegistration"));
    ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":1})"));
    ASSERT_TRUE(parts().fired.waitFor("clientReady"));
    ASSERT_TRUE(sipvale().await("kSetTTYMode"));
  }
  // Voice wanted, then the IMS PDN up on cellular: registered for Voice.
  void registerOnCellular() {
    parts().conditions(SystemDeterminationManager::HelperHv);
    parts().onQueue([&] { parts().m().handleImsPref(kServiceVoice, false); });
    ASSERT_TRUE(parts().cellular->record.waitFor("cellular activatePDN"));
    parts().onQueue([&] { parts().m().handleImsPdpActive(false); });
    ASSERT_TRUE(sipvale().nextRequest("kRegSendInfo"));
    ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
    ASSERT_TRUE(parts().fired.waitFor("registrationStateChanged 1 1 0"));
  }
  // The same over iWLAN, once the country of origination came.
  void registerOnIWLan(const std::string& code) {
    parts().conditions(SystemDeterminationManager::HelperWifi);
    parts().onQueue([&] { parts().m().handleImsPref(kServiceVoice, false); });
    ASSERT_TRUE(parts().wifi->record.waitFor("wifi activatePDN"));
    parts().onQueue([&] { parts().m().handleImsPdpActive(true); });
    answerCountry(code);
    ASSERT_TRUE(sipvale().nextRequest("kRegSendInfo"));
    ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
    ASSERT_TRUE(parts().fired.waitFor("registrationStateChanged 1 1 1"));
  }
  virtual Parts& parts() = 0;
  wdtest::FakeSipvale& sipvale() { return *fSipvale; }
  std::unique_ptr<wdtest::FakeSipvale> fSipvale;
};

class NetworkTest : public WithDaemon<imstest::ManagerDaemonTest<Parts>> {
 protected:
  Parts& parts() override { return *fParts; }
  void proxies(const std::vector<std::string>& list, int mask = kImsMask, DataContextType type = kDataContextBB) {
    event::proxyUpdate(makeProxyDictionary(list), mask, type);
    fParts->onQueue([] {});
  }
};

// ---- The registered network.

TEST_F(NetworkTest, EveryChangeItemIsLoggedAndCellChangesSendOneAccessNetworkUpdate) {
  connect();
  RegisteredNetworkInfo info;
  info.fRadioAccessTechnology = kRatGSM;
  info.fDataMode = kEDGE;
  GsmCell gsm;
  gsm.fMcc = MCC("310");
  gsm.fMnc = MNC("410");
  gsm.fAreaCode = 0x1a2b;
  gsm.fCellId = 0x00cd;
  info.fGsmCell = gsm;
  event::registeredNetworkInfo(NetworkInstance::kOne, {kGsmCellChanged, kLteCellChanged}, info);
  ASSERT_TRUE(waitLine(std::string("handleRegisteredNetworkInfo_sync: Change Item : ") + asString(kLteCellChanged)));
  EXPECT_EQ(count(std::string("handleRegisteredNetworkInfo_sync: Change Item : ") + asString(kGsmCellChanged)), 1u);
  EXPECT_EQ(count("handleRegisteredNetworkInfo_sync: RegisteredNetworkInfo = " + asString(info)), 1u);
  vemo::dict update = sipvale().nextRequest("kRegUpdateNetworkInfo");
  ASSERT_TRUE(update);

  // A 1x cell alone is none; the next update comes from the UMTS cell after it.
  event::registeredNetworkInfo(NetworkInstance::kOne, {k1xCellChanged}, info);
  event::registeredNetworkInfo(NetworkInstance::kOne, {kUmtsCellChanged}, info);
  ASSERT_TRUE(waitLine(std::string("handleRegisteredNetworkInfo_sync: Change Item : ") + asString(kUmtsCellChanged)));
  ASSERT_TRUE(sipvale().nextRequest("kRegUpdateNetworkInfo"));
  // One update for the GSM and LTE cells together, none for the 1x cell, one for the UMTS cell.
  const auto all = lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.rfind("sendAccessNetworkInfoUpdate_sync: info = ", 0) == 0; }),
            2);
  // The data mode of the record is the manager's from now on.
  fParts->onQueue([&] { EXPECT_EQ(fParts->policy().currentDataMode(), kEDGE); });
}

TEST_F(NetworkTest, ARatChangeDuringAnImsCallIsAKindZeroMetric) {
  namespace km = kmd::metrics;
  // Without a metrics connection nothing is submitted.
  connect();
  event::active();
  RegisteredNetworkInfo info;
  info.fRadioAccessTechnology = kRatUTRAN;
  event::registeredNetworkInfo(NetworkInstance::kOne, {kRatChanged}, info);
  ASSERT_TRUE(waitLine("Kmd submit RAT change during IMS Call"));
  EXPECT_TRUE(waitLine("Sending getServerConnection failed "));
  EXPECT_EQ(count(std::string("handleRatChanged_sync: RAT:") + asString(kRatUTRAN)), 1u);

  km::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
  kmd::LocalService::shared()->drain();
  const size_t before = metrictest::recordsOf(SystemDeterminationManager::kNotificationSmsMetricId).size();
  info.fRadioAccessTechnology = kRatLTE;
  event::registeredNetworkInfo(NetworkInstance::kOne, {kRatChanged}, info);
  ASSERT_TRUE(waitLine("Kmd_NotificationSms submission "));
  kmd::LocalService::shared()->drain();
  auto records = metrictest::recordsOf(SystemDeterminationManager::kNotificationSmsMetricId);
  ASSERT_EQ(records.size(), before + 1);
  const auto m = metrictest::decode<km::SoundUMB_REGUPDATE>(records.back());
  EXPECT_EQ(m.kind(), 0u);
  EXPECT_EQ(m.rat(), kRatLTE);
  EXPECT_FALSE(m.has_delivered());

  // A CS call is no IMS call.
  event::call::start(callList::CS, PhoneNumberType::Normal);
  info.fRadioAccessTechnology = kRatGSM;
  event::registeredNetworkInfo(NetworkInstance::kOne, {kRatChanged}, info);
  ASSERT_TRUE(waitLine(std::string("handleRatChanged_sync: RAT:") + asString(kRatGSM)));
  EXPECT_EQ(count("Kmd submit RAT change during IMS Call"), 2u);
}

// ---- Proxies.

TEST_F(NetworkTest, AProxyListForAnotherConnectionOrUnchangedDoesNothing) {
  connect();
  registerOnCellular();
  proxies({"10.0.0.1"}, 1 << kDataConnectionInternet);
  EXPECT_EQ(count("Count of Proxy address list = 1"), 0u);
  proxies({"10.0.0.1"});
  ASSERT_TRUE(waitLine("Handle proxy update"));
  EXPECT_EQ(count("Proxy = 10.0.0.1"), 1u);
  ASSERT_TRUE(sipvale().nextRequest("kRegSendInfo"));
  proxies({"10.0.0.1"});
  EXPECT_TRUE(waitLine("Got a Proxy update but list didn't change. No action needed"));
  EXPECT_EQ(count("Handle proxy update"), 1u);
}

TEST_F(NetworkTest, AProxyListDuringACallWaitsForItsEndThenRegistersAgain) {
  connect();
  registerOnCellular();
  event::active();
  proxies({"10.0.0.1", "10.0.0.2"});
  ASSERT_TRUE(waitLine("Deferring Proxy update due to an active call"));
  EXPECT_EQ(count("Handle proxy update"), 0u);
  EXPECT_EQ(count("Count of Proxy address list = 2"), 1u);
  // Another list during the same call is held back too.
  proxies({"10.0.0.3"});
  EXPECT_EQ(count("Handle proxy update"), 0u);

  event::inactive();
  ASSERT_TRUE(waitLine("Handle proxy update"));
  // Proxy down (the client reset at the daemon), then up: a fresh registration.
  ASSERT_TRUE(sipvale().nextRequest("kResetState"));
  ASSERT_TRUE(sipvale().nextRequest("kRegSendInfo"));
  const auto all = lines();
  const size_t handle = position(all, "Handle proxy update");
  const size_t down = position(all, "RegMasks[Proxy]: ", handle);
  const size_t up = position(all, "RegMasks[Proxy]: ", down + 1);
  EXPECT_LT(position(all, "OnRegMaskDown", down), up);
  EXPECT_LT(up, all.size());
  fParts->onQueue([&] {
    EXPECT_TRUE(fParts->policy().hasBit(kRegMaskProxy));
    EXPECT_FALSE(fParts->policy().proxyDeferredByCall());
  });
}

TEST_F(NetworkTest, AProxyListOfTheOtherContextWaitsForTheHandover) {
  connect();
  registerOnCellular();
  proxies({"10.0.0.1"}, kImsMask, kDataContextTech);
  ASSERT_TRUE(waitLine("Deferring Proxy update due to context mismatch"));
  EXPECT_EQ(count("Handle proxy update"), 0u);
  // The handover to iWLAN removes the mismatch: the country is asked again and the list applied.
  fParts->cellular->transport = kDataContextTech;
  fParts->onQueue([&] { fParts->m().handleHandover(true, kLTE); });
  ASSERT_TRUE(waitLine("Handle proxy update"));
  EXPECT_EQ(count("Requesting Country Of Origination"), 1u);
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().proxyDeferredByContext()); });
}

TEST_F(NetworkTest, AClientResetDropsBothDeferrals) {
  connect();
  registerOnCellular();
  event::active();
  proxies({"10.0.0.1"}, kImsMask, kDataContextTech);
  ASSERT_TRUE(waitLine("Deferring Proxy update due to context mismatch"));
  fParts->onQueue([&] {
    EXPECT_TRUE(fParts->policy().proxyDeferredByCall());
    fParts->policy().resetClient();
    EXPECT_FALSE(fParts->policy().proxyDeferredByCall());
    EXPECT_FALSE(fParts->policy().proxyDeferredByContext());
  });
  event::inactive();
  ASSERT_TRUE(waitLine("UE is not on a voice call"));
  EXPECT_EQ(count("Handle proxy update"), 0u);
}

// ---- The IMS PDN's moves.

TEST_F(NetworkTest, AHandoverToIWLanIsAnnouncedAndAsksForTheCountry) {
  connect();
  registerOnCellular();
  PropertyWatch state(rest::paths::kImsRegistrationState);
  fParts->cellular->transport = kDataContextTech;
  fParts->onQueue([&] { fParts->m().handleHandover(true, kLTE); });
  EXPECT_TRUE(waitLine("handleHandover: Pdp is now active on iWLAN"));
  EXPECT_TRUE(fParts->fired.waitFor("TransportModeChanged 1"));
  EXPECT_TRUE(state.waitFor(rest::to_vemo(rest::IMSRegistrationRestState{true, 1, true})));
  EXPECT_TRUE(waitLine("Requesting Country Of Origination"));
  EXPECT_TRUE(waitLine("requestCountryOfOrigination: fCountrySetFlag set from 0 to 0"));
  bool registered = false, onIWLan = false;
  uint64_t services = 0;
  uint32_t transport = 0;
  fParts->m().isAPRegistered(registered, services, onIWLan, transport, false);
  EXPECT_TRUE(onIWLan);
  EXPECT_EQ(transport, kDataContextTech);

  // Already there: only the transport is read again.
  fParts->onQueue([&] { fParts->m().handleHandover(true, kLTE); });
  EXPECT_TRUE(waitLine("handleHandover: Pdp is already active on iWLAN"));
  EXPECT_EQ(fParts->fired.count("TransportModeChanged 1"), 1u);

  // Back to cellular while registered: a re-registration.
  fParts->cellular->transport = kDataContextBB;
  fParts->onQueue([&] { fParts->m().handleHandover(false, kLTE); });
  EXPECT_TRUE(waitLine("handleHandover: Pdp is now active on Cellular"));
  EXPECT_TRUE(sipvale().nextRequest("kRegReRegister"));
  EXPECT_TRUE(fParts->fired.waitFor("TransportModeChanged 0"));
}

TEST_F(NetworkTest, AHandoverToCellularNotRegisteredRegisters) {
  connect();
  fParts->conditions(SystemDeterminationManager::HelperWifi);
  fParts->onQueue([&] { fParts->m().handleImsPref(kServiceVoice, false); });
  fParts->onQueue([&] { fParts->m().handleImsPdpActive(true); });
  EXPECT_TRUE(waitLine("handleImsPdpActive: Pdp is active on iWLAN"));
  EXPECT_EQ(count("kRegSendInfo"), 0u);
  fParts->wifi->transport = kDataContextBB;
  fParts->onQueue([&] { fParts->m().handleHandover(false, kLTE); });
  EXPECT_TRUE(waitLine("handleHandover: Pdp is now active on Cellular"));
  EXPECT_TRUE(sipvale().nextRequest("kRegSendInfo"));
}

TEST_F(NetworkTest, ThePdnOnIWLanDuringACsCallWaitsAndOnCellularEvaluatesAtOnce) {
  connect();
  fParts->conditions(SystemDeterminationManager::HelperWifi);
  event::call::start(callList::CS, PhoneNumberType::Normal);
  fParts->onQueue([&] { fParts->m().handleImsPdpActive(true); });
  EXPECT_TRUE(waitLine("handleImsPdpActive: On a CS call. Don't initiate register"));
  fParts->onQueue([&] {
    EXPECT_FALSE(fParts->policy().hasBit(kRegMaskAllowedWhileOnCSCall));
    EXPECT_TRUE(fParts->policy().hasBit(kRegMaskDataContext));
  });
  EXPECT_EQ(count("Not in iWLAN mode. Country Of Origination not required (2)"), 0u);

  fParts->onQueue([&] { fParts->m().handleImsPdpActive(false); });
  EXPECT_TRUE(waitLine("Not in iWLAN mode. Country Of Origination not required (2)"));
  const auto all = lines();
  const size_t notIWLan = position(all, "Not in iWLAN mode. Country Of Origination not required (2)");
  EXPECT_LT(position(all, "OnRegMaskUp: IMSRegistered[0]", notIWLan), all.size());
}

TEST_F(NetworkTest, ThePdnGoingDownClearsTheCountryAndResetsTheClient) {
  connect();
  registerOnIWLan("DE");
  fParts->onQueue([&] { fParts->m().handleImsPdpInactive(); });
  EXPECT_TRUE(waitLine("handleImsPdpInactive: fCountrySetFlag set from 1 to 0"));
  EXPECT_TRUE(sipvale().nextRequest("kResetState"));
  fParts->onQueue([&] {
    EXPECT_FALSE(fParts->policy().hasBit(kRegMaskDataContext));
    EXPECT_FALSE(fParts->policy().countrySet());
  });
}

TEST_F(NetworkTest, TheHelpersServicePreference) {
  connect();
  fParts->conditions(SystemDeterminationManager::HelperHv);
  fParts->onQueue([&] { fParts->m().handleImsPdpActive(false); });
  event::updateImsPref(3, false);
  EXPECT_TRUE(waitLine("handleImsPref: serviceMask changed from 0 To 3"));
  EXPECT_TRUE(fParts->cellular->record.waitFor("cellular clearBackoffTimer"));
  vemo::dict reg = sipvale().nextRequest("kRegSendInfo");
  ASSERT_TRUE(reg);
  EXPECT_EQ(vemo::dict(reg.get_value("kRegSendInfo")).getInt64("kRegServicesMask"), 3);

  // The same mask from a deactivation changes nothing.
  event::updateImsPref(3, true);
  EXPECT_TRUE(waitLine("handleImsPref: serviceMask from deactivation changed from 3 To 3"));
  EXPECT_EQ(fParts->cellular->record.count("cellular clearBackoffTimer"), 1u);

  // None wanted: IMS is brought down, unforced (a de-registration for the outstanding request).
  event::updateImsPref(0, false);
  EXPECT_TRUE(waitLine("Initiating IMS bring down procedure: Force ? 0"));
  EXPECT_TRUE(sipvale().nextRequest("kRegDeRegister"));
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().hasBit(kRegMaskPref)); });
}

// ---- Wi-Fi and the country of origination.

TEST_F(NetworkTest, WifiAvailabilityAsksForTheCountryOnlyWhenItChanges) {
  connect();
  fParts->m().setVoWiFiSupported(true);
  const std::vector<std::string> names{"en0"};
  event::dataWifiAvailable(true, names);
  event::dataWifiAvailable(true, names);
  EXPECT_TRUE(waitLine("handleWifiAvailable_sync : currently available=0, new value=1"));
  fParts->onQueue([] {});
  EXPECT_EQ(count("handleWifiAvailable_sync : currently available=0, new value=1"), 1u);
  EXPECT_EQ(count("Requesting Country Of Origination"), 1u);
  event::dataWifiAvailable(false, {});
  EXPECT_TRUE(waitLine("handleWifiAvailable_sync : currently available=1, new value=0"));
}

TEST_F(NetworkTest, TheDisabledCountryKeepsWifiCallingOffUntilTheCountryChanges) {
  connect();
  registerOnIWLan("DE");
  fParts->m().setVoWiFiSupported(true);
  ASSERT_TRUE(waitLine("IMS Feature is turned ON"));
  EXPECT_TRUE(waitLine("handleCountryOfOrigination_available fired"));
  EXPECT_TRUE(waitLine("handleCountryOfOrigination: fCountrySetFlag set from 0 to true "));
  EXPECT_TRUE(waitLine("handleCountryOfOrigination_sync: to_be_changed is 1"));

  // A second request while one is out.
  fParts->onQueue([&] {
    EXPECT_TRUE(fParts->m().requestCountryOfOriginationIfNeeded_sync());
    EXPECT_FALSE(fParts->m().requestCountryOfOriginationIfNeeded_sync());
  });
  EXPECT_EQ(count("Already requested Country Of Origination"), 1u);
  answerCountry("DE");
  ASSERT_TRUE(waitLine("handleCountryOfOrigination_sync: to_be_changed is 0"));

  // The network refuses Wi-Fi calling here; the same country again (any case) keeps it off.
  ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":5}})"));
  ASSERT_TRUE(waitLine("fDisabledCountry set to DE"));
  fParts->onQueue([&] { fParts->m().requestCountryOfOrigination_sync(); });
  answerCountry("de");
  ASSERT_TRUE(waitLine("handleCountryOfOrigination_sync: fDisabledCountry is DE, fCountryOfOrigination is de"));
  EXPECT_EQ(count("handleCountryOfOrigination : restoring IM service"), 0u);
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().imsFeatureOn()); });

  // Another country restores it.
  answerCountry("FR");
  ASSERT_TRUE(waitLine("handleCountryOfOrigination : restoring IM service"));
  EXPECT_TRUE(waitLine("handleCountryOfOrigination_sync: to_be_changed is 1", 3));
  fParts->onQueue([&] {
    EXPECT_TRUE(fParts->policy().imsFeatureOn());
    EXPECT_TRUE(fParts->policy().countrySet());
  });
}

// A client's civic address (the mobile helper's answer) is kept, but acts only on a request.
TEST_F(NetworkTest, TheCivicRequestActsOnlyWhileACountryRequestIsOut) {
  wdtest::FakeRequestHandlerRegistry registry;
  installRegistrationHandlers(registry);
  connect();
  auto send = [&](const std::string& code) {
    vemo::dict request;
    request.set_value("kCountryCodeBasedOnCurrentLocation", vemo::makeString(code));
    setModelMask(0x1000000);
    ASSERT_TRUE(registry.send("kSetCivicInfoBasedOnCurrentLocation", request));
    setModelMask(0);
    country()->getCountryCode();
  };
  send("DE");
  ASSERT_TRUE(waitLine("handleCountryOfOrigination_available fired"));
  fParts->onQueue([] {});
  EXPECT_EQ(count("handleCountryOfOrigination_sync: fDisabledCountry is , fCountryOfOrigination is DE"), 0u);

  fParts->onQueue([&] { fParts->m().requestCountryOfOrigination_sync(); });
  send("FR");
  EXPECT_TRUE(waitLine("handleCountryOfOrigination_sync: fDisabledCountry is , fCountryOfOrigination is FR"));
  EXPECT_TRUE(waitLine("handleCountryOfOrigination_sync: to_be_changed is 1"));
}

TEST_F(NetworkTest, ANewCountryWhileRegisteredOnIWLanReRegisters) {
  connect();
  registerOnIWLan("DE");
  fParts->onQueue([&] { fParts->m().requestCountryOfOrigination_sync(); });
  answerCountry("FR");
  ASSERT_TRUE(waitLine("handleCountryOfOrigination_sync: fDisabledCountry is , fCountryOfOrigination is FR"));
  EXPECT_TRUE(sipvale().nextRequest("kRegReRegister"));
}

// ---- Metrics and the dump.

// A capabilities handler with a scripted agent capability.
class AgentCapabilities final : public CapabilitiesHandler {
 public:
  static std::shared_ptr<AgentCapabilities> make(bool flag) {
    auto handler = make_shared_ptr(new AgentCapabilities);
    handler->fFlag = flag;
    return handler;
  }
  void bootstrap() override {}
  int32_t queryCapability() override { return 0; }
  int32_t getCoreType() override { return 0; }
  int32_t getMmiSupport() override { return 0; }
  AgentCapability getAgentCapability() override { return {fFlag, vemo::dict::nullDict()}; }
  void setAgentCapability(bool) override {}
  void refreshCapabilities() override {}

 private:
  bool fFlag = false;
};

TEST_F(NetworkTest, TheVoLTESwitchMetricAnswersThePreferenceWithTheAgentCapability) {
  namespace km = kmd::metrics;
  km::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
  kmd::LocalService::shared()->drain();
  fParts->make();
  struct Case {
    std::optional<bool> agent;  // no handler when absent
    uint32_t value;
  };
  // No VoLTE preference on the wearable: 0 where the capability holds.
  for (const Case& c : {Case{std::nullopt, 2}, Case{false, 2}, Case{true, 0}}) {
    SCOPED_TRACE(c.value);
    CapabilitiesHandler::install(c.agent ? AgentCapabilities::make(*c.agent) : nullptr);
    const size_t before = metrictest::recordsOf(SystemDeterminationManager::kVoLTESwitchMetricId).size();
    ASSERT_TRUE(kmd::LocalService::shared()->query(SystemDeterminationManager::kVoLTESwitchMetricId));
    kmd::LocalService::shared()->drain();
    fParts->onQueue([] {});
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(SystemDeterminationManager::kVoLTESwitchMetricId);
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(metrictest::decode<km::WendmireVoLTESwitch>(records.back()).value(), c.value);
  }
  CapabilitiesHandler::install(nullptr);
}

TEST_F(NetworkTest, TheDumpGivesTheStateThenTheCountryDeterminations) {
  connect();
  answerCountry("DE");
  event::dumpState();
  ASSERT_TRUE(waitLine("initialized=0 currentState=STATE SNAPSHOT[CURRENT] - Registered: False, Services: None"));
  EXPECT_TRUE(fLines->waitForLine("loc", "LastKnownCountryCode: DE, LastKnownState:, LastKnownCity:, LastKnownPostalCode:"));
  registerOnCellular();
  event::dumpState();
  EXPECT_TRUE(waitLine("initialized=1 currentState=STATE SNAPSHOT[CURRENT] - Registered: True, Services: Voice"));
}

// ---- End to end.

// The wearable registers for Voice and SMS over Wi-Fi once the relay turns the feature on: the
// real Wi-Fi helper over a veth end marked Wi-Fi in a private network namespace, the fake IMS
// daemon, the REST properties and the client events; losing the route brings it all down.
class EndToEndTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    fSink = std::make_unique<wdtest::FakeClientEventSink>();
    // The manager's timers (threshold, country look-up, watchdog) stand still.
    fClock = dispatch::TestClock::install();
  }
  void TearDown() override {
    NetworkTest::TearDown();
    fClock.reset();
  }
  // The IMS connection events clients heard, "up" or "down" each.
  std::vector<std::string> connectionEvents() {
    std::vector<std::string> out;
    for (const auto& e : fSink->events()) {
      if (e.event == kHvEventIMSConnectionChanged) out.push_back(e.data.get_value(kHvIMSIsConnectionUp).boolValue() ? "up" : "down");
    }
    return out;
  }

  std::shared_ptr<dispatch::TestClock> fClock;
};

TEST_F(EndToEndTest, TheWearableRegistersOverWifiInItsCountryAndLosingTheRouteBringsItDown) {
  WDTEST_IN_PRIVATE_NETNS();
  imstest::wifiInterface("en0");
  PropertyWatch state(rest::paths::kImsRegistrationState);
  PropertyWatch mode(rest::paths::kImsRegistrationMode);
  auto wifiType = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("wifi"));
  fParts->fRelay->setIMSConfigValue({"Signaling", "ConnectivityType"}, wifiType.get());
  auto pcscf = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("10.9.9.9"));
  fParts->fRelay->setIMSConfigValue({"Sipvale", "pcscf"}, pcscf.get());
  // The real helpers in both slots.
  fParts->cellular.reset();
  fParts->wifi.reset();
  fSipvale = std::make_unique<wdtest::FakeSipvale>();
  ASSERT_TRUE(sipvale().ready());
  fParts->make();
  ASSERT_TRUE(sipvale().nextRequest("kRegistration"));
  // The relayed bundle's set-up: "ConnectivityType" "wifi" chooses the Wi-Fi helper; then the peer
  // is ready.
  event::keswold_carrier_bundle_setup(kBundleChangeTypeInitialSetUp, {}, {});
  ASSERT_TRUE(waitLine("handleCarrierBundleChange_sync (kBundleChangeTypeInitialSetUp)"));
  ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":1})"));
  ASSERT_TRUE(fParts->fired.waitFor("clientReady"));

  fParts->m().setKeswoldServiceEnabled(true);
  ASSERT_TRUE(waitLine("IMS Feature is turned ON"));
  ASSERT_TRUE(waitLine("handleImsPdpActive: Pdp is active on iWLAN"));
  ASSERT_TRUE(waitLine("Requesting Country Of Origination"));
  answerCountry("DE");
  ASSERT_TRUE(waitLine("handleCountryOfOrigination: fCountrySetFlag set from 0 to true "));
  vemo::dict reg = sipvale().nextRequest("kRegSendInfo");
  ASSERT_TRUE(reg);
  EXPECT_NE(vemo::toJson(reg).find("kRegTransportModeWifi"), std::string::npos) << vemo::toJson(reg);
  // The line follows the send, so the peer can hold the request before it is logged.
  EXPECT_TRUE(waitLine("Sent Registration request"));

  ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":3}})"));
  ASSERT_TRUE(fParts->fired.waitFor("registrationStateChanged 1 3 1"));
  EXPECT_EQ(count("Sent Registration request"), 1u);  // the registration's answer came after it, once
  EXPECT_TRUE(state.waitFor(rest::to_vemo(rest::IMSRegistrationRestState{true, 3, true})));
  EXPECT_TRUE(mode.waitFor(rest::to_vemo(rest::IMSRegistrationMode{true, kDataContextTech})));
  EXPECT_THAT(connectionEvents(), ::testing::Contains("up"));

  // The route goes: connectivity and the PDN down, the client reset.
  ASSERT_TRUE(wdtest::sh("ip route del default dev en0"));
  ASSERT_TRUE(waitLine("handleImsPdpInactive: fCountrySetFlag set from 1 to 0"));
  EXPECT_TRUE(sipvale().nextRequest("kResetState"));
  fParts->onQueue([&] {
    EXPECT_FALSE(fParts->policy().hasBit(kRegMaskConnectivity));
    EXPECT_FALSE(fParts->policy().hasBit(kRegMaskDataContext));
  });
  ASSERT_TRUE(fSink->waitFor(1));
  EXPECT_EQ(connectionEvents().back(), "down");
  EXPECT_TRUE(state.waitFor(rest::to_vemo(rest::IMSRegistrationRestState{false, 0, false})));
}

// ---- On virtual time, without the servers.

class TimedTest : public WithDaemon<::testing::Test> {
 protected:
  TimedTest() {
    std::filesystem::create_directories(fRoot("/var/log"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
  }
  ~TimedTest() override {
    fParts.destroy();
    fSipvale.reset();  // before its root goes
    CapabilitiesHandler::install(nullptr);
  }
  Parts& parts() override { return fParts; }
  void advance(std::chrono::seconds delta) { imstest::advanceAndSettle(*fClock, fParts.m().getQueue(), delta); }
  size_t count(const std::string& text) { return fLogs.count("5wi", text); }
  static void startMetrics() {
    kmd::metrics::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    kmd::LocalService::shared()->drain();
  }
  void network(std::vector<RegisteredNetworkInfoChange> changes, RadioAccessTechnology rat, DataMode mode,
               RegistrationStatus status = kRegistrationStatusUnknown) {
    RegisteredNetworkInfo info;
    info.fRadioAccessTechnology = rat;
    info.fDataMode = mode;
    info.fRegistrationStatus = status;
    event::registeredNetworkInfo(NetworkInstance::kOne, std::move(changes), info);
    fParts.onQueue([] {});
  }
  // The durations the collection submits.
  kmd::metrics::SoundUMB_ATM_REG_Duration collect() {
    const size_t before = metrictest::recordsOf(0x800C2).size();
    event::KmdRegCollection();
    fParts.onQueue([] {});
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(0x800C2);
    EXPECT_EQ(records.size(), before + 1);
    return records.empty() ? kmd::metrics::SoundUMB_ATM_REG_Duration() :
                             metrictest::decode<kmd::metrics::SoundUMB_ATM_REG_Duration>(records.back());
  }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::TempRoot fRoot;
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  Parts fParts;
};

TEST_F(TimedTest, WithoutAnAnswerTheCountryLookUpEndsAfterItsThreshold) {
  fParts.make();
  fParts.onQueue([&] { fParts.m().requestCountryOfOrigination_sync(); });
  EXPECT_EQ(count("Starting Country lookup threshold timer : 3 seconds"), 1u);
  advance(2s);
  EXPECT_EQ(count("handleCountryOfOrigination_timer fired"), 0u);
  advance(1s);
  EXPECT_EQ(count("handleCountryOfOrigination_timer fired"), 1u);
  EXPECT_EQ(count("handleCountryOfOrigination_sync: fDisabledCountry is , fCountryOfOrigination is "), 1u);
  // The request is over: a new one goes out.
  fParts.onQueue([&] { EXPECT_TRUE(fParts.m().requestCountryOfOriginationIfNeeded_sync()); });
}

// Each sample measures the time since the last stamp, with the RAT, data mode and state stamped
// then; the collection hands the buckets to the metrics service.
TEST_F(TimedTest, RegistrationTimeSamplesGoToTheirBucketsOnCollection) {
  startMetrics();
  // What the buckets held before the manager started is dropped.
  kmd::metrics::MetricCounters::instance()->addDurationSample(50, 0, 0, 0, kRatLTE, true);
  fParts.make();
  // The first RAT change measures the unknown RAT of the start: no bucket.
  advance(5s);
  network({kRatChanged}, kRatLTE, kLTE);
  advance(7s);
  auto first = collect();
  EXPECT_EQ(first.p16(), 7u);  // LTE, not registered, the RAT changed
  EXPECT_EQ(first.total(), 0u);
  // A collection at once adds nothing; the buckets were cleared by the last one.
  auto second = collect();
  EXPECT_EQ(second.p16(), 0u);

  // The radio going down ends the RAT's changed mark: 4 s more, then the unknown RAT again.
  advance(4s);
  fParts.onQueue([&] { fParts.m().registrationTimeRadioDisabled_sync(); });
  advance(3s);
  auto third = collect();
  EXPECT_EQ(third.p16(), 4u);
  EXPECT_EQ(third.total(), 0u);  // the unknown RAT, unchanged: no bucket

  // A registered status adds the time since the last status change (a GSM registration).
  network({kRegStatusChanged}, kRatGSM, kEDGE, kRegistrationStatusSearching);
  advance(6s);
  network({kRegStatusChanged}, kRatGSM, kEDGE, kRegistrationStatusRegisteredHome);
  auto fourth = collect();
  EXPECT_EQ(fourth.total(), 6u);  // GSM, not registered, no RAT change
}

// The time spent before a registration is a sample of the state left, taken when it changes.
TEST_F(TimedTest, ARegistrationEndsTheSampleOfTheStateBefore) {
  startMetrics();
  connect();
  network({kRatChanged}, kRatLTE, kLTE);
  advance(9s);
  registerOnCellular();
  auto durations = collect();
  EXPECT_EQ(durations.p16(), 9u);  // LTE, not registered, the RAT changed
  EXPECT_EQ(durations.p23(), 0u);
}

// A notification SMS owed outside a CDMA data mode waits for one.
TEST_F(TimedTest, AChangeToACdmaDataModeStartsTheHysteresisOfAPendingNotificationSms) {
  CapabilitiesHandler::install(CoreCapabilities::make(3));
  connect();
  registerOnCellular();
  wdtest::CallRecord dcn;
  event::Connection spy = event::triggerDCN.connect([&](sms::NCNStatusSignalingType, sms::NCNStatusCallType) { dcn.add("triggerDCN"); });
  ASSERT_TRUE(sipvale().push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":1}})"));
  ASSERT_TRUE(fParts.fired.waitFor("registrationStateChanged 0 0 0"));
  fParts.onQueue([] {});
  EXPECT_EQ(count("handleRegistrationTerminated: Pending Notification SMS"), 1u);
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 0u);
  network({kDataModeChanged}, kRatLTE, kWCDMA);
  EXPECT_EQ(count(std::string("handleDataModeChanged_sync: ") + asString(kWCDMA)), 1u);
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 0u);
  network({kDataModeChanged}, kRatCDMA1x, kCDMA1x);
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 1u);
  advance(10s);
  EXPECT_EQ(dcn.count("triggerDCN"), 1u);
  spy.disconnect();
}

}  // namespace
