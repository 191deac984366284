#include "Source/WdVemoServer/WdVemoServerWatchdog.h"

// The probing itself (15 s probes, a stackshot after 60 s) comes with the watchdog; until then
// it accepts check-ins and never fires.

std::shared_ptr<WdVemoServerWatchdog> WdVemoServerWatchdog::create(const vemo::object&, dispatch::QueueRef serverQueue,
                                                                   dispatch::QueueRef) {
  return std::shared_ptr<WdVemoServerWatchdog>(new WdVemoServerWatchdog(std::move(serverQueue)));
}

void WdVemoServerWatchdog::checkIn_sync(const vemo::dict&) { fServerQueue->assertCurrent(); }

void WdVemoServerWatchdog::stop() {}
