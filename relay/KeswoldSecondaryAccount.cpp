// The secondary's way into the primary's records: which account it belongs to, which slot it
// holds, the individual secret that opens that slot (kept in the credential store), its local
// individual credentials, its own device record, the version check and the expired token.

#include <charconv>
#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Source/Common/HvRootVersion.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

using namespace keswold_secondary;

TsStringSharedRef tsString(std::string_view s) { return hvu::ts::makeTsStringFromStdString(std::string(s)); }

// A decimal slot key; text that is no number gives 0.
int slotNumber(std::string_view text) {
  // The whole text has to be digits: "12" gives 12, while "12a", an empty text or a number too
  // large for int gives 0. A slot key "0" gives 0 as well, so the result alone does not tell the
  // two apart.
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A missing or non-numeric "ts" counts as 0, so the first rewrite of such a record starts from the
// bottom. The number is read as 64 bits because counters reach past the signed 32-bit range, the
// floor 4,294,467,295 among them, and is then cut to its low 32 bits.
uint32_t timeStampOf(TsDictionaryRef content) {
  auto n = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(content, kKeswoldTimeStampKey));
  int64_t v = 0;
  if (!n || !TsNumberGetInt64(n, &v)) return 0;
  return static_cast<uint32_t>(v);
}

}  // namespace

// Reads one stored record and accepts it only if it is a dictionary; a missing value or one of
// another type gives an empty reference. Callers that look at an account which may not be the
// current one pass that account as the secret's name.
TsDictionarySharedRef KeswoldSecondaryControl::copyDecryptedDictionary(TsStringRef key, const char* secretName) {
  auto value = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(key, true, secretName));
  if (!asDictionary(value.get())) return {};
  // The result takes its own reference, because the adopted one is released when this method
  // returns.
  return TsDictionarySharedRef(static_cast<TsDictionaryRef>(value.get()));
}

// ---- the account

