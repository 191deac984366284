#include "relay/KeswoldDataModel.h"

#include <atomic>
#include <charconv>
#include <string_view>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr hvu::LogLevel kLevel = 40;

// One fetch of the primary's identifier at a time, for the whole process.
std::atomic<bool> sDeviceIdFetchUnderWay{false};

hvu::StaticLogger operationLogger(const char* operation) {
  return makeNamedLogger((std::string("ps.kdm:") + operation).c_str());
}

std::string_view view(TsStringRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? TsStringGetView(s) : std::string_view();
}
bool hasPrefix(TsStringRef key, std::string_view prefix) { return view(key).substr(0, prefix.size()) == prefix; }
TsStringRef asString(TsTypeRef v) { return TsGetTypeID(v) == kTsTypeIDString ? static_cast<TsStringRef>(v) : nullptr; }

// A decimal 32-bit number with one optional sign ('-' wraps), nothing else.
bool parseUnsigned(std::string_view text, uint32_t* out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  const auto v = static_cast<uint32_t>(value);
  *out = negative ? static_cast<uint32_t>(0u - v) : v;
  return true;
}

uint32_t timeStampOf(TsDictionaryRef content) {
  auto n = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(content, kKeswoldTimeStampKey));
  int64_t v = 0;
  if (!n || !TsNumberGetInt64(n, &v)) return 0;
  return static_cast<uint32_t>(v);
}

