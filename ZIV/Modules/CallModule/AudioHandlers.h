#pragma once
// The voice-mute requests: "kAudioSetVoiceMute" (plain, "spi"; only with model-mask bit 0x2,
// which queues client event 90 with the state) and "kAudioGetVoiceMute" (reply, "spi").

#include "Source/Base/RequestHandlerRegistry.h"

void installAudioHandlers(RequestHandlerRegistry& registry);

extern bool gVoiceMuteState;  // the request server's handler queue only
