#include "ZIV/Modules/SMS/Source/VoicemailIndicatorModel.h"

#include <mutex>

namespace {

std::mutex& slotLock() {
  static auto* m = new std::mutex();
  return *m;
}

std::shared_ptr<VoicemailIndicatorModel>& slot() {
  static auto* s = new std::shared_ptr<VoicemailIndicatorModel>();
  return *s;
}

}  // namespace

std::shared_ptr<VoicemailIndicatorModel> VoicemailIndicatorModel::getInstance() {
  std::lock_guard<std::mutex> held(slotLock());
  return slot();
}

void VoicemailIndicatorModel::install(std::shared_ptr<VoicemailIndicatorModel> model) {
  std::lock_guard<std::mutex> held(slotLock());
  slot() = std::move(model);
}
