// The primary's relay accounts, devices and secrets: the account record made from the credential
// sets, the secondaries' slots and their secrets, the requests for them, the device records, the
// clean-up of stale accounts and the last record version.

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldPrimaryHelpers.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesRecords.h"
#include "relay/PhoneServicesStorage.h"
#include "Platform/Files/Files.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/Common/HvRootVersion.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"

using namespace keswold_primary;

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr const char* kRequestIndividualSecret = "requestIndividualSecret";

// A copy in which every "value" entry of a dictionary, at any depth, is the mask: a message that
// is not what it should be may still carry a secret there.
TsTypeSharedRef maskedValues(TsTypeRef value) {
  if (TsGetTypeID(value) == kTsTypeIDDictionary) {
    auto out = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionaryApply(static_cast<TsDictionaryRef>(value), [&](TsStringRef key, TsTypeRef v) {
      if (view(key) == "value") {
        TsDictionarySetValue(out.get(), key, TSSTR(kRelayMaskedValue));
      } else {
        TsDictionarySetValue(out.get(), key, maskedValues(v).get());
      }
    });
    return TsTypeSharedRef(out.get());
  }
  if (TsGetTypeID(value) == kTsTypeIDArray) {
    auto out = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayApply(static_cast<TsArrayRef>(value), [&](TsTypeRef v) { TsArrayAppendValue(out.get(), maskedValues(v).get()); });
    return TsTypeSharedRef(out.get());
  }
  return TsTypeSharedRef(value);
}
std::string describeMasked(TsTypeRef value) { return describeRelayValue(maskedValues(value).get()); }

int64_t numberOf(TsTypeRef v) {
  int64_t n = 0;
  if (TsGetTypeID(v) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(v), &n)) return 0;
  return n;
}

// Records of a schema before 3.3 ("2.3", "3.1", none) still count their versions the old way.
bool oldSchema(TsDictionaryRef record) {
  auto [major, minor] = KeswoldDataModel::parseSchemaVer(asText(TsDictionaryGetValueForKey(record, kKeswoldVersionKey)));
  return major < 3 || minor < 3;
}

}  // namespace

TsDictionarySharedRef KeswoldPrimaryControl::copyStoredRecord(TsStringRef key) {
  if (!key) return {};
  return hvu::ts::adoptCast<TsDictionaryRef>(PhoneServicesStorage::getInstance()->copyValue(key, true));
}

// ---- the secondaries' messages

void KeswoldPrimaryControl::handleMessage(const hvu::ts::TsArraySharedRef& changedKeys,
                                          const hvu::ts::TsDictionarySharedRef& records) {
  assertSynchronized();
  if (!changedKeys || !records) return;
  hvu::StaticLogger log = operationLogger("handleMessage");
  if (!TsArrayContainsValue(changedKeys.get(), TSSTR(kKeswoldMessagePrefix))) {
    HVU_LOG(log, kLevel, "Unknown message received. changes: %s, dict: %s", describeMasked(changedKeys.get()).c_str(),
            describeMasked(records.get()).c_str());
    return;
  }
  TsTypeRef value = TsDictionaryGetValueForKey(records.get(), kKeswoldMessagePrefix);
  TsDictionaryRef message = asDictionary(value);
  if (!message) {
    HVU_LOG(log, kLevel, "Message is invalid or of wrong type: %s", describeMasked(value).c_str());
    return;
  }
  TsTypeRef cmd = TsDictionaryGetValueForKey(message, "cmd");
  if (TsGetTypeID(cmd) != kTsTypeIDString) {
    HVU_LOG(log, kLevel, "Message cmd is invalid or of wrong type: %s", describeMasked(cmd).c_str());
    return;
  }
  if (view(cmd) != kRequestIndividualSecret) {
    HVU_LOG(log, kLevel, "Message cmd is not recognized: %s", describeMasked(cmd).c_str());
    return;
  }
  TsStringRef sender = asText(TsDictionaryGetValueForKey(message, "sender"));
  TsDictionarySharedRef device = sender ? copyStoredRecord(copyDeviceKey(sender).get()) : TsDictionarySharedRef();
  TsStringRef account = device ? asText(TsDictionaryGetValueForKey(device.get(), kKeswoldDeviceAccount)) : nullptr;
  TsDictionarySharedRef assignments =
      account && !view(account).empty() ? copyStoredRecord(copyAssignmentsKey(std::string(view(account))).get())
                                        : TsDictionarySharedRef();
  TsDictionaryRef slots = assignments ? asDictionary(TsDictionaryGetValueForKey(assignments.get(), kKeswoldAssignments))
                                      : nullptr;
  std::optional<uint32_t> slot;
  if (slots) {
    TsDictionaryApply(slots, [&](TsStringRef key, TsTypeRef holder) {
      if (slot || TsGetTypeID(holder) != kTsTypeIDString || view(holder) != view(sender)) return;
      std::string_view text = view(key);
      uint32_t n = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      // The counters grow to the slot: a slot far past any real account is no slot.
      if (error == std::errc() && end == text.data() + text.size() && n < kMaxSlots) slot = n;
    });
  }
  if (!slot) {
    HVU_LOG(log, kLevel, "Ignore %s command because of something", kRequestIndividualSecret);
    return;
  }
  if (fSecretRequestCounts.size() <= *slot) fSecretRequestCounts.resize(*slot + 1, 0);
  const uint32_t count = ++fSecretRequestCounts[*slot];
  const uint32_t every = fSecretReplySuppressEvery;
  if (every == 0 || (every != UINT32_MAX && count % every != 0)) {
    sendIndividualSecret(sender, *slot, std::string(view(account)));
  } else {
    HVU_LOG(log, kLevel, "Suppress reply on %s to prevent loop (id %u)", kRequestIndividualSecret, count);
  }
}

