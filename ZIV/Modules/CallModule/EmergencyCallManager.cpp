#include "ZIV/Modules/CallModule/EmergencyCallManager.h"

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/InstallableInstance.h"

namespace e911 {

namespace {
InstallableInstance<EmergencyCallManager, EmergencyCallManager>& slot() {
  static auto* s = new InstallableInstance<EmergencyCallManager, EmergencyCallManager>;  // never destroyed
  return *s;
}
}  // namespace

std::shared_ptr<EmergencyCallManager> EmergencyCallManager::instance() { return slot().get(); }

void EmergencyCallManager::install(std::shared_ptr<EmergencyCallManager> manager) { slot().install(std::move(manager)); }

void EmergencyCallManager::prepareForEmergencyCall(bool redial) {
  std::lock_guard<std::mutex> held(fLock);
  fCalls.push_back(std::string("prepareForEmergencyCall(") + (redial ? "1" : "0") + ")");
}

void EmergencyCallManager::callEnded() {
  std::lock_guard<std::mutex> held(fLock);
  fCalls.emplace_back("callEnded");
}

std::vector<std::string> EmergencyCallManager::calls() const {
  std::lock_guard<std::mutex> held(fLock);
  return fCalls;
}

void makeEmergencyCallbackModeDictionary(uint32_t type, std::optional<bool> emergencyCallStatus,
                                         std::optional<bool> emergencyCallbackMode) {
  if (!emergencyCallStatus && !emergencyCallbackMode) return;
  vemo::dict notification;
  notification.set_value("kHvEmergencyCallType", vemo::makeInt64(type));
  if (emergencyCallStatus) notification.set_value("kHvEmergencyCallStatus", vemo::makeBool(*emergencyCallStatus));
  if (emergencyCallbackMode) notification.set_value("kHvEmergencyCallBackMode", vemo::makeBool(*emergencyCallbackMode));
  clientEventSink().sendEventToClients(kHvEventEmergencyCallContext, notification, vemo::object());
}

}  // namespace e911