TsDictionarySharedRef copyDomain() {
  return TsDictionarySharedRef::adopt(TsPreferencesCopyMultiple(nullptr, TSSTR(kPhoneServicesPreferencesDomain),
                                                                kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
}

}  // namespace

KeswoldDataModel::KeswoldDataModel(int deviceType, dispatch::QueueRef queue, PhoneServicesControl* owner)
    : SharedLoggable(std::move(queue), "ps.kdm", "ps.kdm"), fDevType(deviceType), fOwner(owner) {
  fSerialNumber = hvu::ts::adoptCast<TsStringRef>(QdCopyAnswer(TSSTR("SerialNumber")));
}

KeswoldDataModel::~KeswoldDataModel() = default;

void KeswoldDataModel::init_sync() {
  assertSynchronized();
  logLocalStore();
}

// ---- keys

TsStringSharedRef KeswoldDataModel::copyRecordKey(TsStringRef prefix, const Account& account) {
  const std::string& suffix = account ? *account : fAccountId;
  if (suffix.empty()) return {};
  return hvu::ts::makeTsStringFromStdString(std::string(view(prefix)) + suffix);
}

TsStringSharedRef KeswoldDataModel::copyMainConfigKey(const Account& account) {
  return copyRecordKey(TSSTR(kKeswoldMainConfigPrefix), account);
}

TsStringSharedRef KeswoldDataModel::copyAssignmentsKey(const Account& account) {
  return copyRecordKey(TSSTR(kKeswoldAssignmentsPrefix), account);
}

TsStringSharedRef KeswoldDataModel::copyDeviceKey(TsStringRef deviceId) {
  TsStringRef id = deviceId ? deviceId : getDeviceId();
  if (view(id).empty() && !deviceId) return hvu::ts::makeTsStringFromStdString(kKeswoldNoDeviceIdKey);
  return hvu::ts::makeTsStringFromStdString(std::string(kKeswoldDevicePrefix) + std::string(view(id)));
}

std::string KeswoldDataModel::suffixAfterPrefix(TsStringRef key, TsStringRef prefix) {
  std::string_view k = view(key);
  const size_t length = view(prefix).size();
  return k.size() > length ? std::string(k.substr(length)) : std::string();
}

std::string KeswoldDataModel::accountFromMainConfigKey(TsStringRef key) {
  return suffixAfterPrefix(key, TSSTR(kKeswoldMainConfigPrefix));
}

std::string KeswoldDataModel::copyAccountFromRecordKey(TsStringRef key) {
  for (const char* prefix : {kKeswoldMainConfigPrefix, kKeswoldAssignmentsPrefix}) {
    if (hasPrefix(key, prefix)) return suffixAfterPrefix(key, TsStringGetConstant(prefix));
  }
  return {};
}

bool KeswoldDataModel::isKeyForThisDevice(TsStringRef key) {
  if (fDevType == 0) return true;
  if (hasPrefix(key, kKeswoldMessagePrefix)) return true;
  return view(key) == view(copyDeviceKey().get());
}

char KeswoldDataModel::recordClassLetter(TsStringRef key) {
  if (hasPrefix(key, kKeswoldMainConfigPrefix)) return 'C';
  if (hasPrefix(key, kKeswoldAssignmentsPrefix)) return 'A';
  if (hasPrefix(key, kKeswoldDevicePrefix)) return 'D';
  return '?';
}

// ---- identity

TsStringRef KeswoldDataModel::getDeviceId() {
  if (fDeviceId) return fDeviceId.get();
  if (fDevType != 0) {
    fDeviceId = TsStringSharedRef::adopt(copyLocalVyrDeviceID());
    return fDeviceId.get();
  }
  if (!sDeviceIdFetchUnderWay.exchange(true)) {
    dispatch::globalQueue()->async([self = shared_from_this()] {
      auto id = TsStringSharedRef::adopt(copyLocalVyrDeviceID());
      self->execute([self, id] {
        if (!id) {
          sDeviceIdFetchUnderWay = false;
          return;
        }
        self->fDeviceId = id;
        self->serviceRefresh(false, false);
      });
    });
  }
  return nullptr;
}

TsStringSharedRef KeswoldDataModel::copyAccountId() const {
  if (fAccountId.empty()) return {};
  return hvu::ts::makeTsStringFromStdString(fAccountId);
}

// ---- schema versions

std::pair<uint32_t, uint32_t> KeswoldDataModel::parseSchemaVer(TsStringRef version) {
  std::string_view text = view(version);
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {0, 0};
  uint32_t major = 0;
  uint32_t minor = 0;
  bool ok = parseUnsigned(text.substr(0, dot), &major);
  if (ok && dot + 1 < text.size()) ok = parseUnsigned(text.substr(dot + 1), &minor);
  if (!ok) {
    HVU_LOG(operationLogger("parseSchemaVer"), kLevel, "Invalid schema version: %s", std::string(text).c_str());
    return {0, 0};
  }
  return {major, minor};
}

bool KeswoldDataModel::validateSchemaVersion(TsStringRef version, bool exact) {
  const uint32_t expected = getSchemaMajor();
  auto [major, minor] = parseSchemaVer(version);
  bool valid = major != 0 && major <= expected;
  if (exact) valid = valid && minor == kKeswoldSchemaMinor && major == expected;
  if (!valid) {
    HVU_LOG(operationLogger("validateSchemaVersion"), kLevel, "Schema version mismatch: expected%s: %u.%u, actual: %s",
            exact ? " exact" : "", expected, kKeswoldSchemaMinor, std::string(view(version)).c_str());
  }
  return valid;
}

uint32_t KeswoldDataModel::getSchemaMajor() {
  if (!getProductConfiguration().fIsPrimaryDevice) return 3;
  std::shared_ptr<CarrierSettingsBase> settings = CarrierSettingsBase::getShared();
  if (!settings) return 2;
  TsTypeSharedRef value = settings->CopyValueFromBundleForKeyHierarchyWithDefault(
      kCarrierSettingsCarrierDomain, std::vector<std::string>{"IMSConfig", "MinDataSchemaVerSecondary"}, {}, false);
  auto n = hvu::ts::cast<TsNumberRef>(value.get());
  int64_t v = 0;
  if (!n || !TsNumberGetInt64(n, &v)) return 2;
  return static_cast<uint32_t>(v);
}

// ---- writing records

TsMutableDictionarySharedRef KeswoldDataModel::stampRecord(TsDictionaryRef content, uint32_t timeStamp) {
  if (!content) return {};
  auto stamped = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(content));
  auto ver = TsStringSharedRef::adopt(TsStringCreateWithFormat("%u.%u", getSchemaMajor(), kKeswoldSchemaMinor));
  auto ts = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(static_cast<int64_t>(timeStamp)));
  TsDictionarySetValueForKey(stamped.get(), kKeswoldVersionKey, ver.get());
  TsDictionarySetValueForKey(stamped.get(), kKeswoldTimeStampKey, ts.get());
  return stamped;
}