void KeswoldPrimaryControl::sendIndividualSecret(TsStringRef device, uint32_t slot, const Account& account) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("sendIndividualSecret");
  const std::string accountId = account ? *account : fAccountId;
  const std::string deviceId(view(device));
  hvu::ts::TsArraySharedRef keys = hvu::ts::adoptCast<TsArrayRef>(PhoneServicesStorage::getInstance()->copyValue(
      hvu::ts::makeTsStringFromStdString(kLocalKeysKeyPrefix + accountId).get(), true));
  if (!keys || slot >= static_cast<uint32_t>(TsArrayGetCount(keys.get())) || !fMessagesSync) {
    HVU_LOG(log, kLevel, "Failed to send individual secret for account '%s' slot %u to device %s", accountId.c_str(),
            slot, deviceId.c_str());
    return;
  }
  HVU_LOG(log, kLevel, "Sending individual secret for account '%s' slot %u to device %s", accountId.c_str(), slot,
          deviceId.c_str());
  TsTypeRef key = TsArrayGetValueAtIndex(keys.get(), static_cast<TsIndex>(slot));
  auto message = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(message.get(), "cmd", TSSTR("individualSecret"));
  if (TsGetTypeID(key) == kTsTypeIDData) TsDictionarySetValueForKey(message.get(), "value", key);
  fMessagesSync->sendMessageToDevice(device, TSSTR(kKeswoldMessagePrefix), message.get());
}

// ---- device records

void KeswoldPrimaryControl::writeDeviceRecord(TsStringRef account, TsStringRef device, bool commit) {
  assertSynchronized();
  if (!account || !device) return;
  hvu::ts::TsStringSharedRef key = copyDeviceKey(device);
  uint32_t stamp = 1;
  if (TsDictionarySharedRef stored = copyStoredRecord(key.get())) {
    const int64_t ts = numberOf(TsDictionaryGetValueForKey(stored.get(), kKeswoldTimeStampKey));
    int64_t base = ts;
    if (oldSchema(stored.get()) && ts < static_cast<int64_t>(kKeswoldDeviceTimeStampFloor)) {
      base = kKeswoldDeviceTimeStampFloor;
    }
    // A stored stamp at the counter's end starts it again rather than wrapping to zero.
    stamp = base >= 0 && base < static_cast<int64_t>(UINT32_MAX) ? static_cast<uint32_t>(base + 1) : 1;
  }
  auto content = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(content.get(), kKeswoldDeviceAccount, account);
  sendRecord(key.get(), content.get(), stamp, commit);
}

// ---- devices of the account

