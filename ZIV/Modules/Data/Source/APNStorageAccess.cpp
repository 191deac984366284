// The accessors of the storages below the packet-data platform and their stand-ins. The makers
// are constant-initialised atomics, so a binding made by another unit's static initialiser is
// never overwritten by this unit's.
#include <atomic>
#include <mutex>

#include "ZIV/Modules/Data/Includes/APNStorage.h"

namespace {

std::atomic<UIAPNStorageMaker> gUIMaker{nullptr};
std::atomic<EULBOAPNStorageMaker> gEULBOMaker{nullptr};

// The user APNs as one dictionary in memory: no records, no SIM.
class UIStandIn final : public UI_APN_Storage {
 public:
  bool refresh(const std::string&) override { return false; }
  bool setAPNs(TsDictionaryRef apns) override {
    std::lock_guard<std::mutex> held(fLock);
    fAPNs = hvu::ts::TsSharedRef<TsDictionaryRef>(apns);
    return true;
  }
  hvu::ts::TsSharedRef<TsDictionaryRef> getAPNs() override {
    std::lock_guard<std::mutex> held(fLock);
    return fAPNs;
  }
  std::shared_ptr<APNInfo> getAPN(uint32_t, uint32_t, const std::shared_ptr<APNInfo>&, bool) override {
    return nullptr;
  }
  std::shared_ptr<APNInfo> getAttachAPN() override { return nullptr; }
  void dump() override {}

 private:
  std::mutex fLock;
  hvu::ts::TsSharedRef<TsDictionaryRef> fAPNs;
};

// Empty, off and not allowed.
class EULBOStandIn final : public EULBO_APN_Storage {
 public:
  bool refresh(bool, bool) override { return false; }
  std::shared_ptr<APNInfo> getAPN(uint32_t, uint32_t, bool) override { return nullptr; }
  void dump() override {}
  bool setEnabled(bool) override { return false; }
  bool isEnabled() override { return false; }
  bool isAllowed() override { return false; }
};

template <typename Storage, typename Maker, typename StandIn>
std::shared_ptr<Storage> made(std::mutex& lock, std::shared_ptr<Storage>& slot, const std::atomic<Maker>& maker) {
  std::lock_guard<std::mutex> held(lock);
  if (!slot) {
    Maker m = maker.load();
    slot = m ? m() : nullptr;
    if (!slot) slot = std::make_shared<StandIn>();
  }
  return slot;
}

}  // namespace

std::shared_ptr<UI_APN_Storage> getUIAPNStorage() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used from any thread at exit
  static auto* slot = new std::shared_ptr<UI_APN_Storage>;
  return made<UI_APN_Storage, UIAPNStorageMaker, UIStandIn>(*lock, *slot, gUIMaker);
}

std::shared_ptr<EULBO_APN_Storage> getEULBOAPNStorage() {
  static std::mutex* lock = new std::mutex;
  static auto* slot = new std::shared_ptr<EULBO_APN_Storage>;
  return made<EULBO_APN_Storage, EULBOAPNStorageMaker, EULBOStandIn>(*lock, *slot, gEULBOMaker);
}

void bindUIAPNStorageMaker(UIAPNStorageMaker maker) { gUIMaker.store(maker); }
void bindEULBOAPNStorageMaker(EULBOAPNStorageMaker maker) { gEULBOMaker.store(maker); }
