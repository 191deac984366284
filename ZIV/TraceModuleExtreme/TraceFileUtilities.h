#pragma once
// File-system utilities of the trace subsystem, and the daemon's shutdown marker.
//
// The marker "/tmp/hv.shutdown" exists while the daemon runs and is removed by a clean
// shutdown, so the next start can tell whether the previous run ended cleanly.

#include <string>

// Computed once per process: true when the previous run ended cleanly (no marker was present).
// Either way the marker is (re)created for this run. A marker that is a link, even a dangling
// one, counts as present and is replaced, never written through.
bool checkShutdownMarker();
// Removes the marker (a clean shutdown).
void removeShutdownMarker();

// Removes a file or an empty folder; a failure is logged later, from the default global queue.
void TraceRemovePath(const std::string& path);

inline constexpr const char* kShutdownMarkerPath = "/tmp/hv.shutdown";