void KeswoldPrimaryControl::addDevice(const Account& account, TsStringRef device) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("addDevice");
  const std::string accountId = account ? *account : fAccountId;
  const std::string deviceId(view(device));
  TsDictionarySharedRef main = device && !accountId.empty() ? copyStoredRecord(copyMainConfigKey(accountId).get())
                                                            : TsDictionarySharedRef();
  if (!main) {
    HVU_LOG(log, kLevel, "account %s not found in the storage", accountId.c_str());
  } else {
    int64_t maximum = 5;
    TsTypeRef slots = TsDictionaryGetValueForKey(main.get(), kKeswoldCfgSlots);
    TsTypeRef limit = TsDictionaryGetValueForKey(main.get(), kKeswoldMaxDeviceNumber);
    if (TsGetTypeID(slots) == kTsTypeIDArray) {
      maximum = TsArrayGetCount(static_cast<TsArrayRef>(slots));
    } else if (TsGetTypeID(limit) == kTsTypeIDNumber) {
      maximum = numberOf(limit);
    }
    HVU_LOG(log, kLevel, "max devices for account %s: %lld%s", accountId.c_str(), static_cast<long long>(maximum),
            maximum == 0 ? " unlimited" : "");
    hvu::ts::TsStringSharedRef assignmentsKey = copyAssignmentsKey(accountId);
    TsDictionarySharedRef assignments = copyStoredRecord(assignmentsKey.get());
    TsDictionaryRef held =
        assignments ? asDictionary(TsDictionaryGetValueForKey(assignments.get(), kKeswoldAssignments)) : nullptr;
    std::optional<uint32_t> slot;
    bool existing = false;
    if (held) {
      TsDictionaryApply(held, [&](TsStringRef key, TsTypeRef holder) {
        uint32_t n = 0;
        std::string_view text = view(key);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (!slot && view(holder) == deviceId && error == std::errc() && end == text.data() + text.size()) slot = n;
      });
      existing = slot.has_value();
    }
    if (!slot && maximum >= 0) {
      // Unlimited accounts stop at the slot counters' bound too.
      const int64_t bound = maximum == 0 ? static_cast<int64_t>(kMaxSlots) : std::min<int64_t>(maximum, kMaxSlots);
      for (int64_t n = 0; !slot && n < bound; ++n) {
        const std::string key = std::to_string(n);
        if (!held || !TsDictionaryGetValueForKey(held, key.c_str())) slot = static_cast<uint32_t>(n);
      }
    }
    if (!slot) {
      HVU_LOG(log, kLevel, "account %s does not have empty slots", accountId.c_str());
    } else {
      sendIndividualSecret(device, *slot, fAccountId);
      fSecretRequestCounts.clear();
      auto accountText = hvu::ts::makeTsStringFromStdString(accountId);
      if (existing) {
        HVU_LOG(log, kLevel, "found existing configuration slot for dev:%s in account %s", deviceId.c_str(),
                accountId.c_str());
        writeDeviceRecord(accountText.get(), device, true);
      } else {
        auto record = hvu::ts::TsMutableDictionarySharedRef::adopt(
            assignments ? TsDictionaryCreateMutableCopy(assignments.get()) : TsDictionaryCreateMutable());
        auto table = hvu::ts::TsMutableDictionarySharedRef::adopt(held ? TsDictionaryCreateMutableCopy(held)
                                                                       : TsDictionaryCreateMutable());
        TsDictionarySetValueForKey(table.get(), std::to_string(*slot).c_str(), device);
        TsDictionarySetValueForKey(record.get(), kKeswoldAssignments, table.get());
        writeDeviceRecord(accountText.get(), device, false);
        updateRecord(assignmentsKey.get(), record.get(), true);
        HVU_LOG(log, kLevel, "dev:%s added to account: %s", deviceId.c_str(), accountId.c_str());
      }
    }
  }
  if (fOwner) fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, false);
}

