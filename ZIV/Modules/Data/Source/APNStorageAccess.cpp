// The accessors of the storages below the packet-data platform and their stand-ins. The makers
// are constant-initialised atomics, so a binding made by another unit's static initialiser is
// never overwritten by this unit's.
#include <atomic>
#include <mutex>

#include "Platform/Tessaline/TsNumber.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"

namespace {

std::atomic<UIAPNStorageMaker> gUIMaker{nullptr};
std::atomic<EULBOAPNStorageMaker> gEULBOMaker{nullptr};
std::atomic<OMADMAPNStorageMaker> gOMADMMaker{nullptr};
std::atomic<CellProfileMaker> gCellProfileMaker{nullptr};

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

// The OMA-DM texts in memory: stored and handed back, never parsed (so no records).
class OMADMStandIn final : public OMADM_APN_Storage {
 public:
  void refresh() override {}
  bool setAPNs(TsArrayRef apns) override {
    std::lock_guard<std::mutex> held(fLock);
    fAPNs = hvu::ts::TsSharedRef<TsArrayRef>(apns);
    return true;
  }
  std::shared_ptr<APNInfo> getAPN(uint32_t, uint32_t, const std::shared_ptr<APNInfo>&) override { return nullptr; }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyCurrentAPNSettings() override { return {}; }
  size_t getAPNCount() override { return 0; }
  bool allowsWirelessModem() override { return true; }
  void dump() override {}
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAttachAPN() override {
    std::lock_guard<std::mutex> held(fLock);
    return firstAttachAPN(fAPNs.get());
  }

 private:
  std::mutex fLock;
  hvu::ts::TsSharedRef<TsArrayRef> fAPNs;
};

// The profile in memory, without a record.
class CellProfileStandIn final : public VIRU_CellProfile {
 public:
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAPNDictionary(bool forAttach) override {
    if (forAttach) return {};
    std::lock_guard<std::mutex> held(fLock);
    TsArrayRef apns = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(fProfile.get(), "APNs"));
    return hvu::ts::TsSharedRef<TsDictionaryRef>(
        TsArrayGetCount(apns) > 0 ? hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(apns, 0)) : nullptr);
  }
  hvu::ts::TsSharedRef<TsDictionaryRef> readAttachAPN() override {
    std::lock_guard<std::mutex> held(fLock);
    return hvu::ts::TsSharedRef<TsDictionaryRef>(
        hvu::ts::as<TsDictionaryRef>(TsDictionaryGetValueForKey(fProfile.get(), "AttachAPN")));
  }
  std::shared_ptr<APNInfo> getAPN(uint32_t, uint32_t) override { return nullptr; }
  bool addProfile(TsDictionaryRef profile) override {
    std::lock_guard<std::mutex> held(fLock);
    fProfile = hvu::ts::TsSharedRef<TsDictionaryRef>(profile);
    return true;
  }
  bool delProfile() override {
    std::lock_guard<std::mutex> held(fLock);
    fProfile = {};
    return true;
  }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyProfile() override {
    std::lock_guard<std::mutex> held(fLock);
    return fProfile;
  }
  void refresh() override {}
  void dump() override {}

 private:
  std::mutex fLock;
  hvu::ts::TsSharedRef<TsDictionaryRef> fProfile;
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

std::shared_ptr<OMADM_APN_Storage> getOMADMAPNStorage() {
  static std::mutex* lock = new std::mutex;
  static auto* slot = new std::shared_ptr<OMADM_APN_Storage>;
  return made<OMADM_APN_Storage, OMADMAPNStorageMaker, OMADMStandIn>(*lock, *slot, gOMADMMaker);
}

std::shared_ptr<VIRU_CellProfile> getCellProfile() {
  static std::mutex* lock = new std::mutex;
  static auto* slot = new std::shared_ptr<VIRU_CellProfile>;
  return made<VIRU_CellProfile, CellProfileMaker, CellProfileStandIn>(*lock, *slot, gCellProfileMaker);
}

hvu::ts::TsSharedRef<TsDictionaryRef> firstAttachAPN(TsArrayRef apns) {
  for (TsIndex i = 0; i < TsArrayGetCount(apns); ++i) {
    TsDictionaryRef element = hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(apns, i));
    if (element && TsDictionaryGetValueForKey(element, "AttachAPN") == kTsBooleanTrue)
      return hvu::ts::TsSharedRef<TsDictionaryRef>(element);
  }
  return {};
}

void bindUIAPNStorageMaker(UIAPNStorageMaker maker) { gUIMaker.store(maker); }
void bindEULBOAPNStorageMaker(EULBOAPNStorageMaker maker) { gEULBOMaker.store(maker); }
void bindOMADMAPNStorageMaker(OMADMAPNStorageMaker maker) { gOMADMMaker.store(maker); }
void bindCellProfileMaker(CellProfileMaker maker) { gCellProfileMaker.store(maker); }
