#include "Source/PDPInterfaceStats.h"

#include <mutex>

#include "Platform/Numbrel/NumbrelInterfaces.h"

namespace pdp {
namespace {

std::mutex& sourceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The kernel's counters of the one link, cut to 32 bits.
bool kernelLinkCounters(const std::string& name, LinkCounters* out) {
  numbrel::InterfaceStats stats;
  if (numbrel::copyInterfaceStatsByName(name, &stats) != 0) return false;
  *out = {static_cast<uint32_t>(stats.txPackets), static_cast<uint32_t>(stats.rxPackets),
          static_cast<uint32_t>(stats.txBytes), static_cast<uint32_t>(stats.rxBytes)};
  return true;
}

LinkCountersSource& source() {
  static auto* s = new LinkCountersSource(&kernelLinkCounters);
  return *s;
}

}  // namespace

void setInterfaceStatsSourceForTesting(LinkCountersSource replacement) {
  std::lock_guard<std::mutex> guard(sourceLock());
  source() = replacement ? std::move(replacement) : LinkCountersSource(&kernelLinkCounters);
}

bool findLinkCounters(const std::string& name, LinkCounters* out) {
  LinkCountersSource current;
  {
    std::lock_guard<std::mutex> guard(sourceLock());
    current = source();
  }
  LinkCounters counters;
  if (!current || !current(name, &counters)) return false;
  *out = counters;
  return true;
}

LinkCounters readLinkCounters(const std::string& name) {
  LinkCounters counters;
  return findLinkCounters(name, &counters) ? counters : LinkCounters{};
}

LinkCounters countersSince(const LinkCounters& now, const LinkCounters& base) {
  // Unsigned subtraction is modulo 2^32: a counter that wrapped since the base still counts up.
  return {now.packetsSent - base.packetsSent, now.packetsReceived - base.packetsReceived,
          now.bytesSent - base.bytesSent, now.bytesReceived - base.bytesReceived};
}

}  // namespace pdp
