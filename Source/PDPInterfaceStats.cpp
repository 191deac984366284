#include "Source/PDPInterfaceStats.h"

#include <mutex>

namespace pdp {
namespace {

std::mutex& sourceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

LinkCountersSource& source() {
  static auto* s = new LinkCountersSource;
  return *s;
}

}  // namespace

void setInterfaceStatsSourceForTesting(LinkCountersSource replacement) {
  std::lock_guard<std::mutex> guard(sourceLock());
  source() = std::move(replacement);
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
