#pragma once
// Services of later subsystems that the settings requests call, each empty (or answering its
// default) on this device until its owner, or a test, installs one:
//   - the subscriber interface (PIN change, SIM lock), none here;
//   - the cellular data plan manager (the effective phone number), none here;
//   - the roaming handler (roaming status 0: at home).
// None of these logs the value of a PIN or password it is handed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Source/CarrierBundles/RoamingHandler.h"

namespace settings_services_detail {
template <typename T>
struct Slot {
  std::mutex lock;
  std::shared_ptr<T> instance;
  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> held(lock);
    return instance;
  }
  void set(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> held(lock);
    instance = std::move(value);
  }
};
template <typename T>
Slot<T>& slot() {
  static auto* s = new Slot<T>;  // never destroyed: reachable from any thread at exit
  return *s;
}
}  // namespace settings_services_detail

class SubscriberInterface {
 public:
  virtual ~SubscriberInterface() = default;
  virtual void changePin(const std::string& oldPin, const std::string& newPin) = 0;
  virtual void saveSimLock(bool enabled, const std::string& pin) = 0;
  virtual void fetchSimLock() = 0;  // the state reaches clients as an event
};

// Empty on this device.
inline std::shared_ptr<SubscriberInterface> getSubscriberInterface() {
  return settings_services_detail::slot<SubscriberInterface>().get();
}
// Tests; null empties it again.
inline void installSubscriberInterfaceForTesting(std::shared_ptr<SubscriberInterface> subscriber) {
  settings_services_detail::slot<SubscriberInterface>().set(std::move(subscriber));
}

namespace subscriber {
inline void changePin(SubscriberInterface& s, const std::string& oldPin, const std::string& newPin) {
  s.changePin(oldPin, newPin);
}
inline void saveSimLock(SubscriberInterface& s, bool enabled, const std::string& pin) { s.saveSimLock(enabled, pin); }
inline void fetchSimLock(SubscriberInterface& s) { s.fetchSimLock(); }
}  // namespace subscriber

class CellularDataPlanManager {
 public:
  virtual ~CellularDataPlanManager() = default;
  // The number the data plan reports for the subscription, when it has one.
  virtual std::optional<std::string> getEffectivePhoneNumber() = 0;
};

// None on this device.
inline std::shared_ptr<CellularDataPlanManager> getCellularDataPlanManager() {
  return settings_services_detail::slot<CellularDataPlanManager>().get();
}
inline void installCellularDataPlanManagerForTesting(std::shared_ptr<CellularDataPlanManager> manager) {
  settings_services_detail::slot<CellularDataPlanManager>().set(std::move(manager));
}

// The roaming handler (RoamingHandler::getInstance, getRoamingStatus, install) has its own unit.
