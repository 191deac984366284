#pragma once
// What the IMS registration manager's tests against the fake IMS daemon share: connectivity
// helpers that record what the manager asks of them, a private manager on the wearable with
// such helpers in both slots, the relay stand-in for the IMS configuration and spies on the
// named events it fires, a REST property's watch, a scripted capabilities handler, and a
// fixture with the in-process servers, the manager's log lines and the client's connection to
// the fake daemon.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/Signal.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/FakeSipvale.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ims/IMSConnectivityHelperInterface.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesStandIn.h"

namespace imstest {

// A connectivity helper that records what the manager asks of it. `clearBackoffTimer` and
// `resetUnsubscribe` answer `backoffCleared` and `unsubscribed`; they are recorded only where a
// test follows them (set before the manager is made), so that other tests see the rest alone.
class RecordingHelper final : public IMSConnectivityHelperInterface {
 public:
  explicit RecordingHelper(std::string name, DataContextType type = kDataContextBB)
      : IMSConnectivityHelperInterface(std::move(name), nullptr), transport(type) {}
  void start() override { record.add(fName + " start"); }
  void stop() override { record.add(fName + " stop"); }
  void activatePDN() override { record.add(fName + " activatePDN"); }
  void deactivatePDN() override { record.add(fName + " deactivatePDN"); }
  bool clearBackoffTimer() override {
    if (recordsBackoff) record.add(fName + " clearBackoffTimer");
    return backoffCleared.load();
  }
  std::string getNetworkInterfaceName() override { return "ims0"; }
  void resetServiceMasks() override { record.add(fName + " resetServiceMasks"); }
  bool resetUnsubscribe() override {
    if (recordsUnsubscribe) record.add(fName + " resetUnsubscribe");
    return unsubscribed.load();
  }
  DataContextType getTransportType() override { return transport.load(); }

  std::atomic<DataContextType> transport;
  std::atomic<bool> backoffCleared{false};
  std::atomic<bool> unsubscribed{false};
  bool recordsBackoff = false;
  bool recordsUnsubscribe = false;
  wdtest::CallRecord record;
};

// The manager on the wearable, its recording helpers, the relay it reads the IMS configuration
// from, and the named events it fires as `fired` records them ("registrationStateChanged 1 1 0",
// "clientReady"; a test's own through `spy`).
class ManagerParts {
 public:
  ManagerParts() {
    // The wearable: the IMS configuration comes from the relay.
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    radio().reset();
    PhoneServicesInterface::bind(fRelay);
    spy(event::registrationStateChanged, "registrationStateChanged");
    spy(event::clientReady, "clientReady");
  }
  ~ManagerParts() {
    destroy();
    for (const auto& s : fSpies) s.disconnect();
    PhoneServicesInterface::bind(nullptr);
  }
  ManagerParts(const ManagerParts&) = delete;
  ManagerParts& operator=(const ManagerParts&) = delete;

  // Each firing of `event` recorded as `name`, then its (numeric) arguments each after a space.
  template <typename Event>
  void spy(Event& event, std::string name) {
    fSpies.push_back(event.connect([this, name](const auto&... args) {
      std::string call = name;
      ((call += " " + std::to_string(args)), ...);
      fired.add(call);
    }));
  }
  static wdtest::FakeRadioModule& radio() { return wdtest::FakeRadioModule::installed(); }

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
    for (uint32_t bit = 0; bit < kMaxRegMask; ++bit) {
      const auto b = static_cast<SDRegMaskBit>(bit);
      fManager->setRegMaskBitForTesting(b, std::find(except.begin(), except.end(), b) == except.end());
    }
  }
  void useHelper(SystemDeterminationManager::ConnectivityHelperType type) {
    onQueue([&] { fManager->setCurrentHelperType_sync(type); });
  }

  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
  std::shared_ptr<RecordingHelper> cellular = std::make_shared<RecordingHelper>("cellular");
  std::shared_ptr<RecordingHelper> wifi = std::make_shared<RecordingHelper>("wifi");
  wdtest::CallRecord fired;

