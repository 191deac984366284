#include "ZIV/Modules/Data/Source/DataServiceController.h"

#include <mutex>

#include "Source/Base/RadioStartServices.h"
#include "Source/ServiceManager.h"

namespace {

const bool kBound = [] {
  bindPacketDataCreator([](const ModuleParameters&) -> DataServiceInterface* {
    DataServiceController::create();
    return nullptr;  // not a data service yet
  });
  return true;
}();

}  // namespace

std::shared_ptr<DataServiceController> DataServiceController::create() {
  (void)kBound;
  static std::mutex lock;
  static auto* controller = new std::shared_ptr<DataServiceController>;  // never destroyed
  std::lock_guard<std::mutex> held(lock);
  if (!*controller) {
    *controller = std::shared_ptr<DataServiceController>(new DataServiceController);
    ServiceManager::instance()->registerService(
        std::make_unique<ServiceManager::ShutdownService<DataServiceController>>(*controller));
  }
  return *controller;
}
