#pragma once
// What a PDP context's manager reads from and writes to the network configuration store's state
// domain, apart from the manager itself: the unit's service ID, the IPv4 entity, the merged DNS
// server list and the clean-up when a family goes offline.
//
//   auto id = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));   // the unit's setup Interface
//   auto v4 = TsSharedRef<TsDictionaryRef>::adopt(pdp::createIPv4Entity(IPAddress("10.64.0.5"), "pdp_ip0"));
//
// Lines go to "DATA:pdp:<operation>" at level 40.

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "ZIV/Source/Common/IPAddress.h"

namespace pdp {

inline constexpr uint32_t kFamilyIPv4 = 1;
inline constexpr uint32_t kFamilyIPv6 = 2;

// The ID of the first setup Interface entity {"Type" "com.vorlane.Wendmire", "DeviceName"
// "ip<unit + 1>"} (owned by the caller); null, with "Found no interfaces" when the setup domain
// has none at all. Never cached.
TsStringRef findServiceID(int32_t unit);

// A recording writer for tests of the managers' other parts: records "writeServiceEntryToConfluxaStore(<unit>,
// <mode>)" (recordPacketDataStandInCall) and, when the unit has no setup Interface entity, publishes
// {"Type" "com.vorlane.Wendmire", "DeviceName" "ip<unit + 1>"} under the unit's UUID (one per unit
// for the process, so a republication keeps the ID). True unless a test says otherwise.
bool writeServiceEntryToConfluxaStore(int32_t unit, int32_t mode);

// 1 when `text` is an IPv4 address (or no address at all), 2 otherwise.
uint32_t familyOfAddressString(TsStringRef text);

// {"Addresses" [address], "Router" address, "SubnetMasks" ["255.255.255.255"], "InterfaceName"
// name, "NetworkSignature" "Cellular WAN: <name>"}; null for an address that is not IPv4.
TsDictionaryRef createIPv4Entity(const IPAddress& address, const std::string& interfaceName);

// The servers of a DNS entity for `family`: its non-zero primary and secondary, then the servers
// of the other family from `currentEntity` (the DNS entity in the store now, may be null) in their
// order, except that with `preferPrimaryDNS` the other family's first server comes right after
// this family's primary. An empty own list fails with "Empty DNS Servers list is not allowed for
// Unit %d" unless `allowNoDNS` answers true (asked only then). Null on failure.
TsArrayRef createDNSServerList(int32_t unit, uint32_t family, const IPAddress& primary, const IPAddress& secondary,
                               TsDictionaryRef currentEntity, bool preferPrimaryDNS,
                               const std::function<bool()>& allowNoDNS);

// When `family` goes offline: keeps the other family's servers in the unit's DNS entity (or
// removes it when none remain) and removes the family's address entity, in one multiple-set.
// True when the set was stored; false when it failed or no service ID was found (each logged).
bool cleanupStoreOnOffline(int32_t unit, uint32_t family);

}  // namespace pdp

namespace pdp::testing {
// Scripts the managers' service-entry writer: while set to anything but (true, true) they use the
// recording writer above with this answer (and publication) instead of the store's preferences.
void setServiceEntryWriter(bool answer, bool publishes);
bool serviceEntryWriterScripted();
}  // namespace pdp::testing
