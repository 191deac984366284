/*
 * Checks the arguments of each tunnel operation, then sends one call to the root helper and turns
 * its answer into an errno value; the two service operations edit the dynamic store directly
 * instead. startEngine records the link name that the helper reports, and later operations on the
 * tunnel's interface compare their name with it until stopEngine clears it. Operations that take
 * lists check and convert every entry first, so a bad entry fails the call before anything is
 * sent. The lock covers the recorded names and the helper client, so it does not put two
 * operations on one unit in order.
 */
#include "ZIV/Modules/Data/Source/TechEngineSystem.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>

#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"

namespace {

using hvu::ts::TsSharedRef;

// A code of 0 is success in any domain. A posix code has to return before the switch, because the
// cases below are numbered by the helper and its transport, and an equal number there would mean
// something else.
int errnoOf(const WdHelperResult& r) {
  if (r.code == 0) return 0;
  if (r.domain == kWdHelperDomainPosix) return r.code;
  switch (r.code) {
    case wdhelper::kHelperInvalidArgument:
      return EINVAL;
    case wdhelper::kHelperNotFound:
      return ENOENT;
    case wdhelper::kHelperNotSupported:
      return ENOTSUP;
    case wdhelper::kHelperRefused:
      return EPERM;
    case kWdHelperServerDied:
      return ECONNRESET;
    default:
      return EIO;  // the helper's failure, or a transport error
  }
}

// "a.b.c.d" or an IPv6 text, with "/<length>" or not; its family and length (the whole address
// without one). False for anything else.
bool parseAddress(const std::string& text, std::string* address, uint32_t* prefixLength, int* family = nullptr) {
  const size_t slash = text.find('/');
  *address = text.substr(0, slash);
  // Sixteen bytes hold either result, since inet_pton writes 4 for IPv4 and 16 for IPv6. The bytes
  // are thrown away: the call serves as the syntax check, and callers go on with the text.
  unsigned char bytes[16];
  int f = 0;
  if (::inet_pton(AF_INET, address->c_str(), bytes) == 1) {
    f = AF_INET;
  } else if (::inet_pton(AF_INET6, address->c_str(), bytes) == 1) {
    f = AF_INET6;
  } else {
    return false;
  }
  const uint32_t bits = f == AF_INET ? 32 : 128;
  *prefixLength = bits;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    char* end = nullptr;
    const unsigned long n = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || n > bits) return false;
    *prefixLength = static_cast<uint32_t>(n);
  }
  if (family) *family = f;
  return true;
}

std::string ipv4Mask(uint32_t prefixLength) {
  const uint32_t word = prefixLength == 0 ? 0 : htonl(~uint32_t{0} << (32 - prefixLength));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &word, text, sizeof text);
  return text;
}

TsSharedRef<TsStringRef> string(const std::string& text) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(text));
}

// publishService and withdrawService both build their keys here, so what one writes the other
// finds again. A change to the ID or the domain has to reach both.
TsSharedRef<TsStringRef> stateKey(uint32_t unit, TsStringRef entity) {
  auto id = string(TechEngineSystem::serviceID(unit));
  return TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, id.get(), entity));
}

TsSharedRef<TsMutableArrayRef> array() { return TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable()); }

void append(TsMutableArrayRef to, const std::string& text) { TsArrayAppendValue(to, string(text).get()); }

// The service's owned store session for one step.
struct StoreSession {
  // No callback is given because the session is used for reads and writes and never for
  // notifications. Both users hold it as a local, so each return path releases it.
  QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.vorlane.Wendmire:TechEngineSystem", nullptr, nullptr);
  ~StoreSession() { QcxDynamicStoreRelease(store); }
};

// Wherever this library is linked (the daemon), the tunnel's services run on the IKE engine with
// the root helper's system side; a test binds its scripted backend over it.
const bool kEngineBackendBound = [] {
  // Runs during static initialisation, where connecting to the helper would be too early. The
  // default constructor leaves the client null, and client() connects at the first operation.
  nethrel::useEngineBackend(std::make_shared<TechEngineSystem>(), canonicalEAPMethod);
  return true;
}();

}  // namespace

