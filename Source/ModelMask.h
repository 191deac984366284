#pragma once
// The radio module's 25-bit capability mask, read once during system init. Until then (and on a
// device without a radio module) it is 0, so every non-empty mask test fails.

#include <cstdint>

inline constexpr uint32_t kModelMaskBits = 0x1FFFFFF;  // bits 0-24

// The radio module has a trace module (the trace-property and state-dump requests need it).
inline constexpr uint32_t kModelMaskTraceModule = 0x40000;

// True when every bit of `mask` (within bits 0-24) is set in the model mask.
bool modelMaskContains(uint32_t mask);

// System init stores the module's mask here (only bits 0-24 are kept).
void setModelMask(uint32_t mask);
uint32_t getModelMask();
