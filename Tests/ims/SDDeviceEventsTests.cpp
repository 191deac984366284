// The IMS registration manager following the device's own events: TTY, low power, the radio
// going down, service failures, the serving network, subscription and carrier-bundle changes,
// the IMS daemon's logging and the emergency state's exit; and the identity events by device
// role. A private manager with scripted connectivity helpers in both slots, the relay stand-in
// for the IMS configuration, the real named events, the in-process servers and, where the IMS
// daemon must hear something, the fake IMS daemon on a real connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LoggingEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/PhoneNumberEvents.h"
#include "Source/Events/SimInfoEvents.h"
#include "Source/Events/SimRefreshEvents.h"
#include "Source/Events/SubscriberEvents.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/FakeSipvale.h"
#include "Tests/Support/Files.h"
#include "Tests/ims/ImsTestSupport.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using namespace std::chrono_literals;
using wdtest::FakeRadioModule;

constexpr uint32_t kPhoneKind = 39;
const char* const kPlistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>";

// A connectivity helper that records what the manager asks of it, with a scripted answer to
// `resetUnsubscribe`.
class ScriptedHelper final : public IMSConnectivityHelperInterface {
 public:
  explicit ScriptedHelper(std::string name) : IMSConnectivityHelperInterface(std::move(name), nullptr) {}
  void start() override { record.add(fName + " start"); }
  void stop() override { record.add(fName + " stop"); }
  void activatePDN() override { record.add(fName + " activatePDN"); }
  void deactivatePDN() override { record.add(fName + " deactivatePDN"); }
  bool clearBackoffTimer() override { return false; }
  std::string getNetworkInterfaceName() override { return "ims0"; }
  void resetServiceMasks() override { record.add(fName + " resetServiceMasks"); }
  bool resetUnsubscribe() override {
    record.add(fName + " resetUnsubscribe");
    return unsubscribed.load();
  }
  DataContextType getTransportType() override { return transport.load(); }

  std::atomic<DataContextType> transport{kDataContextBB};
  std::atomic<bool> unsubscribed{false};
  wdtest::CallRecord record;
};

