// The primary's relay accounts, devices and secrets: the secondaries' slots and their secrets,
// the requests for them, the device records and the last record version. No account is made from
// the credentials yet.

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
#include "relay/PhoneServicesStorage.h"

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

void KeswoldPrimaryControl::createKeswoldAccount(
    const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>&) {
  assertSynchronized();
}