void KeswoldPrimaryControl::removeDevice(const Account& account, TsStringRef device) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("removeDevice");
  const std::string accountId = account ? *account : fAccountId;
  const std::string deviceId(view(device));
  hvu::ts::TsStringSharedRef assignmentsKey = copyAssignmentsKey(accountId);
  TsDictionarySharedRef assignments = device ? copyStoredRecord(assignmentsKey.get()) : TsDictionarySharedRef();
  TsDictionaryRef held =
      assignments ? asDictionary(TsDictionaryGetValueForKey(assignments.get(), kKeswoldAssignments)) : nullptr;
  std::optional<std::string> slotKey;
  if (held) {
    TsDictionaryApply(held, [&](TsStringRef key, TsTypeRef holder) {
      if (!slotKey && TsGetTypeID(holder) == kTsTypeIDString && view(holder) == deviceId) slotKey = std::string(view(key));
    });
  }
  if (!slotKey) {
    HVU_LOG(log, kLevel, "dev:%s not found within account:%s", deviceId.c_str(), accountId.c_str());
    return;
  }
  auto record = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(assignments.get()));
  auto table = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(held));
  TsDictionaryRemoveValue(table.get(), hvu::ts::makeTsStringFromStdString(*slotKey).get());
  TsDictionarySetValueForKey(record.get(), kKeswoldAssignments, table.get());
  updateRecord(assignmentsKey.get(), record.get(), false);

  uint32_t slot = 0;
  auto [end, error] = std::from_chars(slotKey->data(), slotKey->data() + slotKey->size(), slot);
  const bool numbered = error == std::errc() && end == slotKey->data() + slotKey->size();
  hvu::ts::TsStringSharedRef keysKey = hvu::ts::makeTsStringFromStdString(kLocalKeysKeyPrefix + accountId);
  hvu::ts::TsArraySharedRef keys =
      hvu::ts::adoptCast<TsArrayRef>(PhoneServicesStorage::getInstance()->copyValue(keysKey.get(), true));
  const bool keyHeld = numbered && keys && slot < static_cast<uint32_t>(TsArrayGetCount(keys.get()));

  hvu::ts::TsStringSharedRef deviceKey = copyDeviceKey(device);
  TsDictionarySharedRef deviceRecord = copyStoredRecord(deviceKey.get());
  TsStringRef impi = deviceRecord ? asText(TsDictionaryGetValueForKey(deviceRecord.get(), kKeswoldDeviceImpi)) : nullptr;
  TsStringRef impu = deviceRecord ? asText(TsDictionaryGetValueForKey(deviceRecord.get(), kKeswoldDeviceImpu)) : nullptr;
  if (impi && impu && canDisableSecondaryCredentials()) {
    std::optional<std::string> imsi;
    if (TsStringRef own = asText(TsDictionaryGetValueForKey(deviceRecord.get(), kKeswoldDeviceImsi))) {
      imsi = std::string(view(own));
    } else if (keyHeld) {
      TsDictionarySharedRef main = copyStoredRecord(copyMainConfigKey(accountId).get());
      TsTypeRef slots = main ? TsDictionaryGetValueForKey(main.get(), kKeswoldCfgSlots) : nullptr;
      if (TsGetTypeID(slots) == kTsTypeIDArray && slot < static_cast<uint32_t>(TsArrayGetCount(static_cast<TsArrayRef>(slots)))) {
        TsDictionarySharedRef config = openSlotConfig(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(slots), slot),
                                                      TsArrayGetValueAtIndex(keys.get(), static_cast<TsIndex>(slot)));
        TsDictionaryRef ims = config ? asDictionary(TsDictionaryGetValueForKey(config.get(), "imsIndividualCredentials"))
                                     : nullptr;
        if (TsStringRef fromSlot = ims ? asText(TsDictionaryGetValueForKey(ims, "imsi")) : nullptr) {
          imsi = std::string(view(fromSlot));
        }
      }
    }
    invalidateIMSCredentials(std::string(view(impi)), std::string(view(impu)), imsi);
  }
  std::vector<uint8_t> fresh = keyHeld ? generateSecret() : std::vector<uint8_t>();
  if (keyHeld && !fresh.empty()) {
    auto replaced = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(keys.get()));
    auto secret = hvu::ts::TsDataSharedRef::adopt(TsDataCreate(fresh.data(), fresh.size()));
    TsArraySetValueAtIndex(replaced.get(), static_cast<TsIndex>(slot), secret.get());
    PhoneServicesStorage::getInstance()->setValue(keysKey.get(), replaced.get(), true);
    fSecretRequestCounts.clear();
    HVU_LOG(log, kLevel, "dev:%s removed from account:%s", deviceId.c_str(), accountId.c_str());
  } else {
    HVU_LOG(log, kLevel, "dev:%s removed from account:%s. Individual key not found", deviceId.c_str(), accountId.c_str());
  }
  updateRecord(deviceKey.get(), nullptr, true);
}

void KeswoldPrimaryControl::enableDevice() {
  assertSynchronized();
  HVU_LOG(operationLogger("enableDevice"), kLevel, "enableDevice IS NOT SUPPORTED on primary device");
}

void KeswoldPrimaryControl::disableDevice() {
  assertSynchronized();
  HVU_LOG(operationLogger("disableDevice"), kLevel, "disableDevice IS NOT SUPPORTED on primary device");
}

// ---- the last record version

