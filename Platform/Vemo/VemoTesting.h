#pragma once
// Knobs of the message layer that only tests turn.

#include <chrono>

namespace vemo::testing {

// The round trip below which a synchronous caller next waits on the socket instead of its
// doorbell. By default every caller waits on the socket; a test of the doorbell sets one (1 ns:
// every call after the first rides the doorbell). 0 restores the default.
void setDirectWaitThreshold(std::chrono::nanoseconds threshold);

}  // namespace vemo::testing
