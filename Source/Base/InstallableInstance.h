#pragma once
// One process-wide object behind an interface: a stand-in until the owning subsystem (or a test)
// installs its own. Safe from any thread; the slot itself is never destroyed.
//
//   std::shared_ptr<MaxDataRateManager> MaxDataRateManager::getInstance() { return slot().get(); }
//   static InstallableInstance<MaxDataRateManager, StandIn>& slot() {
//     static auto* s = new InstallableInstance<MaxDataRateManager, StandIn>;
//     return *s;
//   }
#include <memory>
#include <mutex>

template <typename Interface, typename StandIn>
class InstallableInstance {
 public:
  // The installed object, or a stand-in made on first use.
  std::shared_ptr<Interface> get() {
    std::lock_guard<std::mutex> held(fLock);
    if (!fInstance) fInstance = std::make_shared<StandIn>();
    return fInstance;
  }
  // Null restores a stand-in.
  void install(std::shared_ptr<Interface> instance) {
    std::lock_guard<std::mutex> held(fLock);
    fInstance = std::move(instance);
  }

 private:
  std::mutex fLock;
  std::shared_ptr<Interface> fInstance;
};
