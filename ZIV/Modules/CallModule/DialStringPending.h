#pragma once
// The dialled-string handling's pending actions (bit 4: a service-centre address request waits
// for its answer). From any thread; the mask has its own lock.

#include <cstdint>

uint32_t getDialStringPendingFlags();
void setDialStringPendingFlags(uint32_t bits);    // adds `bits`
void clearDialStringPendingFlags(uint32_t bits);  // removes `bits`
