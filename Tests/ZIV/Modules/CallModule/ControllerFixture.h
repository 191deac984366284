#pragma once
// The call controller's delegates under test: a controller on the wearable with the recording
// IMS driver (or none), the real REST server, a scripted emergency call manager, IMS
// configuration and carrier settings, and the client events and ZIV events it sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "Tests/ZIV/Modules/CallModule/CallDoubles.h"
#include "Tests/ZIV/Modules/CallModule/RecordingCallStatusState.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"

namespace calltest {

inline std::vector<std::string> eventNames(const std::shared_ptr<Call>& call) { return recordedEventNames(*call); }

class SimNotReady final : public SubscriberInterface {
 public:
  int32_t getSimReadinessForCalls() override { return 2; }
};

class KeswoldActive final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service service) override {
    if (service != kServiceKeswold) return std::nullopt;
    CapabilityAnswer answer;
    answer.flag = true;
    return answer;
  }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
};

// An emergency call manager with scripted answers that records what call control asks
// ("prepareForEmergencyCall(1)", "callEnded").
class ScriptedEmergencyManager final : public e911::EmergencyCallManager {
 public:
  void prepareForEmergencyCall(bool redial) override { add(std::string("prepareForEmergencyCall(") + (redial ? "1" : "0") + ")"); }
  void callEnded() override { add("callEnded"); }
  int32_t getSipEmergencyMode() override { return fSipMode; }
  bool isEmergencyPdnOverWifi() override { return fOverWifi; }
  bool isInE911State() override { return fInE911; }
  int32_t getAppId() override { return 0; }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> held(fLock);
    return fCalls;
  }
  std::atomic<int32_t> fSipMode{0};
  std::atomic<bool> fOverWifi{false};
  std::atomic<bool> fInE911{false};

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> held(fLock);
    fCalls.push_back(std::move(call));
  }
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
};

class ControllerFixture : public wdtest::RestFixture {
 public:
  void SetUp() override {
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    getProductConfiguration().fRadioSimModeSwitching = radioSimModes();
    wdtest::FakeRadioModule::installed().reset();
    RestFixture::SetUp();
    e911::EmergencyCallManager::install(fManager);
    CallStatusState::bindMaker(&calltest::RecordingCallStatusState::make);  // calls record their events
    IMSCommandDriver::bindMaker(withDriver() ? &calltest::makeRecordingImsDriver : nullptr);
    fController = CallController::create();
    fController->copyCallsForTesting();  // the start ran
    std::lock_guard<std::mutex> held(calltest::makerLock());
    fIms = withDriver() ? calltest::lastMade().driver : nullptr;
    if (fIms) fIms->fOrders.clear();  // the start's own orders
  }
  void TearDown() override {
    // What the test left queued on the controller (a call filter's reply, say) runs now, while
    // this fixture's event sink and doubles are still there to take it, not beside their end.
    if (fController) fController->copyCallsForTesting();
    fController.reset();
    IMSCommandDriver::bindMaker(nullptr);
    CallStatusState::bindMaker(nullptr);
    e911::EmergencyCallManager::install(nullptr);
    PhoneServicesInterface::bind(nullptr);
    installSubscriberInterfaceForTesting(nullptr);
    setModelMask(0);
    RestFixture::TearDown();
  }
  virtual bool withDriver() const { return true; }
  virtual bool radioSimModes() const { return false; }

  // A call in the controller's list, with radio call id 3.
  std::shared_ptr<Call> addCall(const std::string& number, CallStatus status = CallStatus::kActive,
                                CallCommandDriverType driver = CallCommandDriverType::IMS,
                                PhoneNumberType type = PhoneNumberType::Normal) {
    return addCallTo(*fController, number, status, driver, type, 3);
  }
  // A UUID no call has.
  static CallUUIDRef strangerUuid() {
    TsUUIDBytes bytes{};
    bytes.byte[0] = 0x5a;
    return uuidFromBytes(bytes);
  }
  // Runs `f` on the controller's queue and waits for its answer.
  template <typename F>
  auto onQueue(F&& f) {
    return fController->executeSync(std::forward<F>(f));
  }
  // How many listed calls have radio call id `id`.
  size_t callsWithId(uint32_t id) {
    auto calls = fController->copyCallsForTesting();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [id](const std::shared_ptr<Call>& c) { return c->getCallId() == id; }));
  }
  std::vector<HvEvent> sentEvents() {
    std::vector<HvEvent> out;
    for (const auto& e : fEvents.events()) out.push_back(e.event);
    return out;
  }
  size_t sent(HvEvent event) {
    auto list = sentEvents();
    return static_cast<size_t>(std::count(list.begin(), list.end(), event));
  }
  bool hasLine(const std::string& needle) { return logged(needle) > 0; }
  // Carrier settings answer `domain` from a bundle file holding `entries` (plist text inside its
  // dictionary), loaded before this returns.
  void loadBundleDomain(const std::string& domain, const std::string& entries) {
    std::filesystem::create_directories(fRoot("/bundles"));
    wdtest::writeFile(fRoot("/bundles/" + domain + ".plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + entries +
                          "<key>Other</key><integer>1</integer></dict>\n</plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(domain, "/bundles/" + domain + ".plist");
    settings->executeSync([] {});
  }
  void useCsDriver() {
    fCs = calltest::RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
    fController->setZalmerDriverForTesting(fCs);
    fController->executeSync([&] {
      fController->switchCommandDriver(fCs, false);
      return 0;
    });
  }

  wdtest::FakeClientEventSink fEvents;
  calltest::ScriptedImsConfig fImsConfig;
  calltest::ScriptedCarrier fCarrier;
  calltest::ZivEvents fZiv;
  std::shared_ptr<ScriptedEmergencyManager> fManager = std::make_shared<ScriptedEmergencyManager>();
  std::shared_ptr<CallController> fController;
  std::shared_ptr<calltest::RecordingDriver> fIms;
  std::shared_ptr<calltest::RecordingDriver> fCs;
};

}  // namespace calltest