void KeswoldPrimaryControl::saveLastNimbrelVersion() {
  assertSynchronized();
  auto number = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(static_cast<int64_t>(fLastNimbrelVer)));
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kLastNimbrelVerKey), number.get());
}

void KeswoldPrimaryControl::adjustLastNimbrelVersion(TsStringRef mainKey, TsDictionaryRef mainConfig) {
  assertSynchronized();
  if (!mainConfig) return;
  hvu::StaticLogger log = operationLogger("adjustLastNimbrelVersion");
  const std::string account = accountFromMainConfigKey(mainKey);
  hvu::ts::TsStringSharedRef assignmentsKey = copyAssignmentsKey(account.empty() ? Account() : Account(account));
  TsDictionarySharedRef assignments = copyStoredRecord(assignmentsKey.get());
  const int64_t t = numberOf(TsDictionaryGetValueForKey(mainConfig, kKeswoldTimeStampKey));
  const int64_t ta = assignments ? numberOf(TsDictionaryGetValueForKey(assignments.get(), kKeswoldTimeStampKey)) : 0;
  const uint32_t before = fLastNimbrelVer;
  auto raise = [&](int64_t to, const char* from) {
    if (to <= static_cast<int64_t>(fLastNimbrelVer) || to > static_cast<int64_t>(UINT32_MAX)) return;
    HVU_LOG(log, kLevel, "fLastNimbrelVer adjusted from %u to %lld taken from %s", fLastNimbrelVer,
            static_cast<long long>(to), from);
    fLastNimbrelVer = static_cast<uint32_t>(to);
  };
  if (oldSchema(mainConfig)) {
    raise(t, std::string(view(mainKey)).c_str());
    if (assignments && oldSchema(assignments.get())) raise(ta, std::string(view(assignmentsKey.get())).c_str());
    if (fLastNimbrelVer < kKeswoldDeviceTimeStampFloor) {
      HVU_LOG(log, kLevel, "fLastNimbrelVer adjusted from %u to migration min %u", fLastNimbrelVer,
              kKeswoldDeviceTimeStampFloor);
      fLastNimbrelVer = kKeswoldDeviceTimeStampFloor;
    }
  } else if (t != 0 && ta != 0 && fLastNimbrelVer == 0) {
    const int64_t larger = std::max(t, ta);
    if (larger > 0 && larger <= static_cast<int64_t>(UINT32_MAX)) fLastNimbrelVer = static_cast<uint32_t>(larger);
  }
  if (fLastNimbrelVer != before) saveLastNimbrelVersion();
}

// ---- cleaning up

void KeswoldPrimaryControl::cleanupAccounts() { cleanupAllAccounts(false); }

void KeswoldPrimaryControl::cleanupAllAccounts(bool removeCurrent) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("cleanupAllAccounts");
  TsDictionarySharedRef info = compileDeviceListInfo();
  TsStringRef own = getDeviceId();
  std::set<std::string> removed;
  auto list = [&](const char* key) {
    TsTypeRef v = info ? TsDictionaryGetValueForKey(info.get(), key) : nullptr;
    return TsGetTypeID(v) == kTsTypeIDArray ? static_cast<TsArrayRef>(v) : nullptr;
  };
  if (TsArrayRef accounts = list(kPSAccountList); accounts && own) {
    TsArrayApply(accounts, [&](TsTypeRef entry) {
      TsDictionaryRef e = asDictionary(entry);
      if (!e || view(TsDictionaryGetValueForKey(e, kPSPrimaryDeviceId)) != view(own)) return;
      const std::string account(view(TsDictionaryGetValueForKey(e, kPSAccountId)));
      if (account.empty() || (!removeCurrent && account == fAccountId)) return;
      removed.insert(account);
      updateRecord(copyMainConfigKey(account).get(), nullptr, true);
      updateRecord(copyAssignmentsKey(account).get(), nullptr, true);
      PhoneServicesStorage::getInstance()->setValue(
          hvu::ts::makeTsStringFromStdString(kLocalKeysKeyPrefix + account).get(), nullptr);
      HVU_LOG(log, kLevel, "Remainings of account %s removed from cloud", account.c_str());
    });
  }
  if (TsArrayRef devices = list(kPSDeviceList); devices && !removed.empty()) {
    TsArrayApply(devices, [&](TsTypeRef entry) {
      TsDictionaryRef e = asDictionary(entry);
      if (!e || !removed.count(std::string(view(TsDictionaryGetValueForKey(e, kPSAccountId))))) return;
      TsStringRef device = asText(TsDictionaryGetValueForKey(e, kPSDeviceId));
      if (!device) return;
      updateRecord(copyDeviceKey(device).get(), nullptr, true);
      HVU_LOG(log, kLevel, "Remainings of device %s removed from cloud", std::string(view(device)).c_str());
    });
  }
}

