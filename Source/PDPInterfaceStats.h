#pragma once
// The traffic counters of a PDP context's interface "pdp_ip<unit>", as its manager counts them:
// the link's packet and byte counts read through a source that tests replace, and the counts since
// a baseline taken at each bring-up and take-down.
//
//   pdp::LinkCounters base = pdp::readLinkCounters("pdp_ip0");       // zeros for a missing link
//   pdp::LinkCounters now = pdp::countersSince(pdp::readLinkCounters("pdp_ip0"), base);
//
// Counts are the kernel's, cut to 32 bits: a difference across a wrap is still right.

#include <cstdint>
#include <functional>
#include <string>

namespace pdp {

struct LinkCounters {
  uint32_t packetsSent = 0;
  uint32_t packetsReceived = 0;
  uint32_t bytesSent = 0;
  uint32_t bytesReceived = 0;
  bool operator==(const LinkCounters&) const = default;
};

// The counters of link `name` into `out`; false when there is no such link.
using LinkCountersSource = std::function<bool(const std::string& name, LinkCounters* out)>;

// Replaces the source (empty restores the default: the kernel's one-link look-up in this network
// namespace).
void setInterfaceStatsSourceForTesting(LinkCountersSource source);

// The link's counters through the source; zeros when it has no such link.
LinkCounters readLinkCounters(const std::string& name);
// The same; false (and `out` untouched) when there is no such link.
bool findLinkCounters(const std::string& name, LinkCounters* out);

// `now` − `base`, each counter modulo 2^32.
LinkCounters countersSince(const LinkCounters& now, const LinkCounters& base);

}  // namespace pdp
