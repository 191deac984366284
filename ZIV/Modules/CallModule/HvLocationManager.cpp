#include "ZIV/Modules/CallModule/HvLocationManager.h"

#include <mutex>

// Stand-in until call control is built: the object exists and locates nothing.
std::shared_ptr<HvLocationManager> HvLocationManager::sharedManager() {
  static std::once_flag sOnce;
  static std::shared_ptr<HvLocationManager>* sManager = nullptr;  // never freed
  std::call_once(sOnce, [] { sManager = new std::shared_ptr<HvLocationManager>(new HvLocationManager); });
  return *sManager;
}