class DeviceEventsTest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    std::filesystem::create_directories(fRoot("/var/log"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    FakeRadioModule::installed().reset();
    PhoneServicesInterface::bind(fRelay);
    fSink = std::make_unique<wdtest::FakeClientEventSink>();
    fSpies.push_back(event::registrationStateChanged.connect([this](bool r, unsigned long long s, bool w) {
      fired.add("registrationStateChanged " + std::to_string(r) + " " + std::to_string(s) + " " + std::to_string(w));
    }));
    fSpies.push_back(event::clientReady.connect([this] { fired.add("clientReady"); }));
    fSpies.push_back(event::ProceedWithSubscriptionChange.connect([this] { fired.add("ProceedWithSubscriptionChange"); }));
  }
  void TearDown() override {
    destroy();
    for (const auto& s : fSpies) s.disconnect();
    PhoneServicesInterface::bind(nullptr);
    setTTYEnabledForTesting(std::nullopt);
    installSubscriberInterfaceForTesting(nullptr);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    fSink.reset();
    RestFixture::TearDown();
  }

  static FakeRadioModule& radio() { return FakeRadioModule::installed(); }
  void setConfig(const std::vector<std::string>& path, TsTypeRef value) { fRelay->setIMSConfigValue(path, value); }
  // The carrier domain answers from a file with `entries` (plist text), loaded before this returns.
  void carrierBundle(const std::string& entries) {
    std::filesystem::create_directories(fRoot("/bundles"));
    const std::string path = std::string("/bundles/") + kCarrierSettingsCarrierDomain + ".plist";
    wdtest::writeFile(fRoot(path), std::string(kPlistHead) + entries + "</dict>\n</plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, path);
    settings->executeSync([] {});
  }

  SystemDeterminationManager& make() {
    fManager = SystemDeterminationManager::createForTesting({cellular, wifi});
    onQueue([] {});
    return *fManager;
  }
  void destroy() {
    if (!fManager) return;
    dispatch::QueueRef queue = fManager->getQueue();
    fManager.reset();
    queue->sync([] {});
  }
  template <typename F>
  void onQueue(F&& work) {
    fManager->getQueue()->sync([&] { work(); });
  }
  SystemDeterminationManager& m() { return *fManager; }
  SDRegistrationPolicy& policy() { return fManager->policyForTesting(); }
  bool bit(SDRegMaskBit b) {
    bool on = false;
    onQueue([&] { on = policy().hasBit(b); });
    return on;
  }
  // Every condition set but `except`, Voice wanted on LTE.
  void qualify(std::vector<SDRegMaskBit> except = {}) {
    fManager->setDataModeForTesting(kLTE);
    onQueue([&] { fManager->setImsPref(kServiceVoice); });
    for (uint32_t b = 0; b < kMaxRegMask; ++b) {
      const auto mask = static_cast<SDRegMaskBit>(b);
      fManager->setRegMaskBitForTesting(mask, std::find(except.begin(), except.end(), mask) == except.end());
    }
  }
  void useHelper(SystemDeterminationManager::ConnectivityHelperType type) {
    onQueue([&] { fManager->setCurrentHelperType_sync(type); });
  }
  // The client made (XCAP on), connected to the fake daemon, which is ready; its last ready step,
  // the TTY mode, read.
  void connect(wdtest::FakeSipvale& sipvale) {
    ASSERT_TRUE(sipvale.ready());
    setConfig({"XCAP", "supported"}, kTsBooleanTrue);
    make();
    ASSERT_TRUE(waitLine("Got a successful client"));
    ASSERT_TRUE(sipvale.nextRequest("kRegistration"));
    ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":1})"));
    ASSERT_TRUE(fired.waitFor("clientReady"));
    ASSERT_TRUE(sipvale.nextRequest("kSetTTYMode"));
  }
  // Registered for Voice on LTE over the cellular helper, whose PDN is up.
  void registerOnCellular(wdtest::FakeSipvale& sipvale) {
    useHelper(SystemDeterminationManager::HelperHv);
    onQueue([&] { m().handleImsPdpActive(false); });
    qualify();
    onQueue([&] { m().OnRegMaskUp(); });
    ASSERT_TRUE(sipvale.nextRequest("kRegSendInfo"));
    ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
    ASSERT_TRUE(fired.waitFor("registrationStateChanged 1 1 0"));
    onQueue([] {});
  }
  // The feature on over the Wi-Fi helper.
  void featureOn() {
    useHelper(SystemDeterminationManager::HelperWifi);
    m().setVoWiFiSupported(true);
    ASSERT_TRUE(waitLine("IMS Feature is turned ON"));
  }

  bool waitLine(const std::string& text, size_t times = 1) { return fLines->waitForLine("5wi", text, times); }
  size_t count(const std::string& text) {
    fLog->flush()->wait(10s);
    auto texts = fLines->textsOf("5wi");
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  size_t countStarting(const std::string& prefix) {
    fLog->flush()->wait(10s);
    auto texts = fLines->textsOf("5wi");
    return static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }
  std::vector<std::string> lines() {
    fLog->flush()->wait(10s);
    return fLines->textsOf("5wi");
  }
  // The position of the `nth` (0 first) line starting with `prefix`; all.size() when none.
  static size_t position(const std::vector<std::string>& all, const std::string& prefix, size_t nth = 0) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].rfind(prefix, 0) == 0 && nth-- == 0) return i;
    }
    return all.size();
  }
  static std::string ttyOf(const vemo::dict& request) { return vemo::toJson(request.get_value("kTTYModeInfo")); }

  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
  std::shared_ptr<ScriptedHelper> cellular = std::make_shared<ScriptedHelper>("cellular");
  std::shared_ptr<ScriptedHelper> wifi = std::make_shared<ScriptedHelper>("wifi");
  wdtest::CallRecord fired;
  std::unique_ptr<wdtest::FakeClientEventSink> fSink;

 private:
  std::vector<event::Connection> fSpies;
  std::shared_ptr<SystemDeterminationManager> fManager;
};

// ---- TTY.

