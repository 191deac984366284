#pragma once
// The trace kinds and their names. A kind is a number 0 to 10; the trace module maps the names
// of all but "DIAG" (4) and "Zrk" (10) back to their kinds.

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