void KeswoldDataModel::updateRecord(TsStringRef key, TsDictionaryRef content, bool complete) {
  assertSynchronized();
  if (!fRecordsSync) {
    HVU_LOG(fLogger, kLevel, "updateRecord %s before the records transport is installed - ignored",
            std::string(view(key)).c_str());
    return;
  }
  uint32_t timeStamp = 0;
  if (content) {
    ++fLastNimbrelVer;
    saveLastNimbrelVersion();
    timeStamp = fLastNimbrelVer;
  }
  sendRecord(key, content, timeStamp, complete);
}

void KeswoldDataModel::sendRecord(TsStringRef key, TsDictionaryRef content, uint32_t timeStamp, bool complete) {
  assertSynchronized();
  const std::string name(view(key));
  if (!fRecordsSync || !fCryptoService) {
    HVU_LOG(fLogger, kLevel, "sendRecord %s before the records transport is installed - ignored", name.c_str());
    return;
  }
  TsMutableDictionarySharedRef stamped = stampRecord(content, timeStamp);
  TsTypeSharedRef value;
  if (stamped) {
    value = TsTypeSharedRef::adopt(fCryptoService->encrypt(key, stamped.get()));
    // Writing a deletion here would wipe the record on every device and in the cloud merely
    // because this device has no usable secret yet.
    if (!value) {
      HVU_LOG(fLogger, kLevel, "send update %s dropped: the record cannot be encrypted", name.c_str());
      return;
    }
  }
  PhoneServicesStorage::getInstance()->setValue(key, value.get());
  if (stamped) {
    HVU_LOG(fLogger, kLevel, ">>>>>>> send update [%c-%u] : %s, value:%s", recordClassLetter(key), timeStamp,
            name.c_str(), describeRelayValue(stamped.get()).c_str());
  } else {
    HVU_LOG(fLogger, kLevel, ">>>>>>> send update to remove %s", name.c_str());
  }
  fRecordsSync->update(key, value.get());
  if (complete) fRecordsSync->updateComplete();
}

// ---- receiving records

void KeswoldDataModel::processNimbrelData(const TsDictionarySharedRef& records,
                                          const hvu::ts::TsArraySharedRef& changedKeys) {
  execute([self = shared_from_this(), records, changedKeys] {
    self->processNimbrelData_sync(records.get(), changedKeys.get());
  });
}

void KeswoldDataModel::processNimbrelData_sync(TsDictionaryRef records, TsArrayRef changedKeys) {
  assertSynchronized();
  startProcessing();
  if (changedKeys) {
    const TsIndex count = TsArrayGetCount(changedKeys);
    for (TsIndex i = 0; i < count; ++i) {
      TsStringRef key = asString(TsArrayGetValueAtIndex(changedKeys, i));
      if (!key) continue;
      handleRecordUpdate(key, records ? TsDictionaryGetValue(records, key) : nullptr);
    }
  } else if (records) {
    TsDictionaryApply(records, [this](TsStringRef key, TsTypeRef value) { handleRecordUpdate(key, value); });
  }
  finishProcessing();
}

void KeswoldDataModel::startProcessing() {
  HVU_LOG(fLogger, kLevel, "start processing Nimbrel data");
  fEvaluationRequired = false;
}

void KeswoldDataModel::finishProcessing() {
  if (fEvaluationRequired) {
    fEvaluationRequired = false;
    HVU_LOG(fLogger, kLevel, "finished processing Nimbrel data - service evaluation required");
    serviceRefresh(false, true);
    return;
  }
  HVU_LOG(fLogger, kLevel, "finished processing Nimbrel data - no changes detected");
  if (fOwner) fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, false);
}