// TTY over IMS needs the carrier: without it TTY on clears the bit and brings IMS down, and the
// IMS daemon hears every change. The bootstrap's evaluation (TTY off) sets what the carrier's
// value cleared.
TEST_F(DeviceEventsTest, TtyWithoutTheCarriersSupportTakesImsDownAndThePeerHearsTheMode) {
  setConfig({"Voice", "ttyIMSSupported"}, kTsBooleanFalse);
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  EXPECT_TRUE(waitLine("SystemDeterminationManager::evaluateTTYMode, TTY Disabled"));
  EXPECT_TRUE(bit(kRegMaskTTY));

  event::TTYModeChanged(true);
  vemo::dict on = sipvale.nextRequest("kSetTTYMode");
  ASSERT_TRUE(on);
  EXPECT_TRUE(imstest::sameValue(on.get_value("kTTYModeInfo"), imstest::json(R"({"kCallTTYEnabled":true})")));
  EXPECT_FALSE(bit(kRegMaskTTY));
  EXPECT_TRUE(waitLine("SystemDeterminationManager::handleTTYModeChanged_sync, TTY Enabled"));
  EXPECT_TRUE(waitLine("SystemDeterminationManager::setTTYModeForSipvale_sync Enabled"));
  const auto all = lines();
  const size_t cleared = position(all, "RegMasks[TTY]", 1);
  const size_t down = position(all, "Initiating IMS bring down procedure: Force ? 0");
  const size_t maskDown = position(all, "OnRegMaskDown", 0);
  EXPECT_LT(cleared, down);
  EXPECT_LT(down, maskDown);
  EXPECT_LT(maskDown, all.size());

  event::TTYModeChanged(false);
  vemo::dict off = sipvale.nextRequest("kSetTTYMode");
  ASSERT_TRUE(off);
  EXPECT_TRUE(imstest::sameValue(off.get_value("kTTYModeInfo"), imstest::json(R"({"kCallTTYEnabled":false})")));
  EXPECT_TRUE(bit(kRegMaskTTY));
  EXPECT_EQ(count("Initiating IMS bring down procedure: Force ? 0"), 1u);
}

TEST_F(DeviceEventsTest, TtyByTheCarriersSupport) {
  struct Case {
    bool supported;
    bool tty;
    bool bitAfter;
    size_t bringDowns;
  };
  const Case cases[] = {{true, true, true, 0}, {true, false, true, 0}, {false, true, false, 1}, {false, false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supported) + " " + std::to_string(c.tty));
    setConfig({"Voice", "ttyIMSSupported"}, c.supported ? kTsBooleanTrue : kTsBooleanFalse);
    make();
    const size_t before = count("Initiating IMS bring down procedure: Force ? 0");
    event::TTYModeChanged(c.tty);
    onQueue([] {});
    EXPECT_EQ(bit(kRegMaskTTY), c.bitAfter);
    EXPECT_EQ(count("Initiating IMS bring down procedure: Force ? 0") - before, c.bringDowns);
    destroy();
  }
  // No client: the mode is not sent.
  EXPECT_EQ(countStarting("SystemDeterminationManager::setTTYModeForSipvale_sync"), 0u);
}

// During an IMS call the evaluation waits; the call's end evaluates again. A CS call is no IMS
// call.
TEST_F(DeviceEventsTest, TtyDuringAnImsCallWaitsForTheCallsEnd) {
  setConfig({"Voice", "ttyIMSSupported"}, kTsBooleanFalse);
  make();
  setTTYEnabledForTesting(true);
  event::active();
  event::TTYModeChanged(true);
  EXPECT_TRUE(waitLine("SystemDeterminationManager::evaluateTTYMode is being ignored since we are on an active call"));
  EXPECT_TRUE(bit(kRegMaskTTY));
  event::inactive();
  onQueue([] {});
  EXPECT_FALSE(bit(kRegMaskTTY));
  EXPECT_EQ(count("SystemDeterminationManager::evaluateTTYMode, TTY Enabled"), 2u);

  event::TTYModeChanged(false);
  onQueue([] {});
  ASSERT_TRUE(bit(kRegMaskTTY));
  event::call::start(callList::CS, PhoneNumberType::Normal);
  event::active();
  event::TTYModeChanged(true);
  onQueue([] {});
  EXPECT_FALSE(bit(kRegMaskTTY));
  EXPECT_EQ(count("SystemDeterminationManager::evaluateTTYMode is being ignored since we are on an active call"), 1u);
}

// ---- Low power and the radio.

