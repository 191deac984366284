#include "Source/PDPStoreEntities.h"

#include <map>
#include <mutex>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace pdp {
namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr int kLevel = 40;

hvu::StaticLogger logger(const char* operation) { return makeLogger(std::string("DATA:pdp:") + operation); }

TsSharedRef<TsStringRef> stateKey(TsStringRef serviceID, TsStringRef entity) {
  return TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, serviceID, entity));
}

bool isPublishable(const IPAddress& a) { return !a.isZero() && a.toString() != "0.0.0.0" && !a.toString().empty(); }

}  // namespace

namespace {

// The unit's service ID (caller owns) from the setup Interface entities; `any` tells whether there
// were entities at all.
TsStringRef lookUpServiceID(int32_t unit, bool* any) {
  auto pattern = TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(
      kQcxDynamicStoreDomainSetup, kQcxDynamicStoreAnyRegex, kQcxEntNetInterface));
  TsTypeRef patterns[] = {pattern.get()};
  auto patternArray = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(patterns, 1));
  auto found = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(nullptr, nullptr, patternArray.get()));
  *any = TsDictionaryGetCount(found.get()) > 0;
  const std::string deviceName = "ip" + std::to_string(unit + 1);
  TsStringRef match = nullptr;
  TsDictionaryApply(found.get(), [&](TsStringRef key, TsTypeRef value) {
    if (match || TsGetTypeID(value) != kTsTypeIDDictionary) return;
    auto entity = static_cast<TsDictionaryRef>(value);
    TsTypeRef type = TsDictionaryGetValue(entity, kQcxPropNetInterfaceType);
    TsTypeRef device = TsDictionaryGetValue(entity, kQcxPropNetInterfaceDeviceName);
    if (!TsEqual(type, kQcxValNetInterfaceTypeWendmire) || TsGetTypeID(device) != kTsTypeIDString ||
        TsStringGetView(static_cast<TsStringRef>(device)) != deviceName) {
      return;
    }
    match = key;
  });
  if (!match) return nullptr;
  auto parts = TsSharedRef<TsArrayRef>::adopt(TsStringCreateArrayBySeparatingStrings(match, TSSTR("/")));
  if (TsArrayGetCount(parts.get()) != 5) return nullptr;
  return static_cast<TsStringRef>(TsRetain(TsArrayGetValueAtIndex(parts.get(), 3)));
}

std::mutex gWriterLock;
bool gWriterAnswer = true;
bool gWriterPublishes = true;
std::map<int32_t, std::string>& unitServiceIDs() {  // under gWriterLock
  static auto* ids = new std::map<int32_t, std::string>;
  return *ids;
}

}  // namespace

TsStringRef findServiceID(int32_t unit) {
  bool any = false;
  TsStringRef id = lookUpServiceID(unit, &any);
  if (!any) {
    hvu::StaticLogger log = logger("findServiceID");
    HVU_LOG(log, kLevel, "Found no interfaces");
  }
  return id;
}

bool writeServiceEntryToConfluxaStore(int32_t unit, int32_t mode) {
  recordPacketDataStandInCall("writeServiceEntryToConfluxaStore(" + std::to_string(unit) + ", " +
                              std::to_string(mode) + ")");
  std::lock_guard<std::mutex> guard(gWriterLock);
  if (!gWriterPublishes) return gWriterAnswer;
  bool any = false;
  if (auto present = TsSharedRef<TsStringRef>::adopt(lookUpServiceID(unit, &any))) return gWriterAnswer;
  std::string& id = unitServiceIDs()[unit];
  if (id.empty()) {
    auto uuid = TsSharedRef<const TsUUID*>::adopt(TsUUIDCreate());
    auto text = TsSharedRef<TsStringRef>::adopt(uuid ? TsUUIDCreateString(uuid.get()) : nullptr);
    id = text ? std::string(TsStringGetView(text.get())) : "unit-" + std::to_string(unit);
  }
  auto idText = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(id));
  auto key = TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainSetup, idText.get(), kQcxEntNetInterface));
  auto device = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("ip" + std::to_string(unit + 1)));
  TsStringRef keys[] = {kQcxPropNetInterfaceType, kQcxPropNetInterfaceDeviceName};
  TsTypeRef values[] = {kQcxValNetInterfaceTypeWendmire, device.get()};
  auto entity = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 2));
  if (!QcxDynamicStoreSetValue(nullptr, key.get(), entity.get())) return false;
  return gWriterAnswer;
}

namespace testing {
void setServiceEntryWriter(bool answer, bool publishes) {
  std::lock_guard<std::mutex> guard(gWriterLock);
  gWriterAnswer = answer;
  gWriterPublishes = publishes;
}
bool serviceEntryWriterScripted() {
  std::lock_guard<std::mutex> guard(gWriterLock);
  return !(gWriterAnswer && gWriterPublishes);
}
}  // namespace testing

uint32_t familyOfAddressString(TsStringRef text) {
  IPAddress address{std::string(TsStringGetView(text))};
  return address.toIPv4Word() != 0xFFFFFFFFu ? kFamilyIPv4 : kFamilyIPv6;
}

