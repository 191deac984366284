#pragma once
// A live tunnel context for the tests of what happens to a running tunnel: the scripted tunnel
// services, recording collocations, IMS settings over a recording connection, a driver double, a
// radio whose data service hands out a recording keep-alive controller, and the real local
// metrics service under a temporary root.
//
//   class MyTest : public wdtest::tunnel::LiveTunnel {};
//   TEST_F(MyTest, X) { ASSERT_NO_FATAL_FAILURE(bringUp(kDataContextTech)); ... }

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Nethrel/NethrelScripted.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/TechDriverDouble.h"
#include "Tests/ZIV/Modules/Data/Source/TunnelDataService.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

namespace wdtest::tunnel {

// The driver as the context sees it: answers as the test sets, records what it is told.
class TunnelDriver final : public wdtest::data::TechDriverDouble {
 public:
  using TechDriverDouble::TechDriverDouble;
  int32_t getDataContextCount() override { return 2; }
  void contextActivated() override { note("contextActivated"); }
  void contextDeactivated() override { note("contextDeactivated"); }
  bool reportActivatingCheckFirst(int32_t, DataContextType) override { return true; }
  void clearActivating(int32_t) override {}
  bool isSimReady() override { return true; }
  bool hasImpiUser() override { return true; }
  bool isWoWSupported() override { return fWoW; }
  void lowPowerDone(int32_t id) override { note("lowPowerDone(" + std::to_string(id) + ")"); }
  std::string getResolvedAddress(const std::string&, int32_t, DataContextType, bool& waiting) override {
    waiting = false;
    return {};
  }
  bool isIWLanOverCellularAllowed() override { return fOverCellular; }
  int32_t getInternetConnectionState(DataProtocolFamily) override { return fInternetState; }
  bool activateInternetContextForIWLan() override {
    note("activateInternetContextForIWLan");
    return fWaitForInternet;
  }
  std::string getInternetInterfaceName() override { return fInternetName; }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fCalls;
  }
  size_t countOf(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : calls()) n += c == call;
    return n;
  }
  bool fWaitForInternet = false;
  bool fOverCellular = true;
  bool fWoW = false;
  int32_t fInternetState = 0;
  std::string fInternetName = "pdp_ip0";

 private:
  void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(fLock);
    fCalls.push_back(call);
  }
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
};

// Settings whose transport preference the test sets.
class TransportSettings : public wdtest::data::TestSettings {
 public:
  using TestSettings::TestSettings;
  DataContextType getContextTypePreference(bool* forced) override {
    if (forced) *forced = fForced;
    return fPreferred;
  }
  DataContextType fPreferred = kDataContextTech;
  bool fForced = true;
};

// A recording collocation that can say another context takes over a network disconnect.
class HandingOverCollocation : public wdtest::data::RecordingCollocation {
 public:
  using RecordingCollocation::RecordingCollocation;
  bool handleDataContextNetworkDisconnect(DataProtocolFamily family, DataCollocationObserver& observer) override {
    if (fHandsOver) return true;
    return RecordingCollocation::handleDataContextNetworkDisconnect(family, observer);
  }
  ZIVError bringOnlineOnResume(DataProtocolFamily family, DataCollocationObserver& observer) override {
    fResumed.push_back(family);
    if (fResumeError != kNoError) return fResumeError;
    return RecordingCollocation::bringOnlineOnResume(family, observer);
  }
  bool fHandsOver = false;
  ZIVError fResumeError = kNoError;
  std::vector<DataProtocolFamily> fResumed;  // the families asked to resume, in order
};