TechEngineSystem::TechEngineSystem(WdHelperRef helper) : fHelper(std::move(helper)) {}

std::string TechEngineSystem::serviceID(uint32_t unit) { return "com.vorlane.Wendmire.tech" + std::to_string(unit); }

WdHelperRef TechEngineSystem::client() {
  std::lock_guard<std::mutex> held(fLock);
  // A client without a server port counts as gone and is replaced under the lock, so two threads
  // cannot both replace it. The caller receives its own reference by value, which stays good for
  // its call even if another thread swaps fHelper meanwhile.
  if (!fHelper || !WdHelperGetServerMachPort(fHelper.get())) fHelper = WdRootHelperCreate();
  return fHelper;
}

bool TechEngineSystem::isUnitLink(uint32_t unit, const std::string& interfaceName) {
  std::lock_guard<std::mutex> held(fLock);
  // The range test must stay first, as it protects the array index. While no start has recorded a
  // name, any name passes for a valid unit.
  return unit < nethrel::kEngineUnits && (fLinks[unit].empty() || fLinks[unit] == interfaceName);
}

int TechEngineSystem::startEngine(uint32_t unit, nethrel::EngineInstance* out) {
  if (unit >= nethrel::kEngineUnits || !out) return EINVAL;
  std::string link;
  // The helper call is made before the lock is taken, so a slow start does not block operations on
  // other units.
  const int err = errnoOf(WdRootHelperStartEngine(client().get(), unit, &link));
  std::lock_guard<std::mutex> held(fLock);
  // A failed start also forgets the name of an earlier link. In that case out is left untouched,
  // since it is filled after the error return.
  fLinks[unit] = err == 0 ? link : std::string();
  if (err != 0) return err;
  const std::string folder = wdhelper::kEngineFolderPrefix + std::to_string(unit) + "/";
  out->socketPath = folder + wdhelper::kEngineSocketName;
  out->resolveFile = folder + wdhelper::kEngineResolveFileName;
  out->tunName = link;
  return 0;
}

int TechEngineSystem::stopEngine(uint32_t unit) {
  if (unit >= nethrel::kEngineUnits) return EINVAL;
  const int err = errnoOf(WdRootHelperStopEngine(client().get(), unit));
  // On failure the name is kept, because the engine may still be running on that link and other
  // names must still be refused.
  if (err == 0) {
    std::lock_guard<std::mutex> held(fLock);
    fLinks[unit].clear();
  }
  return err;
}

int TechEngineSystem::setLinkMtu(uint32_t unit, const std::string& interfaceName, uint32_t mtu) {
  // The name is checked here but not sent: the helper finds the link by unit. Both bounds are
  // inclusive, so 68 and 65535 pass and 67 gives EINVAL.
  if (!isUnitLink(unit, interfaceName) || mtu < 68 || mtu > 65535) return EINVAL;
  return errnoOf(WdRootHelperSetEngineLinkMtu(client().get(), unit, mtu));
}

int TechEngineSystem::addAddress(uint32_t unit, const std::string& interfaceName, const std::string& address,
                                 uint32_t prefixLength) {
  std::string text;
  uint32_t whole = 0;
  if (!isUnitLink(unit, interfaceName) || !parseAddress(address, &text, &whole) || prefixLength > whole) return EINVAL;
  return errnoOf(WdRootHelperAddEngineLinkAddress(client().get(), unit, text.c_str(), prefixLength));
}

int TechEngineSystem::removeAllAddresses(uint32_t unit, const std::string& interfaceName) {
  if (!isUnitLink(unit, interfaceName)) return EINVAL;
  return errnoOf(WdRootHelperRemoveEngineLinkAddresses(client().get(), unit));
}

int TechEngineSystem::setSteering(uint32_t unit, const std::string& epdgAddress, const std::string& interfaceName) {
  std::string text;
  uint32_t length = 0;
  // A single host is meant, so a text with a prefix is refused even where parseAddress would take
  // it. The interface here is not compared with the unit's link; it just has to be named.
  if (unit >= nethrel::kEngineUnits || epdgAddress.find('/') != std::string::npos ||
      !parseAddress(epdgAddress, &text, &length) || interfaceName.empty()) {
    return EINVAL;
  }
  return errnoOf(WdRootHelperSetTunnelSteering(client().get(), unit, text.c_str(), interfaceName.c_str()));
}