TsDictionaryRef createIPv4Entity(const IPAddress& address, const std::string& interfaceName) {
  if (!address.isIPv4()) return nullptr;
  auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(address.toString()));
  auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(interfaceName));
  auto signature = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("Cellular WAN: " + interfaceName));
  TsTypeRef one[] = {text.get()};
  TsTypeRef mask[] = {TSSTR("255.255.255.255")};
  auto addresses = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(one, 1));
  auto masks = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(mask, 1));
  TsStringRef keys[] = {kQcxPropNetIPv4Addresses, kQcxPropNetIPv4Router, kQcxPropNetIPv4SubnetMasks,
                        kQcxPropInterfaceName, kQcxPropNetSignature};
  TsTypeRef values[] = {addresses.get(), text.get(), masks.get(), name.get(), signature.get()};
  return TsDictionaryCreate(keys, values, 5);
}

TsArrayRef createDNSServerList(int32_t unit, uint32_t family, const IPAddress& primary, const IPAddress& secondary,
                               TsDictionaryRef currentEntity, bool preferPrimaryDNS,
                               const std::function<bool()>& allowNoDNS) {
  hvu::StaticLogger log = logger("buildDNSDictionary");
  auto servers = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const IPAddress* a : {&primary, &secondary}) {
    if (!isPublishable(*a)) continue;
    auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(a->toString()));
    TsArrayAppendValue(servers.get(), text.get());
  }
  if (TsArrayGetCount(servers.get()) == 0 && !(allowNoDNS && allowNoDNS())) {
    HVU_LOG(log, kLevel, "Empty DNS Servers list is not allowed for Unit %d", unit);
    return nullptr;
  }
  TsTypeRef current = TsDictionaryGetValue(currentEntity, kQcxPropNetDNSServerAddresses);
  bool firstOther = true;
  for (TsIndex i = 0; TsGetTypeID(current) == kTsTypeIDArray && i < TsArrayGetCount(static_cast<TsArrayRef>(current));
       ++i) {
    TsTypeRef server = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(current), i);
    if (TsGetTypeID(server) != kTsTypeIDString || familyOfAddressString(static_cast<TsStringRef>(server)) == family) {
      continue;
    }
    if (preferPrimaryDNS && firstOther) {
      const TsIndex at = TsArrayGetCount(servers.get()) == 0 ? 0 : 1;
      TsArrayInsertValueAtIndex(servers.get(), at, server);
    } else {
      TsArrayAppendValue(servers.get(), server);
    }
    firstOther = false;
  }
  return TsArrayCreateCopy(servers.get());
}

bool cleanupStoreOnOffline(int32_t unit, uint32_t family) {
  hvu::StaticLogger log = logger("cleanupStoreOnOffline");
  HVU_LOG(log, kLevel, "Doing unit %d Qcx cleanup while during offline for IPFamily %u", unit, family);
  auto toRemove = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  auto serviceID = TsSharedRef<TsStringRef>::adopt(findServiceID(unit));
  if (!serviceID) {
    HVU_LOG(log, kLevel, "failed to get serviceID in unit %d for IPFamily %u", unit, family);
    return false;
  }
  QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.vorlane.Wendmire:offline", nullptr, nullptr);
  if (!store) {
    HVU_LOG(log, kLevel, "failed create dynamic store in unit %d for IPFamily %u", unit, family);
    return false;
  }
  auto dnsKey = stateKey(serviceID.get(), kQcxEntNetDNS);
  auto addressKey = stateKey(serviceID.get(), family == kFamilyIPv4 ? kQcxEntNetIPv4 : kQcxEntNetIPv6);
  if (!dnsKey) {
    HVU_LOG(log, kLevel, "failed create service entity key for DNS in unit %d for IPFamily %u", unit, family);
    QcxDynamicStoreRelease(store);
    return false;
  }
  if (!addressKey) {
    HVU_LOG(log, kLevel, "failed create service entity key in unit %d for IPFamily %u", unit, family);
    QcxDynamicStoreRelease(store);
    return false;
  }
  auto current = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(store, dnsKey.get()));
  auto remaining = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  TsTypeRef servers = TsGetTypeID(current.get()) == kTsTypeIDDictionary
                          ? TsDictionaryGetValue(static_cast<TsDictionaryRef>(current.get()), kQcxPropNetDNSServerAddresses)
                          : nullptr;
  if (TsGetTypeID(servers) == kTsTypeIDArray) {
    TsArrayApply(static_cast<TsArrayRef>(servers), [&](TsTypeRef server) {
      if (TsGetTypeID(server) == kTsTypeIDString && familyOfAddressString(static_cast<TsStringRef>(server)) != family) {
        TsArrayAppendValue(remaining.get(), server);
      }
    });
  }
  auto toSet = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  if (TsArrayGetCount(remaining.get()) == 0) {
    TsArrayAppendValue(toRemove.get(), dnsKey.get());
  } else {
    TsStringRef keys[] = {kQcxPropNetDNSServerAddresses};
    TsTypeRef values[] = {remaining.get()};
    auto entity = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreate(keys, values, 1));
    TsDictionarySetValue(toSet.get(), dnsKey.get(), entity.get());
  }
  TsArrayAppendValue(toRemove.get(), addressKey.get());
  // The family goes offline only once its entities are gone: a refused set is a failure, so the
  // caller does not leave stale addresses published behind an offline family.
  const bool stored = QcxDynamicStoreSetMultiple(store, toSet.get(), toRemove.get(), nullptr);
  QcxDynamicStoreRelease(store);
  if (!stored) HVU_LOG(log, kLevel, "QcxDynamicStoreSetMultiple() result 0 for Unit %d", unit);
  return stored;
}

}  // namespace pdp
