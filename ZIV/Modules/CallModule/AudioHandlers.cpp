#include "ZIV/Modules/CallModule/AudioHandlers.h"

#include <cstdint>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/WdVemoServer/HvEvent.h"

bool gVoiceMuteState = false;

namespace {

using namespace handler_values;

constexpr uint32_t kMaskAudio = 0x2;
constexpr uint32_t kCallModule = 5;  // "clm"

void handleSetVoiceMute(const vemo::dict& request) {
  if (!modelMaskContains(kMaskAudio)) return;
  gVoiceMuteState = static_cast<int32_t>(intArg(request, "kAudioMuteState")) != 0;
  HVU_LOG(makeModuleLogger(kCallModule), 40, "##### server_HvSetVoiceMute:mute=%d #####", gVoiceMuteState ? 1 : 0);
  // This build's audio routing model is empty: the state goes only to the clients.
  const int32_t state = gVoiceMuteState ? 1 : 0;
  postServerNotification(static_cast<uint32_t>(kHvEventVoiceMuteStatusChange), 1, &state, nullptr, nullptr, nullptr, nullptr);
}

void handleGetVoiceMute(const vemo::dict&, vemo::dict& reply) { setBool(reply, "kAudioMuteState", gVoiceMuteState); }

const bool kRegistered = registerRequestHandlerInstaller(&installAudioHandlers);

}  // namespace

void installAudioHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addHandler("kAudioSetVoiceMute", &handleSetVoiceMute, kPermissionSpi);
  registry.addReplyHandler("kAudioGetVoiceMute", &handleGetVoiceMute, kPermissionSpi);
}