int TechEngineSystem::clearSteering(uint32_t unit) {
  if (unit >= nethrel::kEngineUnits) return EINVAL;
  return errnoOf(WdRootHelperClearTunnelSteering(client().get(), unit));
}

int TechEngineSystem::applyPolicies(uint32_t unit, const std::string& tunnelInterface,
                                    const std::vector<nethrel::EngineRule>& rules) {
  if (unit >= nethrel::kEngineUnits || rules.size() > wdhelper::kMaxTunnelPolicies) return EINVAL;
  if (!tunnelInterface.empty() && !isUnitLink(unit, tunnelInterface)) return EINVAL;
  // Each unit owns a band of kPolicyRuleUnitSpan priorities. Unit 1 starts one span above the
  // base, and a rule at first + 3 is sent with order 3. A priority outside the band would land
  // among another unit's rules, so it fails the whole list.
  const uint32_t first = nethrel::kPolicyRuleBase + nethrel::kPolicyRuleUnitSpan * unit;
  std::vector<WdTunnelPolicy> policies;
  for (const nethrel::EngineRule& rule : rules) {
    WdTunnelPolicy p;
    if (rule.priority < first || rule.priority >= first + nethrel::kPolicyRuleUnitSpan) return EINVAL;
    p.order = rule.priority - first;
    // The helper is told a direction and not a table number, so just two tables can be expressed:
    // this unit's own tunnel table and the main one.
    if (rule.table == nethrel::kTunnelTableBase + unit) {
      p.throughTunnel = true;
    } else if (rule.table == nethrel::kMainTable) {
      p.throughTunnel = false;
    } else {
      return EINVAL;
    }
    switch (rule.match) {
      case nethrel::EngineRule::Match::kOutputInterface:
        p.match = WdTunnelPolicy::kOutputInterface;
        p.interfaceName = rule.value;
        if (!isUnitLink(unit, rule.value)) return EINVAL;
        break;
      case nethrel::EngineRule::Match::kFrom:
      case nethrel::EngineRule::Match::kTo:
        p.match = rule.match == nethrel::EngineRule::Match::kFrom ? WdTunnelPolicy::kFrom : WdTunnelPolicy::kTo;
        // A value without a length matches the single host, because parseAddress then fills in 32
        // or 128.
        if (!parseAddress(rule.value, &p.address, &p.prefixLength)) return EINVAL;
        break;
    }
    policies.push_back(std::move(p));
  }
  return errnoOf(WdRootHelperApplyTunnelPolicies(client().get(), unit, tunnelInterface.c_str(), policies));
}