 private:
  std::vector<event::Connection> fSpies;
  std::shared_ptr<SystemDeterminationManager> fManager;
};

// A capabilities handler with a scripted core technology.
class CoreCapabilities final : public CapabilitiesHandler {
 public:
  static std::shared_ptr<CoreCapabilities> make(int32_t core) {
    auto handler = make_shared_ptr(new CoreCapabilities);
    handler->fCore = core;
    return handler;
  }
  void bootstrap() override {}
  int32_t queryCapability() override { return 0; }
  int32_t getCoreType() override { return fCore; }
  int32_t getMmiSupport() override { return 0; }
  AgentCapability getAgentCapability() override { return {}; }
  void setAgentCapability(bool) override {}
  void refreshCapabilities() override {}

 private:
  int32_t fCore = 0;
};

// A REST property's values as published, waited for.
class PropertyWatch {
 public:
  explicit PropertyWatch(std::string path) : fPath(std::move(path)) {
    fModule.connect(restEndpoint());
    fModule.observeProperty(fPath, [this](const vemo::object& value) { fValues.add(vemo::toJson(value)); });
  }
  ~PropertyWatch() {
    fModule.stopObserving(fPath);
    fQueue->sync([] {});
  }
  bool waitFor(const vemo::object& value) { return fValues.waitFor(vemo::toJson(value)); }

 private:
  std::string fPath;
  wdtest::CallRecord fValues;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("test.rest.watch");
  hvu::RestModule fModule{fQueue, "test.rest.watch"};
};

// The in-process servers under a temporary root with the manager's folders, `Parts` (a
// ManagerParts) made for each test, the manager's ("5wi") log lines, and `fSink` for the tests
// that follow the client events (made in their SetUp, gone after the manager).
template <typename Parts>
class ManagerDaemonTest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    std::filesystem::create_directories(fRoot("/var/log"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
    fParts = std::make_unique<Parts>();
  }
  void TearDown() override {
    fParts.reset();
    fSink.reset();
    RestFixture::TearDown();
  }

  bool waitLine(const std::string& text, size_t times = 1) { return fLines->waitForLine("5wi", text, times); }
  size_t count(const std::string& text) {
    fLog->flush()->wait(std::chrono::seconds(10));
    auto texts = fLines->textsOf("5wi");
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::vector<std::string> lines(const char* category = "5wi") {
    fLog->flush()->wait(std::chrono::seconds(10));
    return fLines->textsOf(category);
  }
  // The position of the first line from `from` on starting with `prefix` (all.size() when none).
  static size_t position(const std::vector<std::string>& all, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) return i;
    return all.size();
  }

  // How the client's connection ends: the TTY mode is the daemon's last ready step.
  enum class TtyStep {
    kAwaited,  // the fake daemon waits until it has it; what came before stays to be read
    kRead,     // read from the messages, with all before it
  };
  // The client made (XCAP on), connected to the fake daemon, and the daemon ready.
  void connect(wdtest::FakeSipvale& sipvale, TtyStep tty = TtyStep::kAwaited) {
    ASSERT_TRUE(sipvale.ready());
    fParts->fRelay->setIMSConfigValue({"XCAP", "supported"}, kTsBooleanTrue);
    fParts->make();
    ASSERT_TRUE(waitLine("Got a successful client"));
    ASSERT_TRUE(sipvale.nextRequest("kRegistration"));
    ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":1})"));
    ASSERT_TRUE(fParts->fired.waitFor("clientReady"));
    // The TTY mode goes last: the daemon has every subscription then.
    if (tty == TtyStep::kAwaited) {
      ASSERT_TRUE(sipvale.await("kSetTTYMode"));
    } else {
      ASSERT_TRUE(sipvale.nextRequest("kSetTTYMode"));
    }
  }

  std::unique_ptr<Parts> fParts;
  std::unique_ptr<wdtest::FakeClientEventSink> fSink;
};

}  // namespace imstest