inline std::string plistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// Public: table rows act on the fixture.
class LiveTunnel : public ::testing::Test {
 public:
  void SetUp() override {
    fLowPowerConnection = event::controlServiceOnLowPowerModeTransistion.connect([this](bool enter) {
      std::lock_guard<std::mutex> guard(fEventLock);
      fLowPowerEvents.push_back(enter);
    });
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;
    bindCarrierSettings(&fCarrier);
    setCarrierTech("<key>SupportOverCell</key><true/>");
    writeDefaults();
    tunnelRadio().fWithService = true;
    tunnelRadio().fService.fKeepAlive->clear();
    kmd::metrics::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
    kmd::LocalService::shared()->drain();
    fFake = nethrel::testing::useScriptedBackend();
    fFake->setMobile(true);
    fDriver = std::make_shared<TunnelDriver>(fCollocations.parent());
    fContext = std::make_unique<TechDataContextImpl>(1, *fDriver);
    auto apn = wdtest::data::apnNamed("ims");
    apn->fAllowedProtocolMask = 1;
    apn->fSupportSwitchOver = true;
    fSettings = std::make_shared<TransportSettings>(*fContext, "tech", 1, kDataContextTech, apn);
    fConnection.fMask = 1u << kDataConnectionIM;
    fSettings->registerObserver(&fConnection);
    run([&] {
      fContext->grabDataContext(fSettings);
      fContext->handleWifiAvailable(true, {"wl0", "wl1"});
      ASSERT_TRUE(fContext->startUsing());
    });
  }
  void TearDown() override {
    run([&] { fContext.reset(); });
    fSettings->unregisterObserver(&fConnection);
    fSettings.reset();
    nethrel::setExtensionBackend(nullptr);
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
    fLowPowerConnection.disconnect();
  }
  // The flags "controlServiceOnLowPowerModeTransistion" fired with, in order.
  std::vector<bool> lowPowerEvents() {
    std::lock_guard<std::mutex> guard(fEventLock);
    return fLowPowerEvents;
  }
  void setCarrierTech(const std::string& body) {
    fCarrier.set("TechSettings", [&] {
      const std::string text = plistText(body);
      return TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr);
    }());
  }
  static std::string item(const std::string& name) {
    return "<dict><key>Name</key><string>" + name + "</string></dict>";
  }
  void writeDefaults() {
    const std::string folder = fRoot("/System/Library/PrivateFrameworks/Halvessa.framework");
    std::filesystem::create_directories(folder + "/Support");
    std::ofstream(folder + "/Info.plist")
        << plistText("<key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string>");
    std::ofstream(folder + "/Support/default_tech.plist") << plistText(
        "<key>IKE</key><dict><key>LocalIdentifier</key><string>user@lab</string>"
        "<key>RemoteAddress</key><string>192.0.2.1</string>"
        "<key>ConfigurationAttributeRequest</key><array/></dict>"
        "<key>ChildSAs</key><dict><key>FirstChild</key><dict><key>TrafficSelectorsLocal</key><array/>"
        "<key>TrafficSelectorsRemote</key><array/></dict></dict>"
        "<key>ConfigurationAttributeRequestv4</key><array>" +
        item("AssignedIPv4Address") + item("AssignedIPv4DNS") +
        "</array><key>TrafficSelectorsv4</key><dict><key>TSProtocol</key><integer>0</integer><key>TSType</key>"
        "<string>IPv4</string><key>TSStartAddress</key><string>0.0.0.0</string></dict>"
        "<key>ConfigurationAttributeRequestv6</key><array>" +
        item("AssignedIPv6Address") +
        "</array><key>TrafficSelectorsv6</key><dict><key>TSProtocol</key><integer>0</integer><key>TSType</key>"
        "<string>IPv6</string><key>TSStartAddress</key><string>::</string></dict>");
  }
  void run(const std::function<void()>& work) { fContext ? fContext->getQueue()->sync(work) : work(); }
  std::string dumpLog() const {
    std::string out;
    for (const auto& l : fLog->lines()) out += l.name + ": " + l.text + "\n";
    return out;
  }
  std::vector<nethrel::testing::Notification> goodScript() const {
    using namespace nethrel::testing;
    return {status(0, nethrel::kNthNotifyStatusConnected),
            ikeConfiguration({{"AssignedIPv4Address", "192.0.2.2", ""},
                              {"AssignedIPv4NetMask", "255.255.255.0", ""},
                              {"AssignedIPv4DNS", "192.0.2.53", ""}}),
            childConfiguration(1, {"IPv4 0.0.0.0 255.255.255.255"}, {"IPv4 0.0.0.0 255.255.255.255"}),
            status(1, nethrel::kNthNotifyStatusConnected)};
  }
  // The tunnel up for IPv4 over `transport`, then the records cleared.
  void bringUp(DataContextType transport) {
    fSettings->fPreferred = transport;
    fFake->setStartScript(goodScript());
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    ASSERT_TRUE(fLog->waitFor("installIPSecConnection good for")) << dumpLog();
    run([&] {
      ASSERT_EQ(fCollocations[1].fCalls.back(), "postPdpContextStateChangeNotification(tech active, true, false)");
      ASSERT_EQ(fContext->getStatus(), kTechStatusConnected);
      ASSERT_EQ(fContext->getTransportType(), transport);
    });
    fFake->clearCalls();
    fCollocations[1].fCalls.clear();
    fConnection.fCalls.clear();
    tunnelRadio().fService.fKeepAlive->clear();
    fLog->clear();
  }
  // The details of the tunnel calls of that kind ("wl0 4x2500" for a MOBIKE to wl0).
  std::vector<std::string> detailsOf(nethrel::testing::TunnelOp op) const {
    std::vector<std::string> out;
    for (const auto& c : fFake->calls())
      if (c.op == op) out.push_back(c.detail);
    return out;
  }
  size_t connectionCount(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : fConnection.fCalls) n += c == call;
    return n;
  }
  size_t collocationCount(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : fCollocations[1].fCalls) n += c == call;
    return n;
  }
  HandingOverCollocation& collocation() { return dynamic_cast<HandingOverCollocation&>(fCollocations[1]); }
  RecordingKeepAlive& keepAlive() { return *tunnelRadio().fService.fKeepAlive; }

  static data_collocations::testing::Maker handingOver() {
    return [](int32_t id, const hvu::concurrency::Monitor& parent) -> std::unique_ptr<DataCollocationCommon> {
      return std::make_unique<HandingOverCollocation>(id, parent);
    };
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::data::ScopedCollocations fCollocations{2, handingOver()};
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<nethrel::testing::ScriptedBackend> fFake;
  std::shared_ptr<TunnelDriver> fDriver;
  std::unique_ptr<TechDataContextImpl> fContext;
  std::shared_ptr<TransportSettings> fSettings;
  dispatch::QueueRef fConnectionQueue = dispatch::createSerialQueue("test.ims");
  wdtest::data::RecordingSettingsObserver fConnection{"IMS", kDataConnectionIM, fConnectionQueue};
  bool fWasPhone = false;
  std::mutex fEventLock;
  std::vector<bool> fLowPowerEvents;
  event::Connection fLowPowerConnection;
};

}  // namespace wdtest::tunnel
