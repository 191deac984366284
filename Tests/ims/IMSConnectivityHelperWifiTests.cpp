// The Wi-Fi IMS connectivity helper on the manager's queue: a recording manager, the fake radio
// module's data service with a scripted iRAT controller, the real Wi-Fi monitor over a veth end
// marked Wi-Fi in a private network namespace, the in-process REST server and the real events.

#include "ims/IMSConnectivityHelperWifi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/ims/HelperTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using imstest::RecordingManager;
using wdtest::FakeRadioModule;

// Bit 0, matching entry 0 of the availability list that internetAvailable() fills.
constexpr int kInternet = 0x1;

// Stands in for the controller the helper asks for its link preference. A test either sets link
// before the helper starts or raises iRatChange events. The report methods answer false and do
// nothing else.
class ScriptedIRat final : public DataiRatControllerInterface {
 public:
  void subscribeLineTypes(const iRatSubscriptionSet&) override {}
  bool reportServiceStatus(int32_t, int32_t) override { return false; }
  bool reportConnStatus(DataConnectionType, DataContextType, DataContextType, const std::string&) override {
    return false;
  }
  bool reportConnFailure(DataConnectionType) override { return false; }
  // The voice application type's preference; none for the others.
  DataContextType getiRatAppLinkType(int32_t type) override { return type == 1 ? link.load() : kDataContextUnknown; }
  // Atomic because the test's thread sets it while the helper may read it from its own queue.
  std::atomic<DataContextType> link{kDataContextUnknown};
};

// Builds the settings dictionary as the relay or carrier would hold it. A null serviceMask leaves
// the key out altogether, which is a different case from a key holding a value of the wrong type.
hvu::ts::TsDictionarySharedRef techSettings(bool supportOverCell, TsTypeRef serviceMask = nullptr) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(d, "SupportOverCell", TsBooleanGet(supportOverCell));
  if (serviceMask) TsDictionarySetValueForKey(d, "5wiServiceMask", serviceMask);
  // The dictionary comes from a Create call and is already owned, so adopt() takes that reference
  // without adding another.
  return hvu::ts::TsDictionarySharedRef::adopt(d);
}