TEST_F(DeviceEventsTest, LowPowerTakesPowerAwayAndLeavingItRegisters) {
  make();
  useHelper(SystemDeterminationManager::HelperHv);
  qualify();
  event::controlServiceOnLowPowerModeTransistion(true);
  EXPECT_TRUE(waitLine("handleDataLowPowerModeTransition - Low Power Mode = 1"));
  EXPECT_FALSE(bit(kRegMaskPower));
  // Not registered: the bring-down takes the PDN down.
  EXPECT_TRUE(cellular->record.waitFor("cellular deactivatePDN"));
  EXPECT_EQ(count("Initiating IMS bring down procedure: Force ? 0"), 1u);

  const std::string up = "OnRegMaskUp: IMSRegistered[0] qualifiedToBringupPDN[0] qualifiedToRegister[1]";
  event::controlServiceOnLowPowerModeTransistion(false);
  EXPECT_TRUE(waitLine("handleDataLowPowerModeTransition - Low Power Mode = 0"));
  EXPECT_TRUE(bit(kRegMaskPower));
  EXPECT_EQ(count(up), 1u);
  EXPECT_TRUE(waitLine("Client not valid"));
  // Power already set: nothing more.
  event::controlServiceOnLowPowerModeTransistion(false);
  EXPECT_TRUE(waitLine("handleDataLowPowerModeTransition - Low Power Mode = 0", 2));
  EXPECT_EQ(count(up), 1u);
}

// On the baseband the radio going down de-registers and the baseband hears no more; over Wi-Fi
// the registration stays. The IMS daemon hears of airplane mode either way.
TEST_F(DeviceEventsTest, TheRadioGoingDownDeregistersOnlyOnTheBaseband) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  registerOnCellular(sipvale);
  cellular->record.clear();
  event::WiFiOffInAirplaneMode(false);
  event::disabling();
  ASSERT_TRUE(sipvale.nextRequest("kRegDeRegister"));
  vemo::dict toggled = sipvale.nextMessage();
  ASSERT_TRUE(toggled);
  EXPECT_EQ(toggled.getString("request"), "kHandleDeviceEvents");
  EXPECT_TRUE(imstest::sameValue(toggled.get_value("kDeviceEventInfo"),
                                 imstest::json(R"({"kDeviceEventAirplaneModeToggled":true})")));
  EXPECT_EQ(count("Radio disabled"), 1u);
  EXPECT_EQ(count("Updating regTime  Radio disabled\n"), 1u);
  EXPECT_THAT(cellular->record.calls(), ::testing::ElementsAre("cellular resetUnsubscribe"));
  // The termination's report does not reach the baseband.
  const size_t reports = countStarting("Informing baseband of status");
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":0}})"));
  ASSERT_TRUE(fired.waitFor("registrationStateChanged 0 0 0"));
  EXPECT_TRUE(waitLine("Initiating IMS bring down procedure: Force ? 1"));
  EXPECT_EQ(countStarting("Informing baseband of status"), reports);

  cellular->transport = kDataContextTech;
  onQueue([&] { m().handleImsPdpActive(true); });
  event::WiFiOffInAirplaneMode(true);
  EXPECT_TRUE(waitLine("Do not de-register since we are not using Celluar as transport"));
  vemo::dict again = sipvale.nextRequest("kHandleDeviceEvents");
  ASSERT_TRUE(again);
  EXPECT_EQ(count("Initiating IMS bring down procedure: Force ? 0"), 1u);
  EXPECT_EQ(count("Radio disabled"), 2u);
}

// ---- Service failure, serving network, subscription and the emergency state.

TEST_F(DeviceEventsTest, AServiceFailureResetsTheClientAndReportsNotRegistered) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  useHelper(SystemDeterminationManager::HelperHv);
  qualify();
  onQueue([&] { m().OnRegMaskUp(); });
  ASSERT_TRUE(sipvale.nextRequest("kRegSendInfo"));
  const size_t reported = radio().record.count("updateImsStatus 0 14 0");
  const size_t resets = count("Resetting client");
  event::serviceFailure();
  EXPECT_TRUE(waitLine("handleAPServiceFailure_sync"));
  EXPECT_TRUE(sipvale.nextRequest("kResetState"));
  EXPECT_TRUE(radio().record.waitFor("updateImsStatus 0 14 0", reported + 1));
  EXPECT_TRUE(waitLine("Resetting client", resets + 1));
}

