#include "Source/DeviceManagement/OMADMLocalStore.h"

#include <cstdint>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDataSharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kDMModule = 35;  // "dm"
constexpr int kRestoreFound = 0;
constexpr int kRestoreNotReadableYet = 2;

hvu::StaticLogger logger() { return makeModuleLogger(kDMModule); }

std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<OMADMLocalStore>& instanceSlot() {
  static std::shared_ptr<OMADMLocalStore> s;
  return s;
}

}  // namespace

struct OMADMLocalStoreTesting {
  static std::shared_ptr<OMADMLocalStore> make() { return std::shared_ptr<OMADMLocalStore>(new OMADMLocalStore()); }
};

std::shared_ptr<OMADMLocalStore> OMADMLocalStore::instance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  std::shared_ptr<OMADMLocalStore>& slot = instanceSlot();
  if (!slot) {
    slot = OMADMLocalStoreTesting::make();
    std::lock_guard<std::mutex> storeLock(slot->fMutex);
    slot->restore_locked();
  }
  return slot;
}

OMADMLocalStore::OMADMLocalStore()
    : fGeneric(TsDataSharedRef::adopt(TsDataCreate(nullptr, 0))),
      fStore(hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable())) {}

TsTypeSharedRef OMADMLocalStore::copyValue(TsStringRef key) {
  if (!key || !usingOMADM()) return {};
  std::lock_guard<std::mutex> lock(fMutex);
  if (!fRestored) restore_locked();
  return TsTypeSharedRef(TsDictionaryGetValue(fStore.get(), key));
}

bool OMADMLocalStore::setValue(TsStringRef key, TsTypeRef value) {
  if (!key || !usingOMADM()) return true;
  std::lock_guard<std::mutex> lock(fMutex);
  if (!fRestored) restore_locked();
  const TsTypeSharedRef previous(TsDictionaryGetValue(fStore.get(), key));
  auto put = [&](TsTypeRef v) {
    if (v) {
      TsDictionarySetValue(fStore.get(), key, v);
    } else {
      TsDictionaryRemoveValue(fStore.get(), key);
    }
  };
  put(value);
  // Saved at once, also while a restore is still to come (the credential store could not be
  // read yet): the store holds one key, which each write replaces whole, so nothing unrestored
  // is lost, and deferring would lose a fresh credential if the daemon stopped first. The cache
  // writer refuses a store it cannot read, so a store in that state is never recreated. A second
  // key would need the save deferred until a restore succeeds.
  if (save_locked()) return true;
  // A restored store goes back to what a restart would read again; one that could not be read
  // yet holds nothing older to go back to, and keeps the new value for this run.
  if (fRestored) put(previous.get());
  return false;
}

void OMADMLocalStore::restore_locked() {
  if (!usingOMADM()) {
    logger().log(40, "Not using OMADM. OMADM store data not restored");
    return;
  }
  if (fRestored) return;

  TsDataSharedRef generic, data;
  int status = readKeychainCache(TSSTR(kOMADMStoreName), generic, data);
  int32_t simulated = 0;
  if (ZIVPersistentProperties::instance()->getHexValue(kOMADMSimulatedRestoreStatusProperty, simulated)) {
    status = simulated;
  }

  if (status == kRestoreFound) {
    if (data && TsDataGetLength(data.get()) > 0) {
      auto restored = hvu::ts::adoptCast<TsDictionaryRef>(TsPropertyListCreateWithData(
          data.get(), kTsPropertyListMutableContainers, nullptr, nullptr));
      if (restored && mergeMissing_locked(restored.get())) save_locked();
      fRestored = true;
      return;
    }
    logger().log(40, "Warning: OMADM store has no data");
  } else if (status == kRestoreNotReadableYet) {
    return;  // tried again at the next access
  }

  if (migrate_locked()) save_locked();
  fRestored = true;
}

bool OMADMLocalStore::migrate_locked() {
  TsStringRef domain = TSSTR(kOMADMStoreName);
  auto keys = TsArraySharedRef::adopt(
      TsPreferencesCopyKeyList(domain, kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
  const TsIndex count = TsArrayGetCount(keys.get());
  if (count == 0) return false;
  auto values = TsDictionarySharedRef::adopt(
      TsPreferencesCopyMultiple(keys.get(), domain, kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
  TsPreferencesSetMultiple(nullptr, keys.get(), domain, kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
  TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
  const bool changed = mergeMissing_locked(values.get());
  logger().log(40, "Attempt to migrate %lu key(s). OMADM store changed: %s", static_cast<unsigned long>(count),
               changed ? "true" : "false");
  return changed;
}

bool OMADMLocalStore::mergeMissing_locked(TsDictionaryRef from) {
  bool added = false;
  TsDictionaryApply(from, [&](TsStringRef key, TsTypeRef value) {
    if (TsDictionaryContainsKey(fStore.get(), key)) return;
    TsDictionarySetValue(fStore.get(), key, value);
    added = true;
  });
  return added;
}

bool OMADMLocalStore::save_locked() {
  if (!usingOMADM()) {
    logger().log(40, "Not using OMADM. OMADM store data not saved");
    return true;
  }
  auto bytes = TsDataSharedRef::adopt(TsPropertyListCreateData(fStore.get(), kTsPropertyListBinaryFormat, nullptr));
  if (!bytes || !writeKeychainCache(TSSTR(kOMADMStoreName), fGeneric.get(), bytes.get())) {
    logger().log(40, "Error: Fail to save OMADM store");
    return false;
  }
  return true;
}

namespace dm::testing {
void resetOMADMLocalStore() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  instanceSlot().reset();
}
}  // namespace dm::testing
