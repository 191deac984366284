#pragma once
// Knobs of the message layer that only tests turn.

#include <chrono>

namespace vemo::testing {

// The round trip below which a synchronous caller next waits on the socket instead of its
// doorbell (60 µs); a test that must tell quick replies from slow ones on a loaded machine
// widens it. 0 restores the default.
void setDirectWaitThreshold(std::chrono::nanoseconds threshold);

}  // namespace vemo::testing