void KeswoldDataModel::handleRecordUpdate(TsStringRef key, TsPropertyListRef value) {
  if (hasPrefix(key, kKeswoldVvmConfigPrefix)) return;
  if (hasPrefix(key, kKeswoldMainConfigPrefix)) {
    handleRecord(key, value, TSSTR(kKeswoldMainConfigPrefix), true, &KeswoldDataModel::absorbNimbrelMainConfigUpdate);
  } else if (hasPrefix(key, kKeswoldDevicePrefix)) {
    handleRecord(key, value, TSSTR(kKeswoldDevicePrefix), false, &KeswoldDataModel::absorbNimbrelDeviceConfigUpdate);
  } else if (hasPrefix(key, kKeswoldAssignmentsPrefix)) {
    handleRecord(key, value, TSSTR(kKeswoldAssignmentsPrefix), true,
                 &KeswoldDataModel::absorbNimbrelAssignmentsUpdate);
  }
}

void KeswoldDataModel::handleRecord(TsStringRef key, TsPropertyListRef value, TsStringRef prefix, bool withAccount,
                                    bool (KeswoldDataModel::*absorb)(TsStringRef, TsDictionaryRef, TsDictionaryRef)) {
  const std::string name(view(key));
  Account account;
  if (withAccount) {
    account = suffixAfterPrefix(key, prefix);
    if (account->empty()) {
      HVU_LOG(fLogger, kLevel, "invalid key name %s", name.c_str());
      return;
    }
  }
  UpdateEvaluation result = evaluateUpdate(key, value, account);
  const char letter = recordClassLetter(key);
  if (!result.accepted) {
    if (result.newContent) {
      HVU_LOG(fLogger, kLevel, "<<<<<<<  ignored update [%c-%u] : %s", letter, timeStampOf(result.newContent.get()),
              name.c_str());
    } else if (value) {
      HVU_LOG(fLogger, kLevel, "<<<<<<<  ignored update %s (cannot decrypt)", name.c_str());
    } else {
      HVU_LOG(fLogger, kLevel, "<<<<<<<  ignored update to remove %s", name.c_str());
    }
    return;
  }
  const char* kind = result.stored ? "update" : "new";
  if (result.newContent) {
    HVU_LOG(fLogger, kLevel, "<<<<<<<  recv %s [%c-%u] : %s, value:%s", kind, letter,
            timeStampOf(result.newContent.get()), name.c_str(), describeRelayValue(result.newContent.get()).c_str());
  } else if (value) {
    HVU_LOG(fLogger, kLevel, "<<<<<<<  recv %s %s but cannot decrypt", kind, name.c_str());
  } else {
    HVU_LOG(fLogger, kLevel, "<<<<<<<  recv update to remove %s", name.c_str());
  }
  PhoneServicesStorage::getInstance()->setValue(key, value);
  if ((this->*absorb)(key, result.newContent.get(), result.oldContent.get())) {
    if (!fEvaluationRequired) HVU_LOG(fLogger, kLevel, "changed %s trigger service evaluation", name.c_str());
    fEvaluationRequired = true;
  }
}

TsDictionarySharedRef KeswoldDataModel::decryptRecord(TsStringRef key, TsPropertyListRef value, const Account& account) {
  if (!fCryptoService || !value) return {};
  return hvu::ts::adoptCast<TsDictionaryRef>(
      fCryptoService->decrypt(key, value, account ? account->c_str() : nullptr));
}

KeswoldDataModel::UpdateEvaluation KeswoldDataModel::evaluateUpdate(TsStringRef key, TsPropertyListRef received,
                                                                     const Account& account) {
  UpdateEvaluation result;
  result.stored = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(key));
  if (!result.stored) {
    result.newContent = decryptRecord(key, received, account);
    result.accepted = true;
    return result;
  }
  if (!received || TsGetTypeID(received) == kTsTypeIDString) {
    result.oldContent = decryptRecord(key, result.stored.get(), account);
    result.accepted = true;
    return result;
  }
  if (TsEqual(result.stored.get(), received)) return result;
  result.oldContent = decryptRecord(key, result.stored.get(), account);
  result.newContent = decryptRecord(key, received, account);
  result.accepted = true;
  if (fDevType != 0 && result.oldContent && result.newContent && view(key) == view(copyDeviceKey().get())) {
    // What this device wrote about itself comes back through the transports; the primary may
    // change only the account link.
    if (TsDictionaryGetValueForKey(result.newContent.get(), kKeswoldDeviceHardware)) {
      result.accepted = false;
    } else {
      TsStringRef newAccount = asString(TsDictionaryGetValueForKey(result.newContent.get(), kKeswoldDeviceAccount));
      TsStringRef oldAccount = asString(TsDictionaryGetValueForKey(result.oldContent.get(), kKeswoldDeviceAccount));
      if (newAccount && oldAccount && view(newAccount) == view(oldAccount)) result.accepted = false;
    }
  }
  return result;
}