TEST_F(DeviceEventsTest, ANewServingNetworkRetriesTheHelpersSubscription) {
  make();
  useHelper(SystemDeterminationManager::HelperHv);
  const size_t before = countStarting("OnRegMaskUp");
  event::newServingNetwork(MCCAndMNC("001", "01"), kRatLTE, false);
  EXPECT_TRUE(cellular->record.waitFor("cellular resetUnsubscribe"));
  onQueue([] {});
  EXPECT_EQ(countStarting("OnRegMaskUp"), before);
  cellular->unsubscribed = true;
  event::newServingNetwork(MCCAndMNC("001", "01"), kRatLTE, false);
  EXPECT_TRUE(cellular->record.waitFor("cellular resetUnsubscribe", 2));
  onQueue([] {});
  EXPECT_EQ(countStarting("OnRegMaskUp"), before + 1);
}

// Registered, the subscription goes on only once the de-registration came back; not registered,
// at once.
TEST_F(DeviceEventsTest, ASubscriptionChangeWaitsForTheDeregistration) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  registerOnCellular(sipvale);
  event::subscriptionChanged();
  ASSERT_TRUE(sipvale.nextRequest("kRegDeRegister"));
  EXPECT_TRUE(waitLine("handleSubscriptionChanged_sync: Suppress IMS status update to Baseband"));
  onQueue([] {});
  EXPECT_EQ(fired.count("ProceedWithSubscriptionChange"), 0u);
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":0}})"));
  EXPECT_TRUE(fired.waitFor("ProceedWithSubscriptionChange"));
  EXPECT_TRUE(fired.waitFor("registrationStateChanged 0 0 0"));

  event::subscriptionChanged();
  EXPECT_TRUE(fired.waitFor("ProceedWithSubscriptionChange", 2));
  EXPECT_EQ(countStarting("Sent Deregistration request"), 1u);
}

TEST_F(DeviceEventsTest, TheEmergencyStatesExitReappliesTheFeature) {
  make();
  const size_t before = count("IMS Feature is already OFF");
  event::attemptedE911ExitOnImsDisabling();
  EXPECT_TRUE(waitLine("E911 state exit has been attempted. Proceeding to disable IMS"));
  EXPECT_TRUE(waitLine("IMS Feature is already OFF", before + 1));
}

// ---- Carrier bundles.

struct BundleCase {
  const char* name;
  uint32_t device;
  enum Event { kCarrier, kOperator, kKeswold } event;
  BundleChangeType type;
  const char* connectivity;  // "ConnectivityType", absent when null
  bool sms;                  // "enableInNonVoLTEMode" under "SMS"
  bool handled;              // the bundle handler ran
  const char* started;       // the helper started, if any
  bool featureApplied;
};
void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }

class BundleTest : public DeviceEventsTest, public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleTest, TheHelperTheSmsFlagAndTheFeatureFollowTheBundle) {
  const BundleCase& c = GetParam();
  getProductConfiguration().configureForDevice(c.device, "", "");
  make();
  if (c.connectivity) {
    auto text = hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithCString(c.connectivity));
    setConfig({"Signaling", "ConnectivityType"}, text.get());
  }
  if (c.sms) setConfig({"SMS", "enableInNonVoLTEMode"}, kTsBooleanTrue);
  const size_t before = countStarting("IMS Feature is ");
  auto fire = [&] {
    switch (c.event) {
      case BundleCase::kCarrier: event::carrier_bundle_setup(c.type, {}, {}); break;
      case BundleCase::kOperator: event::operator_bundle_setup(c.type, {}, {}); break;
      case BundleCase::kKeswold: event::keswold_carrier_bundle_setup(c.type, {}, {}); break;
    }
    onQueue([] {});
  };
  fire();
  EXPECT_EQ(count(std::string("handleCarrierBundleChange_sync (") + asString(c.type) + ")"), c.handled ? 1u : 0u);
  std::vector<std::string> starts;
  for (const auto& helper : {cellular, wifi}) {
    for (const std::string& call : helper->record.calls()) {
      if (call.find(" start") != std::string::npos) starts.push_back(call);
    }
  }
  if (c.started) {
    EXPECT_THAT(starts, ::testing::ElementsAre(c.started));
  } else {
    EXPECT_TRUE(starts.empty());
  }
  EXPECT_EQ(count("SMS over IMS in Non-VoLTE mode is ON"), c.handled && c.sms ? 1u : 0u);
  EXPECT_EQ(countStarting("IMS Feature is ") - before, c.featureApplied ? 1u : 0u);
  EXPECT_EQ(count("Volte setup: no alternate carrier defaults detected"),
            c.handled && c.type == kBundleChangeTypeInitialSetUp ? 1u : 0u);
  if (c.handled) {
    // The logging state and TTY follow every handled bundle; SMS over IMS turns the feature on,
    // which allows the logging state.
    EXPECT_EQ(count("Feature isn't enabled, don't enable logging"), c.sms ? 0u : 1u);
    EXPECT_EQ(count("IMS Feature is turned ON"), c.sms ? 1u : 0u);
    EXPECT_EQ(count("SystemDeterminationManager::evaluateTTYMode, TTY Disabled"), 2u);
    // The same bundle again changes nothing the feature depends on.
    fire();
    EXPECT_EQ(countStarting("IMS Feature is ") - before, c.featureApplied ? 1u : 0u);
  }
}

