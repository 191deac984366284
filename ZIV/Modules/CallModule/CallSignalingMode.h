#pragma once
// Whether a call is signalled over the circuit-switched path or over IMS; carried by the call
// events "start" and "end".

#include <cstdint>

namespace callList {

enum SignalingMode : int32_t {
  CS = 0,
  IMS = 1,
};

// "CS" for 0, "IMS" for any other value.
const char* asString(SignalingMode mode);

}  // namespace callList
