#pragma once
// Stand-in until the trace module is built: the names of the trace kinds.

#include <cstdint>

#include "ZIV/Source/Common/ZIVAssert.h"

inline constexpr const char* kTraceNames[] = {"Sondrel",      "Dravik", "CoreDump",     "Mux",
                                              "DIAG",         "ZLMCoreDump", "USBTracerDump",
                                              "ZIVLog",       "TelephonyLog", "BBMetaLog", "Zrk"};
inline constexpr int32_t kTraceKindCount = 11;

// The name of a trace kind; any other number is a broken invariant of the caller.
inline const char* traceNameFor(int32_t kind) {
  ZIV_ASSERT(kind >= 0 && kind < kTraceKindCount);
  return kTraceNames[kind];
}
