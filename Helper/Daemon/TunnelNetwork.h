#pragma once
// The kernel side of a tunnel unit, over rtnetlink (libnl-route-3): its link's MTU and addresses,
// the routes of its tables and the rules at its priorities. Callers check that the link and the
// tables are the unit's own (TunnelEngine.h); nothing here picks a link or a table by itself.
// Each call answers 0 or a negative libnl error, and fills `detail` on failure.

#include <cstdint>
#include <string>
#include <vector>

namespace wdhelperd::tunnel {

// An address with its prefix length; `family` AF_INET or AF_INET6, bytes in network order.
struct Prefix {
  int family = 0;
  uint8_t bytes[16] = {};
  uint32_t prefixLength = 0;
};

// "10.0.0.1/32", and the address alone.
std::string prefixText(const Prefix& prefix);
std::string addressText(const Prefix& prefix);

int setLinkMtu(int ifindex, uint32_t mtu, std::string* detail);
// An address already on the link counts as added. IPv6 addresses skip duplicate detection: the
// link is a tunnel end with nobody else on it.
int addAddress(int ifindex, const Prefix& address, std::string* detail);
// Every address of global scope on the link.
int removeGlobalAddresses(int ifindex, std::string* detail);

// The link's flags (IFF_*) and whether it exists.
bool linkFlags(int ifindex, unsigned* flags);

// A route of `table`: to `destination` out of `ifindex`, through `gateway` when its family is set.
struct Route {
  uint32_t table = 0;
  Prefix destination;
  int ifindex = 0;
  Prefix gateway;
};
int addRoute(const Route& route, std::string* detail);
// Every route of `table`, both families, but the one to exactly `keep` when it is given.
int flushTable(uint32_t table, std::string* detail, const Prefix* keep = nullptr);
// The gateway of the main table's most specific route to `host` out of `ifindex` (none: its
// family stays 0, for a route on the link).
int mainTableGateway(const Prefix& host, int ifindex, Prefix* gateway, std::string* detail);

// A rule at `priority` that looks up `table`; a selector is used when set (`source` / `destination`
// family non-zero, `outputInterface` non-empty).
struct Rule {
  int family = 0;
  uint32_t priority = 0;
  uint32_t table = 0;
  Prefix source;
  Prefix destination;
  std::string outputInterface;
};
int addRule(const Rule& rule, std::string* detail);
// Deletes every rule (both families) whose priority lies in [first, last] and whose table is one
// of `tables`; answers how many went in `removed`.
int deleteRules(uint32_t first, uint32_t last, const std::vector<uint32_t>& tables, int* removed,
                std::string* detail);

}  // namespace wdhelperd::tunnel