int TechEngineSystem::publishService(uint32_t unit, const nethrel::EngineService& service) {
  if (unit >= nethrel::kEngineUnits || service.interfaceName.empty()) return EINVAL;
  auto name = string(service.interfaceName);
  auto toSet = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto toRemove = array();
  // An entity without a value goes to the removal list and is not simply skipped. Otherwise the
  // addresses or servers of an earlier publication would stay in the store.
  auto entity = [&](TsStringRef which, TsDictionaryRef value) {
    auto key = stateKey(unit, which);
    if (value) {
      TsDictionarySetValue(toSet.get(), key.get(), value);
    } else {
      TsArrayAppendValue(toRemove.get(), key.get());
    }
  };
  auto dictionary = [] { return TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable()); };

  auto ipv4 = dictionary();
  auto ipv4Addresses = array();
  auto ipv4Masks = array();
  for (const auto& a : service.ipv4) {
    std::string text;
    uint32_t whole = 0;
    int family = 0;
    // The addresses and masks lists are matched by position, so both get one entry per address or
    // the call fails.
    if (!parseAddress(a.address, &text, &whole, &family) || family != AF_INET || a.prefixLength > 32) return EINVAL;
    append(ipv4Addresses.get(), text);
    append(ipv4Masks.get(), ipv4Mask(a.prefixLength));
  }
  TsDictionarySetValue(ipv4.get(), kQcxPropNetIPv4Addresses, ipv4Addresses.get());
  TsDictionarySetValue(ipv4.get(), kQcxPropNetIPv4SubnetMasks, ipv4Masks.get());
  TsDictionarySetValue(ipv4.get(), kQcxPropInterfaceName, name.get());
  entity(kQcxEntNetIPv4, service.ipv4.empty() ? nullptr : ipv4.get());

  auto ipv6 = dictionary();
  auto ipv6Addresses = array();
  auto ipv6Lengths = array();
  for (const auto& a : service.ipv6) {
    std::string text;
    uint32_t whole = 0;
    int family = 0;
    if (!parseAddress(a.address, &text, &whole, &family) || family != AF_INET6 || a.prefixLength > 128) return EINVAL;
    append(ipv6Addresses.get(), text);
    auto length = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(static_cast<int32_t>(a.prefixLength)));
    TsArrayAppendValue(ipv6Lengths.get(), length.get());
  }
  TsDictionarySetValue(ipv6.get(), kQcxPropNetIPv6Addresses, ipv6Addresses.get());
  TsDictionarySetValue(ipv6.get(), kQcxPropNetIPv6PrefixLength, ipv6Lengths.get());
  TsDictionarySetValue(ipv6.get(), kQcxPropInterfaceName, name.get());
  entity(kQcxEntNetIPv6, service.ipv6.empty() ? nullptr : ipv6.get());

  auto dns = dictionary();
  auto servers = array();
  for (const std::string& server : service.dnsServers) {
    std::string text;
    uint32_t whole = 0;
    // The family is not asked for, so IPv4 and IPv6 servers share one list in the order given.
    if (!parseAddress(server, &text, &whole) || server.find('/') != std::string::npos) return EINVAL;
    append(servers.get(), text);
  }
  TsDictionarySetValue(dns.get(), kQcxPropNetDNSServerAddresses, servers.get());
  entity(kQcxEntNetDNS, service.dnsServers.empty() ? nullptr : dns.get());

  auto interface = dictionary();
  TsDictionarySetValue(interface.get(), kQcxPropNetInterfaceDeviceName, name.get());
  TsDictionarySetValue(interface.get(), kQcxPropNetInterfaceType, TSSTR("IPSec"));
  if (!service.delegateInterface.empty()) {
    TsDictionarySetValue(interface.get(), TSSTR("DelegateInterface"), string(service.delegateInterface).get());
  }
  entity(kQcxEntNetInterface, interface.get());

  StoreSession session;
  // Values and removals go in one call, so readers are not led through a separate step for each
  // entity.
  if (!session.store || !QcxDynamicStoreSetMultiple(session.store, toSet.get(), toRemove.get(), nullptr)) return EIO;
  auto id = string(serviceID(unit));
  const QcxServicePrimaryRank rank = service.rankNever ? kQcxServicePrimaryRankNever : kQcxServicePrimaryRankDefault;
  // A service without an address is not active yet: it takes a rank once it has one.
  if (QcxDynamicStoreServiceIsActive(session.store, id.get()) &&
      !QcxDynamicStoreSetServicePrimaryRank(session.store, id.get(), rank)) {
    return EIO;
  }
  return 0;
}

int TechEngineSystem::withdrawService(uint32_t unit) {
  if (unit >= nethrel::kEngineUnits) return EINVAL;
  auto toRemove = array();
  for (TsStringRef which : {kQcxEntNetIPv4, kQcxEntNetIPv6, kQcxEntNetDNS, kQcxEntNetInterface}) {
    TsArrayAppendValue(toRemove.get(), stateKey(unit, which).get());
  }
  StoreSession session;
  auto id = string(serviceID(unit));
  // The rank goes back to default before the keys are removed, because without its addresses the
  // service would no longer be active and could not take one. The removal alone decides the return
  // value.
  if (QcxDynamicStoreServiceIsActive(session.store, id.get())) {
    QcxDynamicStoreSetServicePrimaryRank(session.store, id.get(), kQcxServicePrimaryRankDefault);
  }
  if (!session.store || !QcxDynamicStoreSetMultiple(session.store, nullptr, toRemove.get(), nullptr)) return EIO;
  return 0;
}
