#include "ZIV/Modules/SMS/Source/SmsController.h"

#include <mutex>

namespace sms {
namespace {

std::mutex& instanceLock() {
  static auto* m = new std::mutex();
  return *m;
}

std::shared_ptr<Controller>& instanceSlot() {
  static auto* slot = new std::shared_ptr<Controller>();
  return *slot;
}

}  // namespace

std::shared_ptr<Controller> Controller::instance() {
  std::lock_guard<std::mutex> lock(instanceLock());
  return instanceSlot();
}

void Controller::setInstanceForTesting(std::shared_ptr<Controller> controller) {
  std::lock_guard<std::mutex> lock(instanceLock());
  instanceSlot() = std::move(controller);
}

}  // namespace sms