// Fixture for the Wi-Fi helper. Unlike the cellular tests it depends on real sources that report
// in their own time, such as the network namespace and the REST server. Tests therefore wait for a
// call or log line first, and drain the queue after that.
class HelperWifi : public wdtest::RestFixture {
 protected:
  // Makes no helper: tests first choose the device kind, settings, interface and controller, and
  // then call makeHelper(). The base class comes first here and last in TearDown.
  void SetUp() override {
    RestFixture::SetUp();
    imshelper::testing::resetLoggingLatches();
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    PhoneServicesInterface::bind(fRelay);
    radio().reset();
    // Drops a controller that an earlier test may have installed in the shared radio.
    radio().data.iRatController.reset();
    radio().data.clearConnectionFamilies();
    radio().data.setInterfaceName("");
    // The spies turn an event into one line of text, such as "updateImsPref 3 false", so that a
    // test can compare the order and the arguments together.
    fSpies.push_back(event::updateImsPref.connect([this](unsigned long long mask, bool flag) {
      fFired.add("updateImsPref " + std::to_string(mask) + (flag ? " true" : " false"));
    }));
    fSpies.push_back(event::proxyUpdate.connect(
        [this](const hvu::ts::TsSharedRef<TsDictionaryRef>& proxies, int mask, DataContextType type) {
          std::string list;
          for (const std::string& p : proxyAddresses(proxies.get())) list += "[" + p + "]";
          fFired.add("proxyUpdate " + list + " " + std::to_string(mask) + " " + asString(type));
        }));
  }
  void TearDown() override {
    // A test can reach this point without a helper, as the last one does by releasing its own.
    if (fHelper) run([&] { fHelper->stop(); });
    fHelper.reset();
    imstest::drain(fQueue);
    // The handlers capture this fixture, so they must be gone before it is destroyed.
    for (const auto& s : fSpies) s.disconnect();
    PhoneServicesInterface::bind(nullptr);
    // The phone test leaves another device kind behind, and the configuration is shared by the
    // process.
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    RestFixture::TearDown();
  }
  static FakeRadioModule& radio() { return FakeRadioModule::installed(); }
  void makeHelper() { fHelper = IMSConnectivityHelperWifi::create(fQueue, &fManager); }
  template <typename F>
  void run(F&& f) {
    fQueue->sync([&] { f(); });
  }
  void drain() { imstest::drain(fQueue); }
  std::vector<std::string> calls() { return fManager.fRecord.calls(); }
  size_t called(const std::string& call) { return fManager.fRecord.count(call); }
  void clearCalls() { fManager.fRecord.clear(); }
  size_t logged(const std::string& text) {
    // Waits for log lines still on their way, up to 10 seconds, so that a count of 0 means the
    // line was not written and not that it is late.
    fLog->flush()->wait(std::chrono::seconds(10));
    auto texts = fLines->textsOf("5wi.wifi");
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  // Asks on the helper's queue and copies the name out. sync() returns after the block, so the
  // local is filled before it is returned.
  std::string interfaceName() {
    std::string name;
    run([&] { name = fHelper->getNetworkInterfaceName(); });
    return name;
  }
  // The Wi-Fi monitor made (and settled) before the helper reads it.
  static void settleWifiMonitor() {
    // The first call creates the monitor, and its first deliveries must be over before a helper
    // reads it. Otherwise a late first report could overwrite the Wi-Fi state that a test sets by
    // event.
    DataWifiMonitor::instance();
    nethrel::waitForDeliveries();
  }
  // The carrier's settings are the source on a phone, while the wearable test sets them through
  // fRelay. The file is written below the test's root but loaded by its path as seen from inside
  // that root.
  void loadCarrierTechSettings(bool supportOverCell) {
    std::filesystem::create_directories(fRoot("/bundles"));
    wdtest::writeFile(fRoot("/bundles/carrier.plist"),
                      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
                                  "<key>TechSettings</key><dict><key>SupportOverCell</key>") +
                          (supportOverCell ? "<true/>" : "<false/>") + "</dict></dict>\n</plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
    // An empty block, used as a barrier: when it returns, the load queued ahead of it is done.
    settings->executeSync([] {});
  }
  // Replaces the whole list of blocked applications in the REST node. The change reaches the
  // helper through the server, so callers wait for its effect and can't just drain the queue.
  void blacklist(const char* json) {
    std::string why;
    wdtest::setNode(rest::paths::kCellularDataBlacklistedApps, vemo::fromJson(json, &why));
    ASSERT_TRUE(why.empty()) << why;
  }
  void internetAvailable(bool available) {
    // Entry 0 is the Internet connection, available with 0 and unavailable with -1. The drain also
    // delivers events that the caller raised just before.
    std::vector<DataConnectionAvailability> list(3);
    list[0].fCode = available ? 0 : -1;
    event::connectionAvailability(true, list);
    drain();
  }

  dispatch::QueueRef fQueue = dispatch::createSerialQueue("SystemDeterminationManager");
  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
  RecordingManager fManager;
  wdtest::CallRecord fFired;
  std::vector<event::Connection> fSpies;
  std::shared_ptr<IMSConnectivityHelperWifi> fHelper;
};


// Takes the path from a real Wi-Fi interface to its loss. It also fixes which calls happen inside
// start() and activatePDN() and which come a turn later, since callers may rely on not being
// called back at once.
TEST_F(HelperWifi, OnTheWearableTheWifiPathFollowsTheWifiMonitor) {
  WDTEST_IN_PRIVATE_NETNS();
  // The interface has to exist before the helper is made, so that the first Wi-Fi read finds it.
  imstest::wifiInterface("en0");
  makeHelper();
  std::vector<std::string> sameTurn;
  run([&] {
    fHelper->start();
    // Copied inside the block, before anything that start() posted can run. A copy taken after
    // run() could already include the posted Wi-Fi read.
    sameTurn = calls();
  });
  EXPECT_EQ(sameTurn, std::vector<std::string>{"handleConnectivityDown"}) << "before the posted Wi-Fi read";
  drain();
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityDown", "handleConnectivityUp", "OnRegMaskUp"}));

  clearCalls();
  run([&] {
    fHelper->activatePDN();
    sameTurn = calls();
  });
  EXPECT_EQ(sameTurn, std::vector<std::string>{"applyLoggingSettings"}) << "Up comes on the next turn";
  drain();
  EXPECT_EQ(calls(), (std::vector<std::string>{"applyLoggingSettings", "handleImsPdpActive true", "getDefaultLoggingState"}));
  EXPECT_EQ(interfaceName(), "en0");
  // The new name is taken over while the context stays up; no new activation is needed.
  event::wakeOnWifiChanged(true, "wlan7");
  drain();
  EXPECT_EQ(interfaceName(), "wlan7");

  clearCalls();
  // A second activation while the context is up is logged and ignored, so the manager hears
  // nothing.
  run([&] { fHelper->activatePDN(); });
  drain();
  EXPECT_EQ(logged("acitvatePDN: Data is in activating or already up onkDataContextTech"), 1u);
  EXPECT_TRUE(calls().empty());

  // Without a default route the monitor gives up the interface. The kernel reports this on its own
  // schedule, so the test waits for the last important call and then drains the rest.
  ASSERT_TRUE(wdtest::sh("ip route del default dev en0"));
  ASSERT_TRUE(fManager.fRecord.waitFor("handleImsPdpInactive"));
  drain();
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityDown", "handleImsPdpInactive", "getDefaultLoggingState"}));
  EXPECT_EQ(interfaceName(), "");
}

// Guards against a fixed interface name: the helper must report the one the monitor follows, here
// "wlan0".
TEST_F(HelperWifi, TheWifiInterfaceIsTheOneTheMonitorFollowsWhateverItsName) {
  WDTEST_IN_PRIVATE_NETNS();
  imstest::wifiInterface("wlan0");
  makeHelper();
  run([&] { fHelper->start(); });
  drain();
  run([&] { fHelper->activatePDN(); });
  drain();
  ASSERT_EQ(called("handleImsPdpActive true"), 1u);
  EXPECT_EQ(interfaceName(), "wlan0") << "not a fixed \"en0\"";
}

// With the link preference on kDataContextBB, IMS shares the Internet connection and has none of
// its own. Activation first takes an assertion, then requests the connection, and is reported to
// the manager once the Internet context is active.
TEST_F(HelperWifi, OnAPhoneWithACellularLinkIMSRunsOverTheInternetConnection) {
  WDTEST_IN_PRIVATE_NETNS();
  settleWifiMonitor();
  // The device kind, carrier settings and controller are in place before the helper is made, so
  // that it starts out as on a phone.
  getProductConfiguration().configureForDevice(39, "", "");
  loadCarrierTechSettings(true);
  auto iRat = std::make_shared<ScriptedIRat>();
  radio().data.iRatController = iRat;
  makeHelper();
  run([&] { fHelper->start(); });
  drain();
  EXPECT_EQ(radio().record.count("addiRatSubscription 1"), 1u);
  // The helper subscribed for application type 1. Changes for types 0 and 2 must not touch its
  // link preference.
  event::iRatChange(0, kDataContextTech, 0);
  event::iRatChange(2, kDataContextBB, 0);
  drain();
  EXPECT_EQ(logged("Got iRatChange event with linkType kDataContextTech"), 0u) << "other application types";
  EXPECT_EQ(logged("Got iRatChange event with linkType kDataContextBB"), 0u);
  clearCalls();
  // Not drained separately: internetAvailable() raises its own event behind this one, and its
  // drain delivers both. The preference is therefore set before the Internet connection becomes
  // available.
  event::iRatChange(1, kDataContextBB, 0);
  internetAvailable(true);
  EXPECT_EQ(logged("Got iRatChange event with linkType kDataContextBB"), 1u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityUp", "OnRegMaskUp"}));

  clearCalls();
  radio().record.clear();
  run([&] { fHelper->activatePDN(); });
  drain();
  EXPECT_EQ(imstest::helperDataCalls(radio()), (std::vector<std::string>{"assertConnection SIP/TLS over Cellular 0",
                                                              "setConnectionActive 1 active Activating internet for SIP/TLS"}));
  EXPECT_EQ(radio().data.connectionFamilies(), std::vector<DataProtocolFamily>{kDataProtocolFamilyAny});
  EXPECT_EQ(called("handleImsPdpActive true"), 0u) << "not before the Internet context is active";
  // Set before the context event, because the name is wanted from the data service once the
  // context is up.
  radio().data.setInterfaceName("pdp_ip0");
  // An active context for mask 0x20000 must not complete the activation, which waits for the
  // Internet mask.
  event::pdpContextStateChange(0, packet::State{2}, 0x20000, false, kIPFamilyIPv4);  // not the Internet one
  drain();
  EXPECT_EQ(called("handleImsPdpActive true"), 0u);
  event::pdpContextStateChange(0, packet::State{2}, kInternet, false, kIPFamilyIPv4);
  drain();
  EXPECT_EQ(called("handleImsPdpActive true"), 1u);
  EXPECT_EQ(interfaceName(), "pdp_ip0");
  // Losing the Internet context ends IMS over it, and the assertion taken at activation is given
  // back.
  event::pdpContextStateChange(0, packet::State{0}, kInternet, false, kIPFamilyIPv4);
  drain();
  EXPECT_EQ(called("handleImsPdpInactive"), 1u);
  EXPECT_TRUE(radio().record.waitFor("releaseConnectionAssertion 0"));

  // The support flag is looked up at activation time: the running helper refuses the next
  // activatePDN() without a restart.
  loadCarrierTechSettings(false);
  clearCalls();
  run([&] { fHelper->activatePDN(); });
  drain();
  EXPECT_EQ(logged("acitvatePDN: Current iRat preference is kDataContextBB, but keswold over cellular is not supported."),
            1u);
  EXPECT_TRUE(calls().empty());
}

// A link change that would move IMS to another transport has to wait while a call is active, as a
// bring-down would cut the call. The preference is remembered and acted on when the call ends.
TEST_F(HelperWifi, ALinkChangeDuringACallWaitsForItsEnd) {
  WDTEST_IN_PRIVATE_NETNS();
  settleWifiMonitor();
  makeHelper();
  run([&] { fHelper->start(); });
  drain();
  // There is no Wi-Fi interface in this namespace, so Wi-Fi is announced by event.
  event::dataWifiAvailable(true, {"en0"});
  drain();
  run([&] { fHelper->activatePDN(); });
  drain();
  ASSERT_EQ(called("handleImsPdpActive true"), 1u);
  event::active();
  // The context runs over kDataContextTech, so this preference no longer matches it. During the
  // call that leads to a log line and no bring-down.
  event::iRatChange(1, kDataContextBB, 0);
  drain();
  EXPECT_EQ(logged("handleiRatChange_sync: There is an active call, do nothing."), 1u);
  EXPECT_EQ(called("requestImsBringDown"), 0u);
  // Now the remembered kDataContextBB is compared with the current kDataContextTech, and the
  // difference leads to exactly one bring-down request.
  event::inactive();
  drain();
  EXPECT_EQ(called("requestImsBringDown"), 1u);
  EXPECT_EQ(logged("handleCallInactive_sync: iRat link type has Changed to kDataContextBB, but current transport type is "
                   "kDataContextTech, bring down IMS."),
            1u);
}

// Blocking cellular data for the calling application brings IMS down when it runs over cellular,
// and has no effect on the manager when it runs over Wi-Fi. Both halves use the same helper.
TEST_F(HelperWifi, TheCallingApplicationsCellularSwitchOnTheWearable) {
  WDTEST_IN_PRIVATE_NETNS();
  settleWifiMonitor();
  fRelay->setTechSettings(techSettings(true).get());
  auto iRat = std::make_shared<ScriptedIRat>();
  // Set before the helper starts. No iRatChange event is raised in the first half, so the
  // preference must come from asking the controller.
  iRat->link = kDataContextBB;
  radio().data.iRatController = iRat;
  makeHelper();
  run([&] { fHelper->start(); });
  drain();
  internetAvailable(true);
  run([&] { fHelper->activatePDN(); });
  drain();
  ASSERT_EQ(radio().record.count("setConnectionActive 1 active Activating internet for SIP/TLS"), 1u);
  clearCalls();
  // Written in mixed case here and in lower case further down. Both must match, so the comparison
  // ignores case.
  blacklist(R"([{"bundleID":"Com.Vorlane.VistaCall","dataAllowed":false}])");
  ASSERT_TRUE(fManager.fRecord.waitFor("requestImsBringDown"));
  drain();
  EXPECT_EQ(calls(), (std::vector<std::string>{"handleConnectivityDown", "requestImsBringDown"}));

  // Back to allowed, the path moved to Wi-Fi: the switch only changes connectivity there.
  blacklist("[]");
  // The cellular activation is ended first. Wi-Fi and the new link preference are then delivered
  // before activatePDN(), which chooses the path from them.
  run([&] { fHelper->deactivatePDN(); });
  event::dataWifiAvailable(true, {"en0"});
  event::iRatChange(1, kDataContextTech, 0);
  drain();
  run([&] { fHelper->activatePDN(); });
  drain();
  ASSERT_EQ(called("handleImsPdpActive true"), 1u);
  clearCalls();
  blacklist(R"([{"bundleID":"com.vorlane.vistacall","dataAllowed":false}])");
  // The check that follows expects no calls, so it must not run too early. This line proves the
  // helper has seen the switch change from allowed to blocked.
  ASSERT_TRUE(fLines->waitFor("userAllowsIWLanOverCell: true -> false"));
  drain();
  EXPECT_TRUE(calls().empty()) << "Wi-Fi connectivity stands";
}

// The helper is never started here. resetServiceMasks() must send the mask and the proxy list by
// itself, and stop() must clear the mask and remove the subscription even so.
TEST_F(HelperWifi, ServiceMasksAndProxyAreResentAndStopClearsThem) {
  makeHelper();
  struct Case {
    const char* name;
    hvu::ts::TsTypeSharedRef mask;
    const char* pcscf;
    std::vector<std::string> fired;
  };
  // A missing mask and one of the wrong type, the string "1", both fall back to 3. The number 1 is
  // used as it is. The proxy list is empty unless an address is configured, and 131072 is the mask
  // 0x20000.
  const Case cases[] = {
      {"absent", {}, nullptr, {"updateImsPref 3 false", "proxyUpdate [] 131072 kDataContextTech"}},
      {"a string", hvu::ts::TsTypeSharedRef(TSSTR("1")), nullptr,
       {"updateImsPref 3 false", "proxyUpdate [] 131072 kDataContextTech"}},
      {"one", hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt32(1)), "10.0.0.9",
       {"updateImsPref 1 false", "proxyUpdate [10.0.0.9] 131072 kDataContextTech"}},
  };
  for (const Case& c : cases) {
    fRelay->setTechSettings(techSettings(false, c.mask.get()).get());
    // For a case without an address this is a null reference, so the relay is given null and not a
    // string.
    auto pcscf = hvu::ts::TsTypeSharedRef::adopt(c.pcscf ? TsStringCreateWithStdString(c.pcscf) : nullptr);
    fRelay->setIMSConfigValue({"Sipvale", "pcscf"}, pcscf.get());
    fFired.clear();
    clearCalls();
    run([&] { fHelper->resetServiceMasks(); });
    // Read without a drain: the events are fired inside resetServiceMasks(), before run() returns.
    EXPECT_EQ(fFired.calls(), c.fired) << c.name;
    EXPECT_EQ(calls(), std::vector<std::string>{"handleConnectivityDown"}) << c.name;
  }
  fFired.clear();
  radio().record.clear();
  run([&] { fHelper->stop(); });
  drain();
  // A mask of 0 withdraws the services announced before, and no proxy update goes with it.
  EXPECT_EQ(fFired.calls(), std::vector<std::string>{"updateImsPref 0 false"});
  EXPECT_EQ(logged("Remove iRat subscription for type 1"), 1u);
  EXPECT_EQ(radio().record.count("removeiRatSubscription 1"), 1u);
  // Released here, so TearDown finds no helper and does not stop it a second time.
  fHelper.reset();
}

}  // namespace
