// The primary's relay accounts, devices and secrets: the secondaries' requests for their slot
// secrets, this primary's device records and the last record version. No account is made from
// the credentials yet.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldPrimaryHelpers.h"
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

void KeswoldPrimaryControl::cleanupAccounts() { assertSynchronized(); }

void KeswoldPrimaryControl::createKeswoldAccount(
    const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>&) {
  assertSynchronized();
}