const BundleCase kBundles[] = {
    {"RelayWifi", kDeviceKindWearable, BundleCase::kKeswold, kBundleChangeTypeUpdate, "WiFi", false, true,
     "wifi start", true},
    {"RelayCellularByDefault", kDeviceKindWearable, BundleCase::kKeswold, kBundleChangeTypeCarrierChange, nullptr,
     false, true, "cellular start", true},
    {"RelaySmsAtInitialSetUp", kDeviceKindWearable, BundleCase::kKeswold, kBundleChangeTypeInitialSetUp, "wifis", true,
     true, "cellular start", true},
    {"CarrierBundleNotOnTheWearable", kDeviceKindWearable, BundleCase::kCarrier, kBundleChangeTypeUpdate, "wifi",
     false, false, nullptr, false},
    {"PhoneCarrierBundle", kPhoneKind, BundleCase::kCarrier, kBundleChangeTypeUpdate, nullptr, false, true,
     "cellular start", true},
    {"PhoneOperatorNoChange", kPhoneKind, BundleCase::kOperator, kBundleChangeTypeNoChange, nullptr, false, false,
     nullptr, false},
    {"PhoneOperatorUpdate", kPhoneKind, BundleCase::kOperator, kBundleChangeTypeUpdate, nullptr, false, false, nullptr,
     true},
    {"RelayBundleNotOnThePhone", kPhoneKind, BundleCase::kKeswold, kBundleChangeTypeUpdate, nullptr, false, false,
     nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Bundles, BundleTest, ::testing::ValuesIn(kBundles),
                         [](const ::testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

// A bundle that supports XCAP makes the client.
TEST_F(DeviceEventsTest, ABundleWithXcapMakesTheClient) {
  wdtest::FakeSipvale sipvale;
  ASSERT_TRUE(sipvale.ready());
  make();
  EXPECT_EQ(count("Got a successful client"), 0u);
  setConfig({"XCAP", "supported"}, kTsBooleanTrue);
  event::keswold_carrier_bundle_setup(kBundleChangeTypeUpdate, {}, {});
  EXPECT_TRUE(waitLine("Got a successful client"));
  EXPECT_TRUE(sipvale.nextRequest("kRegistration"));
  event::keswold_carrier_bundle_setup(kBundleChangeTypeUpdate, {}, {});
  EXPECT_TRUE(waitLine("Client is already created, don't need to do anything"));
}

// ---- Logging of the IMS daemon.

struct GlobalLoggingCase {
  const char* name;
  const char* build;  // device facts
  uint32_t device;
  bool feature;
  bool flag;
  bool techSettings;
  bool on;
};
void PrintTo(const GlobalLoggingCase& c, std::ostream* os) { *os << c.name; }

class GlobalLoggingTest : public DeviceEventsTest, public ::testing::WithParamInterface<GlobalLoggingCase> {
 protected:
  void prepareRoot() override { wdtest::writeDeviceDescription(fRoot, GetParam().build); }
};

TEST_P(GlobalLoggingTest, OnWithTheFeatureTheFlagAndTechSettingsOnInternalAndCarrierBuilds) {
  const GlobalLoggingCase& c = GetParam();
  quiddle::testing::reset();
  build_type::testing::reset();
  ASSERT_FALSE(ZIVLog::getInstance()->getWriteGlobalLogs());
  getProductConfiguration().configureForDevice(c.device, "", "");
  const bool phone = c.device == kPhoneKind;
  if (phone) carrierBundle(c.techSettings ? "<key>TechSettings</key><dict/>" : "");
  if (!phone && c.techSettings) {
    auto settings = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    fRelay->setTechSettings(settings.get());
  }
  make();
  if (c.feature) featureOn();
  const std::string folder = fRoot("/var/wireless/Library/Logs/Wreckfile/Baseband");
  EXPECT_FALSE(std::filesystem::exists(folder));
  event::global_logging_enabled(c.flag);
  bool stored = !c.on;
  bool fallback = !c.on;
  onQueue([&] {
    stored = m().globalLoggingState_sync();
    fallback = m().getDefaultLoggingState();
  });
  EXPECT_EQ(stored, c.on);
  EXPECT_EQ(fallback, c.on);
  EXPECT_EQ(std::filesystem::is_directory(folder), c.on);
  if (c.on) {
    // Off again when the flag goes.
    event::global_logging_enabled(false);
    onQueue([&] { stored = m().globalLoggingState_sync(); });
    EXPECT_FALSE(stored);
  }
  if (phone) carrierBundle("");
  quiddle::testing::reset();
  build_type::testing::reset();
}

const char* const kInternal = "<key>InternalBuild</key><true/>";
const char* const kCarrier = "<key>CarrierInstallCapability</key><true/>";
const GlobalLoggingCase kGlobalLogging[] = {
    {"InternalWithRelayedTechSettings", kInternal, kDeviceKindWearable, true, true, true, true},
    {"CarrierBuild", kCarrier, kDeviceKindWearable, true, true, true, true},
    {"CustomerBuild", "", kDeviceKindWearable, true, true, true, false},
    {"FeatureOff", kInternal, kDeviceKindWearable, false, true, true, false},
    {"FlagOff", kInternal, kDeviceKindWearable, true, false, true, false},
    {"NoRelayedTechSettings", kInternal, kDeviceKindWearable, true, true, false, false},
    {"PhoneWithTheCarriersTechSettings", kInternal, kPhoneKind, true, true, true, true},
    {"PhoneWithoutThem", kInternal, kPhoneKind, true, true, false, false},
};
INSTANTIATE_TEST_SUITE_P(GlobalLogging, GlobalLoggingTest, ::testing::ValuesIn(kGlobalLogging),
                         [](const ::testing::TestParamInfo<GlobalLoggingCase>& info) {
                           return std::string(info.param.name);
                         });

// The IMS daemon hears the ZIV logging state while XCAP or the feature allows it; without them
// an on state goes off and an off state stays.
TEST_F(DeviceEventsTest, TheLoggingStateReachesThePeerWhileAllowed) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  event::ziv_logging_enabled(true);
  vemo::dict on = sipvale.nextRequest("kSetLoggingEnabled");
  ASSERT_TRUE(on);
  EXPECT_TRUE(on.get_value("kLoggingEnable").boolValue());
  EXPECT_TRUE(waitLine("Changing the logging state to true"));
  event::ziv_logging_enabled(true);
  onQueue([] {});
  EXPECT_EQ(count("Changing the logging state to true"), 1u);

  setConfig({"XCAP", "supported"}, kTsBooleanFalse);
  event::ziv_logging_enabled(true);
  vemo::dict off = sipvale.nextRequest("kSetLoggingEnabled");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off.get_value("kLoggingEnable").boolValue());
  EXPECT_TRUE(waitLine("Changing the logging state to false"));
  event::ziv_logging_enabled(true);
  EXPECT_TRUE(waitLine("Feature isn't enabled, don't enable logging"));
  bool state = true;
  onQueue([&] { state = m().loggingState_sync(); });
  EXPECT_FALSE(state);
}

TEST_F(DeviceEventsTest, WithoutAClientTheLoggingStateStays) {
  make();
  event::ziv_logging_enabled(true);
  EXPECT_TRUE(waitLine("Feature isn't enabled, don't enable logging"));
  // XCAP allows it now, but the client was not made at bootstrap.
  setConfig({"XCAP", "supported"}, kTsBooleanTrue);
  event::ziv_logging_enabled(true);
  EXPECT_TRUE(waitLine("No client, can't change logging state from false"));
}

// ---- Identity events by device role.

// A carrier that ignores the ISIM: its files are not read again and nothing is announced.
TEST_F(DeviceEventsTest, ThePhoneIgnoresTheIsimWhenTheCarrierSaysSo) {
  getProductConfiguration().configureForDevice(kPhoneKind, "", "");
  carrierBundle("<key>IMSConfig</key><dict><key>SIM</key><dict><key>IgnoreISIM</key><true/></dict></dict>");
  auto subscriber = std::make_shared<wdtest::FakeSubscriber>();
  installSubscriberInterfaceForTesting(subscriber);
  auto info = std::make_shared<subscriber::t_ims_info>();
  info->readable = true;
  info->impi = "isim@operator.net";
  info->impu = {"sip:isim@operator.net"};
  info->domain = "operator.net";
  info->proxies = {"10.9.9.9"};
  subscriber->setImsInfo(info);
  make();
  wdtest::CallRecord announced;
  event::Connection spy = event::ims_info_ready.connect(
      [&](std::shared_ptr<subscriber::t_ims_info> i) { announced.add(i->impi); });
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"1","state":6,"np":[{}],"imsi":"001010123456789"}])"));
  ASSERT_TRUE(waitLine("handleSimsChanged_sync: iSIM present."));
  event::xsim_info_ready();
  EXPECT_TRUE(waitLine("handleIsimInfoAvailable_sync: UE configured to ignore ISIM update"));
  onQueue([] {});
  EXPECT_EQ(count("handleIsimInfoAvailable_sync: Domain - operator.net"), 0u);
  EXPECT_FALSE(bit(kRegMaskProxy));
  EXPECT_TRUE(announced.calls().empty());
  // Even a usable ISIM record gives way: the identities are the USIM's, without proxies.
  ims::IsimFilesState isim;
  isim.present = true;
  isim.readable = true;
  isim.files.privateIdentity = "isim@operator.net";
  isim.files.publicIdentities = {"sip:isim@operator.net"};
  isim.files.domain = "operator.net";
  isim.files.simProxies = {"10.9.9.9"};
  ims::UsimIdentity usim;
  usim.imsi = "001010123456789";
  usim.mcc = "001";
  usim.mnc = "01";
  m().setIdentityRecordsForTesting(isim, usim, {});
  const auto identities = m().getImsInfo();
  EXPECT_EQ(identities->impi, "001010123456789@ims.mnc001.mcc001.3gppnetwork.org");
  EXPECT_EQ(identities->domain, "ims.mnc001.mcc001.3gppnetwork.org");
  EXPECT_TRUE(identities->proxies.empty());
  spy.disconnect();
  carrierBundle("");
}