bool KeswoldSecondaryControl::findMainCfgToUse(TsStringSharedRef& key, TsDictionarySharedRef& configuration) {
  // Tries the remembered account first and searches the store only if that account no longer gives
  // this device a slot or its configuration has an unacceptable version. On true, both out
  // parameters are set; on false, both are empty. The search also changes state: it can move the
  // object to another account.
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("findMainCfgToUse");
  key.reset();
  configuration.reset();
  TsStringRef own = getDeviceId();
  // The comparison is with -1 because 0 is a possible result of findDeviceSlot for a device that
  // was found.
  if (!fAccountId.empty() && findDeviceSlot(fAccountId, own) != -1) {
    configuration = copyDecryptedDictionary(copyMainConfigKey().get());
    TsTypeRef version = TsDictionaryGetValueForKey(configuration.get(), kKeswoldVersionKey);
    if (TsGetTypeID(version) == kTsTypeIDString && validateSchemaVersion(static_cast<TsStringRef>(version), false)) {
      key = copyMainConfigKey();
    }
  }
  // The first attempt may have left a configuration whose version was refused, so it is dropped
  // before the search.
  if (!key) {
    configuration.reset();
    // Every account that gives this device a slot is taken in turn: the last one wins.
    auto keys = hvu::ts::TsArraySharedRef::adopt(TsPreferencesCopyKeyList(
        TSSTR(kPhoneServicesPreferencesDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    // The key list covers the whole preferences domain, with assignments, device records and other
    // values mixed in. The prefix test leaves the main configuration keys, and the account is
    // taken from the rest of the key.
    for (TsIndex i = 0; i < TsArrayGetCount(keys.get()); ++i) {
      TsTypeRef candidate = TsArrayGetValueAtIndex(keys.get(), i);
      if (view(candidate).substr(0, std::string_view(kKeswoldMainConfigPrefix).size()) != kKeswoldMainConfigPrefix) {
        continue;
      }
      auto name = static_cast<TsStringRef>(candidate);
      const std::string account = accountFromMainConfigKey(name);
      if (findDeviceSlot(account, own) == -1) continue;
      // The candidate belongs to the key array, which goes away at the end of this block, so the
      // out parameter needs a reference of its own.
      key = TsStringSharedRef(name);
      HVU_LOG(log, kLevel, "Detected account to use: %s", account.c_str());
      // The account, the active secret and the remembered last account change together, and before
      // the configuration is read, since that read names no secret of its own.
      fAccountId = account;
      if (fCryptoService) fCryptoService->setActiveSecret(account);
      PhoneServicesStorage::getInstance()->setValue(TSSTR(kLastAccountKey), tsString(account).get());
      configuration = copyDecryptedDictionary(name);
    }
  }
  if (!key) {
    HVU_LOG(log, kLevel, "No Account found - bailout");
  } else if (!configuration) {
    // An account was found but its configuration did not open. The key is cleared so that the
    // caller is not handed a key without a configuration; the account chosen above stays in place.
    HVU_LOG(log, kLevel, "Config %s is of invalid format or missing - bailout", std::string(view(key.get())).c_str());
    key.reset();
  }
  return key != nullptr;
}

// Slots are matched by device identifier, so without one there is nothing to look for; in that
// case the out parameter is left untouched.
bool KeswoldSecondaryControl::copyMainCfg(TsDictionarySharedRef& configuration) {
  assertSynchronized();
  if (!getDeviceId()) return false;
  TsStringSharedRef key;
  return findMainCfgToUse(key, configuration);
}

// Finds the slot an account gives to a device, or -1. Two records must agree: the assignments must
// list the device, and the device's own record must name the same account. With assignments {"1":
// X, "2": Y}, device Y and a record of Y whose "account" is this account, the result is 2; if that
// record names another account, it is -1.
int KeswoldSecondaryControl::findDeviceSlot(const std::string& account, TsStringRef deviceId) {
  assertSynchronized();
  TsDictionarySharedRef assignments = copyDecryptedDictionary(copyAssignmentsKey(account).get(), account.c_str());
  if (!assignments) return -1;
  TsTypeRef version = TsDictionaryGetValueForKey(assignments.get(), kKeswoldVersionKey);
  if (TsGetTypeID(version) != kTsTypeIDString || !validateSchemaVersion(static_cast<TsStringRef>(version), false)) {
    return -1;
  }
  TsDictionaryRef slots = asDictionary(TsDictionaryGetValueForKey(assignments.get(), kKeswoldAssignments));
  if (TsDictionaryGetCount(slots) == 0 || !deviceId) return -1;
  std::optional<std::string> slotKey;
  TsDictionaryApply(slots, [&](TsStringRef slot, TsTypeRef device) {
    // The walk cannot be stopped early, so the test on slotKey keeps the first match if a device
    // is listed under several slots.
    if (!slotKey && TsGetTypeID(device) == kTsTypeIDString && view(device) == view(deviceId)) {
      slotKey = std::string(view(slot));
    }
  });
  if (!slotKey) return -1;
  // The device record is opened with the secret of the account being examined, which during a
  // search is not necessarily the active one.
  TsDictionarySharedRef record = copyDecryptedDictionary(copyDeviceKey(deviceId).get(), account.c_str());
  if (!record || view(TsDictionaryGetValueForKey(record.get(), kKeswoldDeviceAccount)) != account) return -1;
  return slotNumber(*slotKey);
}

// ---- the individual configuration

TsDictionarySharedRef KeswoldSecondaryControl::getIndividualCfgFromNimbrel(TsDictionaryRef configuration) {
  // Finds this device's slot key in the assignments, makes sure the individual secret is loaded,
  // then tries that secret on each encrypted slot of the configuration. An empty result may mean
  // that the secret has just been requested from the primary; nothing here waits for the answer,
  // so the caller has to come back later.
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("getIndividualCfgFromNimbrel");
  TsTypeRef slotsValue = TsDictionaryGetValueForKey(configuration, kKeswoldCfgSlots);
  auto slots = TsGetTypeID(slotsValue) == kTsTypeIDArray ? static_cast<TsArrayRef>(slotsValue) : nullptr;
  if (TsArrayGetCount(slots) == 0) {
    HVU_LOG(log, kLevel, "Account %s do not have data slots - bailout", fAccountId.c_str());
    return {};
  }
  HVU_LOG(log, kLevel, "Account %s have %d data slot(s)", fAccountId.c_str(), static_cast<int>(TsArrayGetCount(slots)));
  TsDictionarySharedRef assignments = copyDecryptedDictionary(copyAssignmentsKey().get());
  if (!assignments) {
    HVU_LOG(log, kLevel, "Impossible! No assigments for account %s in storage", fAccountId.c_str());
    return {};
  }
  TsTypeRef version = TsDictionaryGetValueForKey(assignments.get(), kKeswoldVersionKey);
  if (TsGetTypeID(version) != kTsTypeIDString || !validateSchemaVersion(static_cast<TsStringRef>(version), false)) {
    HVU_LOG(log, kLevel, "Impossible! Schema version mismatch for account %s", fAccountId.c_str());
    return {};
  }
  TsDictionaryRef entries = asDictionary(TsDictionaryGetValueForKey(assignments.get(), kKeswoldAssignments));
  if (TsDictionaryGetCount(entries) == 0) {
    HVU_LOG(log, kLevel, "Impossible! No slots in assigments for account %s in storage", fAccountId.c_str());
    return {};
  }
  const std::string own(view(getDeviceId()));
  std::optional<std::string> slotKey;
  TsDictionaryApply(entries, [&](TsStringRef slot, TsTypeRef device) {
    // Without a device identifier the own text is empty, and it must not match an assignment that
    // holds an empty string.
    if (!slotKey && !own.empty() && TsGetTypeID(device) == kTsTypeIDString && view(device) == own) {
      slotKey = std::string(view(slot));
    }
  });
  if (!slotKey) {
    HVU_LOG(log, kLevel, "Impossible! No data slot for us - bailout");
    return {};
  }
  TsTypeRef primary = TsDictionaryGetValueForKey(configuration, kKeswoldPrimaryDeviceId);
  const bool hasPrimary = TsGetTypeID(primary) == kTsTypeIDString;
  // The key check has to stay on the left: it is what loads fIndividualKey, and with the operands
  // swapped it would be skipped whenever the configuration names no primary. If the credential
  // store is locked the check gives true, so no request goes out and the next test ends the call.
  if (!checktIndividualEncryptionKey() && hasPrimary) requestIndividualSecret(static_cast<TsStringRef>(primary));
  // A stored secret of no bytes is kept as set: it opens nothing, so the primary is asked below.
  if (!fIndividualKey) {
    HVU_LOG(log, kLevel, "No individual secret key given - bailout");
    return {};
  }
  // A slot's place in the array says nothing about its owner; the "slotId" inside the decrypted
  // content does. For slot key "2", a blob that does not open or carries "1" is passed over until
  // one with "2" turns up. The identifiers are compared as text, not as numbers.
  for (TsIndex j = 0; j < TsArrayGetCount(slots); ++j) {
    TsTypeRef blob = TsArrayGetValueAtIndex(slots, j);
    if (TsGetTypeID(blob) != kTsTypeIDData) {
      HVU_LOG(log, kLevel, "Incorrect slot %d data format", static_cast<int>(j));
      continue;
    }
    auto opened = TsTypeSharedRef::adopt(decryptPropertyList(static_cast<TsDataRef>(blob), *fIndividualKey));
    TsDictionaryRef slot = asDictionary(opened.get());
    TsTypeRef id = TsDictionaryGetValueForKey(slot, kKeswoldSlotId);
    if (slot && TsGetTypeID(id) == kTsTypeIDString && view(id) == *slotKey) {
      HVU_LOG(log, kLevel, "My slot %s", slotKey->c_str());
      // The slot is owned by the decrypted value of this round, so the result keeps a reference of
      // its own.
      return TsDictionarySharedRef(slot);
    }
  }
  // Reached when no blob opened to our slot, which is taken as a sign that the secret is out of
  // date, so the primary is asked for another.
  HVU_LOG(log, kLevel, "Incorrect individual key given, request new one?");
  if (hasPrimary) requestIndividualSecret(static_cast<TsStringRef>(primary));
  return {};
}

// ---- the individual secret

bool KeswoldSecondaryControl::checktIndividualEncryptionKey() {
  // Loads the individual secret into memory on first use. False means that a new secret should be
  // requested; true does not promise a key, because a locked store or another read error also
  // gives true. Callers therefore test fIndividualKey as well.
  assertSynchronized();
  if (fIndividualKey) return true;
  hvu::StaticLogger log = operationLogger("checktIndividualEncryptionKey");
  std::string generic;
  std::string value;
  const int found = readKeychainCacheString(TSSTR(kIndividualSecretItem), generic, value);
  if (found == 1) {
    HVU_LOG(log, kLevel, "No individual secret in keychain - request new one");
    return false;
  }
  if (found == 2) {
    HVU_LOG(log, kLevel, "KeyChain is locked - retry later");
    return true;
  }
  if (found != 0) return true;
  std::vector<uint8_t> bytes;
  // Whatever was decoded before an error is dropped, so a damaged entry becomes an empty key
  // rather than a partial one.
  if (!vemo::base64Decode(value, bytes)) bytes.clear();
  fIndividualKey = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  if (fIndividualKey->empty()) {
    HVU_LOG(log, kLevel, "Individual secret is not of valid format");
    return false;
  }
  HVU_LOG(log, kLevel, "Individual secret was successfully restored from keychain");
  return true;
}

// The secret must not be null. A new vector replaces the old one instead of being written over it,
// so a holder of the earlier pointer keeps the bytes it had. The store takes text, hence base64,
// which checktIndividualEncryptionKey decodes again.
void KeswoldSecondaryControl::saveIndividualEncryptionKey(TsDataRef secret) {
  assertSynchronized();
  const uint8_t* bytes = TsDataGetBytePtr(secret);
  fIndividualKey = std::make_shared<std::vector<uint8_t>>(bytes, bytes + TsDataGetLength(secret));
  // The key stays in memory either way; the line says only what reached the store.
  if (writeKeychainCacheString(TSSTR(kIndividualSecretItem), kIndividualSecretGeneric,
                               vemo::base64Encode(*fIndividualKey))) {
    HVU_LOG(operationLogger("saveIndividualEncryptionKey"), kLevel, "saved individual key");
  } else {
    HVU_LOG(operationLogger("saveIndividualEncryptionKey"), kLevel, "failed to save individual key");
  }
}

bool KeswoldSecondaryControl::isCurrentIndividualKey(TsDataRef secret) {
  assertSynchronized();
  if (!secret || !checktIndividualEncryptionKey() || !fIndividualKey) return false;
  const size_t length = TsDataGetLength(secret);
  // The lengths are compared first because std::equal takes its length from the held key and would
  // read past the end of a shorter secret.
  if (length != fIndividualKey->size()) return false;
  return length == 0 || std::equal(fIndividualKey->begin(), fIndividualKey->end(), TsDataGetBytePtr(secret));
}

// Sends the primary a one-off command and returns at once. The log line comes before the test of
// the transport, so it appears even when there is no transport and nothing is sent.
void KeswoldSecondaryControl::requestIndividualSecret(TsStringRef destination) {
  assertSynchronized();
  HVU_LOG(makeNamedLogger("ps.kws"), kLevel, "Requesting individual secret for account '%s", fAccountId.c_str());
  if (!fMessagesSync) return;
  auto message = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(message.get(), "cmd", TSSTR("requestIndividualSecret"));
  if (TsStringRef sender = getDeviceId()) TsDictionarySetValueForKey(message.get(), "sender", sender);
  fMessagesSync->sendMessageToDevice(destination, TSSTR(kKeswoldMessagePrefix), message.get());
}

// ---- local individual credentials

TsStringSharedRef KeswoldSecondaryControl::localCredentialsKey() const {
  // The account is part of the key, so each account has its own stored credentials. With no
  // account there is no key, and saving does nothing.
  if (fAccountId.empty()) return {};
  return tsString(std::string(kLocalCredentialsKey) + fAccountId);
}

// Null credentials are passed on as a null value, which erases the stored entry. The member
// fIndividualCredentials is not touched here.
void KeswoldSecondaryControl::saveIndividualCredentials(const std::shared_ptr<KeswoldIndividualCfg>& credentials) {
  assertSynchronized();
  TsStringSharedRef key = localCredentialsKey();
  if (!key) return;
  auto value = credentials ? TsTypeSharedRef::adopt(serializeIndividualCredentials(*credentials)) : TsTypeSharedRef();
  if (!PhoneServicesStorage::getInstance()->setValue(key.get(), value.get(), true)) return;
  HVU_LOG(operationLogger("saveIndividualCredentials"), kLevel,
          value ? "Saved credentials to local store" : "Erased credentials in local store");
}

void KeswoldSecondaryControl::loadIndividualCredentials() {
  assertSynchronized();
  TsStringSharedRef key = localCredentialsKey();
  TsDictionarySharedRef form = key ? copyDecryptedDictionary(key.get()) : TsDictionarySharedRef();
  // With no account or no stored entry the member is cleared, so credentials of an earlier account
  // do not linger after a change.
  if (!form) {
    fIndividualCredentials.reset();
    return;
  }
  fIndividualCredentials = std::make_shared<KeswoldIndividualCfg>();
  deserializeIndividualCredentials(*fIndividualCredentials, form.get());
  HVU_LOG(operationLogger("loadIndividualCredentials"), kLevel, "Loaded credentials from local store");
}

// ---- this device's record

void KeswoldSecondaryControl::publishDeviceRecord(TsDictionaryRef record, const std::optional<std::string>& impi,
                                                  const std::optional<std::string>& impu,
                                                  const std::optional<std::string>& imsi,
                                                  const std::optional<std::string>& token) {
  // Amends an existing device record and sends it if needed. Fields passed as nullopt keep their
  // stored value, while an empty string is written as given. Without a record passed in, the
  // stored one is used; if there is none either, nothing is created.
  assertSynchronized();
  if (!getDeviceId()) return;
  TsDictionarySharedRef base = record ? TsDictionarySharedRef(record) : copyDecryptedDictionary(copyDeviceKey().get());
  if (!base) return;
  auto updated = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(base.get()));
  auto set = [&](const char* name, const std::optional<std::string>& value) {
    if (value) TsDictionarySetValueForKey(updated.get(), name, tsString(*value).get());
  };
  set(kKeswoldDeviceImpi, impi);
  set(kKeswoldDeviceImpu, impu);
  set(kKeswoldDeviceImsi, imsi);
  set(kKeswoldDeviceLastExpiredToken, token);
  if (!TsDictionaryGetValueForKey(updated.get(), kKeswoldDeviceHardware)) {
    TsDictionarySetValueForKey(updated.get(), kKeswoldDeviceHardware, tsString(fOwner->hardware()).get());
  }
  TsTypeRef versionValue = TsDictionaryGetValueForKey(base.get(), kKeswoldVersionKey);
  auto version = TsGetTypeID(versionValue) == kTsTypeIDString ? static_cast<TsStringRef>(versionValue) : nullptr;
  // The copy still carries the old "ts" here, so equality means that no field changed. An
  // unchanged record is left alone if its version is acceptable, which keeps repeated calls from
  // raising the counter; with a missing or refused version it is sent again.
  if (version && TsEqual(updated.get(), base.get()) && validateSchemaVersion(version, true)) return;
  uint32_t ts = timeStampOf(base.get());
  // A record without a version counts as 0.0 and so as an old one. For example, a 2.2 record
  // stamped 1,700,000,000 goes out with 4,294,467,296, while a 2.3 record at 41 goes out with 42.
  const auto [major, minor] = version ? parseSchemaVer(version) : std::make_pair(0u, 0u);
  // Records of the older schemas were stamped by the primary's clock: jump past every such stamp.
  if (major <= 2 && minor <= 2 && ts < kKeswoldDeviceTimeStampFloor) ts = kKeswoldDeviceTimeStampFloor;
  sendRecord(copyDeviceKey().get(), updated.get(), ts + 1, true);
}

void KeswoldSecondaryControl::handleServiceTokenExpired(const std::string& token) {
  assertSynchronized();
  HVU_LOG(operationLogger("handleServiceTokenExpired"), kLevel,
          "================================ Evaluating Service Token Expired ================================");
  // Only the token is passed, so the identities in the record stay as they are. Reporting the same
  // token again leaves the record equal and normally sends nothing; without a stored device record
  // the token is not recorded.
  if (TsDictionarySharedRef record = copyDecryptedDictionary(copyDeviceKey().get())) {
    publishDeviceRecord(record.get(), std::nullopt, std::nullopt, std::nullopt, token);
  }
}

// Only reports a difference and blocks nothing. The versions are compared as whole text, so an
// older and a newer primary are logged alike. Fetching the configuration may switch the current
// account, as findMainCfgToUse does.
void KeswoldSecondaryControl::checkForCompatibleVersion() {
  assertSynchronized();
  TsDictionarySharedRef configuration;
  if (!copyMainCfg(configuration)) return;
  const std::string primary(view(TsDictionaryGetValueForKey(configuration.get(), kKeswoldHalvessaVersion)));
  const std::string secondary = HvGetRootVersionString();
  if (primary != secondary) {
    HVU_LOG(operationLogger("checkForCompatibleVersion"), kLevel, "Hv version mismatch. primary: %s, secondary: %s",
            primary.c_str(), secondary.c_str());
  }
}
