#pragma once
// The routes of the cellular services: a reader of the store's State-domain IPv4 and IPv6
// entities (and the Setup-domain Interface entities that name their links) that keeps, through
// rtnetlink, a routing table of its own in step with them:
//
//   - for every service on a link "pdp_ip<unit>" that carries the alias it is given (the links the
//     root helper made): the host route of its IPv4 router address through that link;
//   - for the primary service (the first in service order: primary rank "Default" before "Never",
//     then the lower unit; a service of rank "Never" is never primary): a default route through
//     its link, for each family it has an entity of;
//   - while the table holds routes of a family, two rules of that family: at kRulePriority the
//     main table without its default routes (suppress_prefixlength 0), so the machine's own
//     subnets keep their routes, then the table itself. The main table is never written.
//
// Routes and rules are exactly those of the entities: what the entities no longer name goes, and
// the first pass after the start removes what a killed predecessor left. The DNS entities stay
// with the resolver export (QcxResolverExport.h). The reader is a store session of its own that
// delivers on its own queue "confluxa.routes".
//
//   auto reader = confluxa::RouteReader::start(alias);   // a test's own; its routes go with it
//   confluxa::startRouteReaderOnce(alias);               // the daemon's, for the process

#include <cstdint>
#include <memory>
#include <string>

namespace confluxa {

inline constexpr uint32_t kCellularRouteTable = 2764;
inline constexpr uint32_t kRulePriority = 31000;  // and kRulePriority + 1

class RouteReader {
 public:
  // Brings the table in step with the entities present, then follows changes. Null when the store
  // session or netlink cannot be had.
  static std::unique_ptr<RouteReader> start(const std::string& linkAlias);
  ~RouteReader();  // stops following and removes its routes and rules
  RouteReader(const RouteReader&) = delete;
  RouteReader& operator=(const RouteReader&) = delete;

  // Returns once every change made to the store before the call has reached the kernel.
  void waitUntilIdle();

  struct Impl;
  explicit RouteReader(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> fImpl;
};

// The process's one reader, started on the first call; true when it runs.
bool startRouteReaderOnce(const std::string& linkAlias);

}  // namespace confluxa