// On the wearable the SIM-side events change nothing; the relay feature turning on sets SimFiles
// and MSISDNPresent and registers at the IMS daemon.
TEST_F(DeviceEventsTest, TheWearableRegistersOnceTheRelayTurnsOn) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  featureOn();
  qualify({kRegMaskSimFiles, kRegMaskMSISDNPresent});
  event::subscriber_mcc_mnc_computed("001", "01");
  event::setting_phone_number_fetched(std::make_shared<ZIVPhoneNumber>("+15551234567"));
  event::xsim_info_ready();
  event::sim_refresh(subscriber::kSimCardNp);
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"1","state":6,"imsi":"001010123456789"}])"));
  EXPECT_TRUE(waitLine("handleSimsChanged_sync: ignoring for secondary device"));
  EXPECT_FALSE(bit(kRegMaskSimFiles));
  EXPECT_FALSE(bit(kRegMaskMSISDNPresent));
  EXPECT_EQ(countStarting("Sent Registration request"), 0u);

  m().setKeswoldServiceEnabled(true);
  ASSERT_TRUE(sipvale.nextRequest("kSetKeswoldEnabled"));
  vemo::dict reg = sipvale.nextRequest("kRegSendInfo");
  ASSERT_TRUE(reg);
  EXPECT_EQ(vemo::dict(reg.get_value("kRegSendInfo")).getInt64("kRegServicesMask"), 2);
  EXPECT_TRUE(bit(kRegMaskSimFiles));
  EXPECT_TRUE(bit(kRegMaskMSISDNPresent));
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
  EXPECT_TRUE(fired.waitFor("registrationStateChanged 1 1 0"));
}

}  // namespace