void KeswoldPrimaryControl::removeAccountRecords(const Account& account) {
  assertSynchronized();
  hvu::ts::TsStringSharedRef mainKey = copyMainConfigKey(account);
  if (!mainKey) return;
  const std::string accountId = account ? *account : fAccountId;
  std::shared_ptr<PhoneServicesStorage> storage = PhoneServicesStorage::getInstance();
  for (const hvu::ts::TsStringSharedRef& key : {copyAssignmentsKey(accountId), mainKey}) {
    if (TsTypeSharedRef::adopt(storage->copyValue(key.get()))) updateRecord(key.get(), nullptr, false);
  }
  storage->setValue(hvu::ts::makeTsStringFromStdString(kLocalKeysKeyPrefix + accountId).get(), nullptr);
}

void KeswoldPrimaryControl::teardownAccount() {
  assertSynchronized();
  if (!fAccountId.empty() && fServiceStatus == kServiceStatusActive) {
    fAccountInvalidationNeeded = true;
    if (canDisableSecondaryCredentials()) invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
  }
  fImsCredentials.reset();
  cleanupAllAccounts(true);
  removeAccountRecords(std::nullopt);
}

// ---- the account record

TsDictionarySharedRef KeswoldPrimaryControl::readSettingsWithOverlay(const char* key) {
  std::shared_ptr<CarrierSettingsBase> settings = CarrierSettingsBase::getShared();
  auto section = [&](const char* domain) {
    if (!settings) return TsDictionarySharedRef();
    TsTypeSharedRef v = settings->copyRawValue(domain, key, false);
    return TsGetTypeID(v.get()) == kTsTypeIDDictionary ? TsDictionarySharedRef(static_cast<TsDictionaryRef>(v.get()))
                                                       : TsDictionarySharedRef();
  };
  TsDictionarySharedRef merged =
      deepMergeDictionary(section(kCarrierSettingsDefaultDomain).get(), section(kCarrierSettingsCarrierDomain).get());
  if (merged) return merged;
  return TsDictionarySharedRef::adopt(TsDictionaryCreateMutable());
}

TsDictionarySharedRef KeswoldPrimaryControl::readSectionForSecondary(const char* base, const char* overlay) {
  TsDictionarySharedRef settings = readSettingsWithOverlay(base);
  TsDictionarySharedRef extra = readSettingsWithOverlay(overlay);
  if (TsDictionaryGetCount(extra.get()) == 0) {
    HVU_LOG(operationLogger("readSettingsWithOverlay"), kLevel, "No overlay dictionary %s", overlay);
    return settings;
  }
  return deepMergeDictionary(settings.get(), extra.get());
}

hvu::ts::TsDataSharedRef KeswoldPrimaryControl::loadEpdgCACert() {
  hvu::StaticLogger log = operationLogger("loadEpdgCACert");
  std::shared_ptr<CarrierBundleInterface> bundles = CarrierBundleInterface::instance();
  const std::string path = (bundles ? bundles->getActiveCarrierBundlePath() : std::string()) + "/CarrierCA.crt";
  std::string bytes;
  // A CA file is a few kilobytes; a bundle that holds more is not one to hand on.
  if (plat::files::readFile(plat::files::At::device(path), kMaxCACertBytes, &bytes) != 0) {
    HVU_LOG(log, kLevel, "Unable to open '%s' for reading", path.c_str());
    return {};
  }
  HVU_LOG(log, kLevel, "ePDG CA certificate file of size %zu loaded", bytes.size());
  // The secondary reads it as a zero-terminated text.
  bytes.push_back('\0');
  return hvu::ts::TsDataSharedRef::adopt(
      TsDataCreate(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<TsIndex>(bytes.size())));
}

TsDictionarySharedRef KeswoldPrimaryControl::copyEmergencyNumbers() {
  std::shared_ptr<EmergencyNumbers> store = EmergencyNumbers::instance();
  if (!store) return {};
  EmergencyNumbers::Lists lists = store->getAllEmergencyNumbers();
  if (lists.empty()) return {};
  auto out = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [key, numbers] : lists) {
    auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (const std::string& n : numbers) TsArrayAppendValue(a.get(), hvu::ts::makeTsStringFromStdString(n).get());
    TsDictionarySetValueForKey(out.get(), std::to_string(static_cast<int>(key)).c_str(), a.get());
  }
  return TsDictionarySharedRef(out.get());
}

