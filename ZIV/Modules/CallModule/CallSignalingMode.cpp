/*
 * Gives the log text for a call's signalling mode.
 */
#include "ZIV/Modules/CallModule/CallSignalingMode.h"

namespace callList {

const char* asString(SignalingMode mode) { return mode == CS ? "CS" : "IMS"; }

}  // namespace callList
