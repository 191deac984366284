#pragma once
// The daemon's error code for a network's cause code, for callers that compare activation
// failures with carrier-configured codes.

#include <cstdint>

// Cause family 2 (the network's session-management causes): 10 -> 33, 11 -> 34, 12 -> 35,
// 13 and 15 -> 36, 16 -> 40, 23 -> 37, 29 and 149 -> 63, 30 -> 23, 103 -> 53, 106 -> 54,
// 107 -> 55, 111 -> 56, 112 -> 57, 113 -> 58, 127 -> 59, 132 -> 60, 133 -> 61, 134 -> 62,
// 148 -> 65, 150 -> 64, 1279 -> 39. Any other pair (family 3 included) -> 1, the unknown error.
int32_t mapNetworkCauseToError(int32_t family, int32_t cause);
