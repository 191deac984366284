#pragma once
// What the request server needs of the rest of the daemon, in one place.

#include <memory>
#include <string>

class WdVemoServer;

// Whole messages in the request, reply and event lines: internal and carrier builds.
bool wdVemoServerFullDumps();
// A request name registered twice: system log, then the internal assertion.
[[noreturn]] void wdVemoServerDuplicateHandler(const std::string& name);
// Binds the server's state dump to the daemon's "dumpState" event.
void wdVemoServerBindDumpState(const std::weak_ptr<WdVemoServer>& server);
