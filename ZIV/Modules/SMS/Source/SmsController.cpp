#include "ZIV/Modules/SMS/Source/SmsController.h"

#include <mutex>

#include "Source/Base/RegistrationFacades.h"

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

// No controller: no SMS over IMS.
const bool kBound = [] {
  bindSmsOverImsQuery([] {
    std::shared_ptr<Controller> controller = Controller::instance();
    return controller && controller->isSmsOverImsAvailable();
  });
  return true;
}();

}  // namespace

bool Controller::sendMessage(SmsSendOperationModel*, uint32_t) { return false; }

bool Controller::isSmsOverImsAvailable() { return false; }

void Controller::setCellBroadcastEnabled(bool) {}
bool Controller::isCellBroadcastEnabled() { return false; }
Controller::CellBroadcastSetting Controller::getCellBroadcastSetting(const std::optional<std::string>&) { return {}; }
bool Controller::setCellBroadcastSetting(const std::optional<std::string>&, bool) { return false; }
vemo::object Controller::copyCellBroadcastAlertTypes() { return {}; }
void Controller::setSmsTestingMode(bool) {}
void Controller::injectCellBroadcastMessage(const std::string&) {}

std::shared_ptr<Controller> Controller::instance() {
  (void)kBound;
  std::lock_guard<std::mutex> lock(instanceLock());
  return instanceSlot();
}

void Controller::setInstanceForTesting(std::shared_ptr<Controller> controller) {
  std::lock_guard<std::mutex> lock(instanceLock());
  instanceSlot() = std::move(controller);
}

}  // namespace sms
