// The relay's device list: the accounts the local store knows, the devices holding their slots,
// the free slots, and the superseded accounts dropped from the store.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "relay/KeswoldDataModel.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr hvu::LogLevel kLevel = 40;

std::string_view view(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? TsStringGetView(static_cast<TsStringRef>(s)) : std::string_view();
}
bool hasPrefix(TsStringRef key, std::string_view prefix) { return view(key).substr(0, prefix.size()) == prefix; }

struct AccountInfo {
  TsTypeSharedRef primaryDeviceId;
  TsTypeSharedRef phoneNumber;
  int64_t slots = 0;
  int64_t assignments = 0;
  TsTypeSharedRef mcc;
  uint32_t timeStamp = 0;
};

TsTypeSharedRef number(int64_t v) { return TsTypeSharedRef::adopt(TsNumberCreateInt64(v)); }

// The value, or an empty string standing for "none" where a client expects the key to be there.
TsTypeRef orNone(const TsTypeSharedRef& v) { return v ? v.get() : TSSTR(""); }

}  // namespace

TsDictionarySharedRef KeswoldDataModel::compileDeviceListInfo() {
  assertSynchronized();
  hvu::StaticLogger log = makeNamedLogger("ps.kdm:compileDeviceListInfo");
  auto result = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  if (!fAccountId.empty()) {
    TsDictionarySetValueForKey(result.get(), kPSAccountId, hvu::ts::makeTsStringFromStdString(fAccountId).get());
  }
  if (fDeviceId) TsDictionarySetValueForKey(result.get(), kPSDeviceId, fDeviceId.get());
  if (fDevType != 0) {
    TsDictionarySetValueForKey(result.get(), kPSKeswoldCalling,
                               TsBooleanGet(getProductConfiguration().fIsSecondaryDevice));
  }

  auto snapshot = TsDictionarySharedRef::adopt(TsPreferencesCopyMultiple(
      nullptr, TSSTR(kPhoneServicesPreferencesDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  std::map<std::string, AccountInfo> accounts;  // byte order
  std::set<std::string> assigned;
  std::vector<std::string> seenDevices;
  auto devices = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());

  auto decrypt = [&](TsStringRef key, TsTypeRef value, const std::string& account) {
    if (!fCryptoService || !value) return TsDictionarySharedRef();
    return hvu::ts::adoptCast<TsDictionaryRef>(fCryptoService->decrypt(key, value, account.c_str()));
  };
  auto versionValid = [](TsDictionaryRef content) {
    auto ver = hvu::ts::cast<TsStringRef>(TsDictionaryGetValueForKey(content, kKeswoldVersionKey));
    return ver && validateSchemaVersion(ver, false);
  };

  auto handleAccount = [&](TsStringRef key, TsTypeRef value, const std::string& account) {
    TsDictionarySharedRef content = decrypt(key, value, account);
    if (!content) return;
    if (!versionValid(content.get())) {
      HVU_LOG(log, kLevel, "schema version mismatch - account skipped");
      return;
    }
    TsTypeRef primary = TsDictionaryGetValueForKey(content.get(), kKeswoldPrimaryDeviceId);
    if (TsGetTypeID(primary) != kTsTypeIDString) {
      HVU_LOG(log, kLevel, "primary device ID is missing in config - probably old format - skipped");
      return;
    }
    AccountInfo info;
    TsTypeRef cfgSlots = TsDictionaryGetValueForKey(content.get(), kKeswoldCfgSlots);
    auto maxDevices = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(content.get(), kKeswoldMaxDeviceNumber));
    int64_t max = 0;
    if (cfgSlots) {
      info.slots = TsGetTypeID(cfgSlots) == kTsTypeIDArray ? TsArrayGetCount(static_cast<TsArrayRef>(cfgSlots)) : 0;
    } else if (maxDevices && TsNumberGetInt64(maxDevices, &max)) {
      info.slots = max;
    } else {
      info.slots = 5;
    }
    auto ts = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(content.get(), kKeswoldTimeStampKey));
    int64_t stamp = 0;
    if (ts && TsNumberGetInt64(ts, &stamp)) info.timeStamp = static_cast<uint32_t>(stamp);
    info.primaryDeviceId = TsTypeSharedRef(primary);
    info.phoneNumber = TsTypeSharedRef(TsDictionaryGetValueForKey(content.get(), kKeswoldPhoneNumber));
    info.mcc = TsTypeSharedRef(TsDictionaryGetValueForKey(content.get(), kKeswoldCarrierMCC));
    AccountInfo& entry = accounts.emplace(account, std::move(info)).first->second;

    TsStringSharedRef assignKey = copyAssignmentsKey(account);
    TsTypeRef assignValue = TsDictionaryGetValue(snapshot.get(), assignKey.get());
    if (!assignValue) return;
    TsDictionarySharedRef assignRec = decrypt(assignKey.get(), assignValue, account);
    if (!assignRec) {
      HVU_LOG(log, kLevel, "assignRec cannot be decoded");
      return;
    }
    if (!versionValid(assignRec.get())) {
      HVU_LOG(log, kLevel, "schema version mismatch - assignment record skipped");
      return;
    }
    auto slots = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(assignRec.get(), kKeswoldAssignments));
    if (!slots) {
      HVU_LOG(log, kLevel, "assSlots not found");
      return;
    }
    entry.assignments = TsDictionaryGetCount(slots);
    TsDictionaryApply(slots, [&](TsStringRef, TsTypeRef deviceId) {
      if (TsGetTypeID(deviceId) != kTsTypeIDString) {
        HVU_LOG(log, kLevel, "slotDeviceId is not a TsString");
        return;
      }
      TsStringSharedRef deviceKey = copyDeviceKey(static_cast<TsStringRef>(deviceId));
      TsTypeRef deviceValue = TsDictionaryGetValue(snapshot.get(), deviceKey.get());
      if (!deviceValue) {
        HVU_LOG(log, kLevel, "deviceRec not found");
        return;
      }
      TsDictionarySharedRef deviceRec = decrypt(deviceKey.get(), deviceValue, account);
      if (!deviceRec) {
        HVU_LOG(log, kLevel, "deviceRec %s cannot be decoded", std::string(view(deviceKey.get())).c_str());
        return;
      }
      if (view(TsDictionaryGetValueForKey(deviceRec.get(), kKeswoldDeviceAccount)) != account) {
        HVU_LOG(log, kLevel, "device info does not match account info - convert to orphan. Need to be taken care of");
        return;
      }
      auto device = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      TsDictionarySetValueForKey(device.get(), kPSAccountId, hvu::ts::makeTsStringFromStdString(account).get());
      TsDictionarySetValueForKey(device.get(), kPSDeviceId, deviceId);
      if (entry.phoneNumber) TsDictionarySetValueForKey(device.get(), kPSMdn, entry.phoneNumber.get());
      TsTypeRef enable = TsDictionaryGetValueForKey(deviceRec.get(), kKeswoldDeviceEnable);
      TsDictionarySetValueForKey(device.get(), kPSStatus, enable ? enable : kTsBooleanTrue);
      TsTypeRef hardware = TsDictionaryGetValueForKey(deviceRec.get(), kKeswoldDeviceHardware);
      if (TsGetTypeID(hardware) == kTsTypeIDString) TsDictionarySetValueForKey(device.get(), kPSDeviceHardware, hardware);
      TsArrayAppendValue(devices.get(), device.get());
      const std::string id(view(deviceId));
      HVU_LOG(log, kLevel, "dev:%s belongs to account:%s", id.c_str(), account.c_str());
      assigned.insert(id);
    });
  };

  TsDictionaryApply(snapshot.get(), [&](TsStringRef key, TsTypeRef value) {
    if (hasPrefix(key, kKeswoldMainConfigPrefix)) {
      const std::string account = accountFromMainConfigKey(key);
      if (!account.empty()) handleAccount(key, value, account);
    } else if (hasPrefix(key, kKeswoldDevicePrefix)) {
      std::string id = suffixAfterPrefix(key, TSSTR(kKeswoldDevicePrefix));
      if (!id.empty()) seenDevices.push_back(std::move(id));
    }
  });

  for (const std::string& id : seenDevices) {
    if (assigned.count(id)) continue;
    auto device = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(device.get(), kPSAccountId, TSSTR("foreign"));
    TsDictionarySetValueForKey(device.get(), kPSDeviceId, hvu::ts::makeTsStringFromStdString(id).get());
    TsArrayAppendValue(devices.get(), device.get());
    HVU_LOG(log, kLevel, "dev:%s - foreign orphan", id.c_str());
  }
  TsDictionarySetValueForKey(result.get(), kPSDeviceList, devices.get());

  auto accountList = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const auto& [account, info] : accounts) {
    bool superseded = false;
    for (const auto& [other, otherInfo] : accounts) {
      if (other != account && TsEqual(otherInfo.primaryDeviceId.get(), info.primaryDeviceId.get()) &&
          otherInfo.timeStamp > info.timeStamp) {
        superseded = true;
        break;
      }
    }
    if (superseded) {
      PhoneServicesStorage::getInstance()->setValue(copyMainConfigKey(account).get(), nullptr);
      PhoneServicesStorage::getInstance()->setValue(copyAssignmentsKey(account).get(), nullptr);
      continue;
    }
    auto entry = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(entry.get(), kPSAccountId, hvu::ts::makeTsStringFromStdString(account).get());
    TsDictionarySetValueForKey(entry.get(), kPSPrimaryDeviceId, info.primaryDeviceId.get());
    const int64_t free = info.slots - info.assignments;
    TsDictionarySetValueForKey(entry.get(), kPSAccountFreeSlots, number(free < 0 ? 0 : free).get());
    TsDictionarySetValueForKey(entry.get(), kPSMdn, orNone(info.phoneNumber));
    TsDictionarySetValueForKey(entry.get(), kPSMcc, orNone(info.mcc));
    TsArrayAppendValue(accountList.get(), entry.get());
  }
  TsDictionarySetValueForKey(result.get(), kPSAccountList, accountList.get());
  return TsDictionarySharedRef(result.get());
}
