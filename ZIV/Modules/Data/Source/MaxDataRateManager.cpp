#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"

#include <atomic>
#include <mutex>

namespace {

class StandIn final : public MaxDataRateManager {
 public:
  DataRate getMaxDataRate() override { return DataRate::kDataRateUnknown; }
  std::vector<DataRate> getAvailableDataRates() override { return {}; }
  bool setMaxDataRate(DataRate) override { return false; }
};

// Constant-initialised: a binding made by another unit's static initialiser is never overwritten.
std::atomic<MaxDataRateManager::Maker> gMaker{nullptr};

struct Slot {
  std::mutex lock;  // the process-wide mutex of the first creation
  std::shared_ptr<MaxDataRateManager> installed;
  std::shared_ptr<MaxDataRateManager> made;
};

Slot& slot() {
  static auto* s = new Slot;  // never destroyed: used from any thread at exit
  return *s;
}

}  // namespace

DataRate dataRateFromRequest(int64_t value) {
  return value >= 0 && value <= 8 ? static_cast<DataRate>(value) : kDataRateOutOfTable;
}

const char* asString(DataRate rate) {
  switch (rate) {
    case DataRate::kDataRateUnknown: return "kDataRateUnknown";
    case DataRate::kDataRate2G: return "kDataRate2G";
    case DataRate::kDataRate3G: return "kDataRate3G";
    case DataRate::kDataRate4G: return "kDataRate4G";
    case DataRate::kDataRate5G: return "kDataRate5G";
    case DataRate::kDataRate6G: return "kDataRate6G";
    case DataRate::kDataRate7G: return "kDataRate7G";
    case DataRate::kDataRate8G: return "kDataRate8G";
    case DataRate::kDataRate9G: return "kDataRate9G";
  }
  return "Data Rate unknown";
}

const char* indicatorString(DataRate rate) {
  switch (rate) {
    case DataRate::kDataRate2G: return " 2G";
    case DataRate::kDataRate3G: return " 3G";
    case DataRate::kDataRate4G: return "LTE";
    default: return "Cannot convert datarate to indicator string";
  }
}

const char* asString(SetMaxRateSource source) {
  switch (source) {
    case SetMaxRateSource::kUser: return "kUser";
    case SetMaxRateSource::kSwitchEvaluation: return "kSwitchEvaluation";
  }
  return "SetMaxRateSource::???";
}

std::shared_ptr<MaxDataRateManager> MaxDataRateManager::getInstance() {
  Slot& s = slot();
  std::lock_guard<std::mutex> held(s.lock);
  if (s.installed) return s.installed;
  if (!s.made) {
    Maker maker = gMaker.load();
    if (maker) s.made = maker();
    if (!s.made) s.made = std::make_shared<StandIn>();
  }
  return s.made;
}

void MaxDataRateManager::install(std::shared_ptr<MaxDataRateManager> manager) {
  Slot& s = slot();
  std::lock_guard<std::mutex> held(s.lock);
  s.installed = std::move(manager);
}

void MaxDataRateManager::bindMaker(Maker maker) { gMaker.store(maker); }