// ---- local store and the rest

TsMutableDictionarySharedRef KeswoldDataModel::copyLocalRecords() {
  TsDictionarySharedRef all = copyDomain();
  if (!all) return {};
  auto records = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionaryApply(all.get(), [&](TsStringRef key, TsTypeRef value) {
    if (hasPrefix(key, kKeswoldMainConfigPrefix) || hasPrefix(key, kKeswoldDevicePrefix) ||
        hasPrefix(key, kKeswoldAssignmentsPrefix)) {
      TsDictionarySetValue(records.get(), key, value);
    }
  });
  return records;
}

void KeswoldDataModel::logLocalStore() {
  hvu::StaticLogger log = makeNamedLogger("ps.kdm");
  TsDictionarySharedRef all = copyDomain();
  if (!all) {
    HVU_LOG(log, kLevel, "Local store does not exist");
    return;
  }
  HVU_LOG(log, kLevel, "Local store has %ld records", static_cast<long>(TsDictionaryGetCount(all.get())));
  TsDictionaryApply(all.get(), [&](TsStringRef key, TsTypeRef) {
    HVU_LOG(log, kLevel, "  %s", std::string(view(key)).c_str());
  });
}

TsDictionarySharedRef KeswoldDataModel::deepMergeDictionary(TsDictionaryRef base, TsDictionaryRef overlay) {
  if (!overlay) return TsDictionarySharedRef(base);
  if (!base) return TsDictionarySharedRef(overlay);
  auto copy = hvu::ts::adoptCast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(base, kTsPropertyListMutableContainers));
  if (copy && deepMerge(copy.get(), overlay)) return copy;
  hvu::StaticLogger log = makeNamedLogger("ps.kdm");
  HVU_LOG(log, kLevel, "deepMergeDictionary failed to merge");
  HVU_LOG(log, kLevel, "orig: %s", TsDescription(base).c_str());
  HVU_LOG(log, kLevel, "overlay: %s", TsDescription(overlay).c_str());
  return TsDictionarySharedRef(base);
}

void KeswoldDataModel::dumpState() {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("dumpState");
  TsStringRef deviceId = fDeviceId.get();
  HVU_LOG(log, kLevel, "fDevType: %s, fSerialNumber: %s, fDeviceId: %s", fDevType == 0 ? "Primary" : "Secondary",
          fSerialNumber ? std::string(view(fSerialNumber.get())).c_str() : "(null)",
          deviceId ? std::string(view(deviceId)).c_str() : "(null)");
  HVU_LOG(log, kLevel, "fAccountId: %s, fPhoneNumber: %s, fLastNimbrelVer: %u", fAccountId.c_str(),
          fPhoneNumber.c_str(), fLastNimbrelVer);
  if (fRecordsSync) fRecordsSync->dumpState();
}

void KeswoldDataModel::forceCleanUp() {
  assertSynchronized();
  if (fRecordsSync) fRecordsSync->forceCleanUp();
}

void KeswoldDataModel::requestDumpStateFromSecondary() {
  assertSynchronized();
  if (fDevType != 0) return;
  if (!fMessagesSync) {
    HVU_LOG(fLogger, kLevel, "requestDumpStateFromSecondary before the messages transport is installed - ignored");
    return;
  }
  auto destination = TsStringSharedRef::adopt(fMessagesSync->copyWristelDeviceID());
  if (!destination) return;
  auto command = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(command.get(), "cmd", TSSTR("dumpState"));
  TsDictionarySetValueForKey(command.get(), "reason", TSSTR("Triggered by primary device"));
  fMessagesSync->sendMessageToDevice(destination.get(), TSSTR(kKeswoldMessagePrefix), command.get());
}

namespace keswold_testing {
void resetDeviceIdFetch() { sDeviceIdFetchUnderWay = false; }
}  // namespace keswold_testing