void KeswoldPrimaryControl::createKeswoldAccount(
    const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>& credentials) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("createKeswoldAccount");
  if (!fAuthenticationResponse || fAccountId.empty()) return;
  const entitlements::AuthenticationResponseData& answer = *fAuthenticationResponse;
  const std::vector<std::string> tokens = answer.serviceTokens ? *answer.serviceTokens : std::vector<std::string>();
  auto record = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto putText = [&](const char* key, const std::string& value) {
    TsDictionarySetValueForKey(record.get(), key, hvu::ts::makeTsStringFromStdString(value).get());
  };
  putText(kKeswoldPhoneNumber, fPhoneNumber);
  putText(kKeswoldPrimaryDeviceId, std::string(view(getDeviceId())));
  std::shared_ptr<subscriber::t_ims_info> sim = fOwner ? fOwner->copyIMSSIMInfo() : nullptr;
  if (sim && !sim->impu.empty()) {
    auto impus = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (const std::string& i : sim->impu) TsArrayAppendValue(impus.get(), hvu::ts::makeTsStringFromStdString(i).get());
    TsDictionarySetValueForKey(record.get(), kKeswoldImpu, impus.get());
  } else {
    HVU_LOG(log, kLevel, "IMPU is not available - skipped");
  }
  putText(kKeswoldPrimarySubscriberId, entitlements::CarrierEntitlementsControllerCell::getInstance()->getSubscriberId());
  putText(kKeswoldEntitlementUrl, entitlements::getServerAddress(1, TSSTR(kCarrierSettingsDataDomain)));
  auto connectivity = hvu::ts::TsMutableDictionarySharedRef::adopt(serializeConnectivityInfo(answer));
  TsDictionarySetValueForKey(record.get(), kKeswoldImsCommonCredentials, connectivity.get());

  if (!primaryGetsProvisioning()) {
    if (!tokens.empty()) putText(kKeswoldMasterToken, tokens.front());
  } else {
    hvu::ts::TsStringSharedRef keysKey = copyRecordKey(TSSTR(kLocalKeysKeyPrefix));
    hvu::ts::TsArraySharedRef held = copyStoredSlotKeys();
    auto keys = hvu::ts::TsMutableArraySharedRef::adopt(held ? TsArrayCreateMutableCopy(held.get())
                                                             : TsArrayCreateMutable());
    bool grown = false;
    while (static_cast<size_t>(TsArrayGetCount(keys.get())) < tokens.size()) {
      std::vector<uint8_t> secret = generateSecret();
      // Without a fresh secret no slot can be sealed: the account waits for the next attempt.
      if (secret.empty()) return;
      auto data = hvu::ts::TsDataSharedRef::adopt(TsDataCreate(secret.data(), secret.size()));
      TsArrayAppendValue(keys.get(), data.get());
      grown = true;
    }
    if (grown) PhoneServicesStorage::getInstance()->setValue(keysKey.get(), keys.get(), true);
    fSecretRequestCounts.clear();
    auto slots = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    const std::vector<entitlements::KeswoldIMSCredential> sets =
        credentials ? *credentials : std::vector<entitlements::KeswoldIMSCredential>();
    for (size_t i = 0; i < sets.size(); ++i) {
      HVU_LOG(log, kLevel, "%zu. %s", i, entitlements::toString(sets[i]).c_str());
      if (i >= tokens.size()) {
        HVU_LOG(log, kLevel, "Not enough tokens - used %zu and skipped rest of the IMS credentials", tokens.size());
        break;
      }
      KeswoldIndividualCfg slot;
      slot.imsIndividualCredentials = sets[i];
      slot.token = tokens[i];
      if (answer.subscriberIds && i < answer.subscriberIds->size()) slot.subscriberId = (*answer.subscriberIds)[i];
      if (answer.msChap && i < answer.msChap->size()) {
        slot.gatewayUsername = (*answer.msChap)[i].username;
        slot.gatewayPassword = (*answer.msChap)[i].password;
      }
      auto form = hvu::ts::TsMutableDictionarySharedRef::adopt(serializeIndividualCredentials(slot));
      TsDictionarySetValueForKey(form.get(), kKeswoldSlotId, hvu::ts::makeTsStringFromStdString(std::to_string(i)).get());
      TsTypeRef key = TsArrayGetValueAtIndex(keys.get(), static_cast<TsIndex>(i));
      const uint8_t* bytes = TsGetTypeID(key) == kTsTypeIDData ? TsDataGetBytePtr(static_cast<TsDataRef>(key)) : nullptr;
      std::vector<uint8_t> secret =
          bytes ? std::vector<uint8_t>(bytes, bytes + TsDataGetLength(static_cast<TsDataRef>(key))) : std::vector<uint8_t>();
      auto sealed = hvu::ts::TsDataSharedRef::adopt(encryptPropertyList(form.get(), secret));
      // A slot that cannot be sealed would hand its credentials on in the clear or not at all.
      if (!sealed) return;
      TsArrayAppendValue(slots.get(), sealed.get());
    }
    TsDictionarySetValueForKey(record.get(), kKeswoldCfgSlots, slots.get());
    auto empty = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsDictionarySetValueForKey(record.get(), kKeswoldCfgs, empty.get());
  }
  if (hvu::ts::TsDataSharedRef ca = loadEpdgCACert()) TsDictionarySetValueForKey(record.get(), kKeswoldEpdgCACert, ca.get());

  auto root = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySharedRef tech = readSectionForSecondary(kKeswoldCBTechSettings, "TechSettingsSecondaryOverlay");
  TsDictionarySharedRef ims = readSectionForSecondary(kKeswoldCBIMSConfig, "IMSConfigSecondaryOverlay");
  const std::pair<const char*, TsDictionarySharedRef> sections[] = {
      {kKeswoldCBTechSettings, tech},
      {kKeswoldCBIMSConfig, ims},
      {kKeswoldCBCarrierEntitlements,
       readSectionForSecondary(kKeswoldCBCarrierEntitlements, "CarrierEntitlementsSecondaryOverlay")},
      {kKeswoldCBPushSettings, readSectionForSecondary(kKeswoldCBPushSettings, "PushSettingsSecondaryOverlay")},
      {kKeswoldCBLocation, readSectionForSecondary(kKeswoldCBLocation, "LocationSecondaryOverlay")},
  };
  for (const auto& [name, section] : sections) {
    if (TsDictionaryGetCount(section.get()) > 0) TsDictionarySetValueForKey(root.get(), name, section.get());
  }
  TsDictionarySetValueForKey(record.get(), kKeswoldCBRoot, root.get());
  putText(kKeswoldHalvessaVersion, HvGetRootVersionString());
  if (TsDictionarySharedRef numbers = copyEmergencyNumbers()) {
    HVU_LOG(log, kLevel, "EmergencyNumbers: %s", describeRelayValue(numbers.get()).c_str());
    TsDictionarySetValueForKey(record.get(), kKeswoldEmergencyNumbers, numbers.get());
  }
  if (std::shared_ptr<CarrierBundleInterface> bundles = CarrierBundleInterface::instance()) {
    const std::string carrier = bundles->getCarrierFile(BundleType::kCarrier);
    const std::string fallback = bundles->getCarrierFile(BundleType::kDefault);
    if (!carrier.empty()) putText(kKeswoldCarrierBundleName, carrier);
    if (!fallback.empty()) putText(kKeswoldDefaultBundleName, fallback);
  }
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<SimModel> simModel = radio ? radio->getSimModel() : nullptr;
  if (!simModel) {
    HVU_LOG(log, kLevel, "failed to get SIM info");
  } else {
    auto imsi = hvu::ts::makeTsStringFromStdString(subscriber::copyImsi(*simModel));
    auto [mcc, mnc] = copyMccMncStringsFromImsi(imsi.get());
    if (mcc.empty() || mnc.empty()) {
      HVU_LOG(log, kLevel, "failed to copyMCCMNCFromIMSI");
    } else {
      putText(kKeswoldCarrierMCC, mcc);
      putText(kKeswoldCarrierMNC, mnc);
    }
  }
  if (TsDictionaryGetCount(tech.get()) == 0) HVU_LOG(log, kLevel, "tech configuration is not found");
  if (TsDictionaryGetCount(ims.get()) == 0) HVU_LOG(log, kLevel, "ip telephony configuration is not found");
  hvu::ts::TsStringSharedRef mainKey = copyMainConfigKey();
  updateRecord(mainKey.get(), record.get(), true);
  HVU_LOG(log, kLevel, "Keswold account %s created and pushed into cloud", fAccountId.c_str());
}
