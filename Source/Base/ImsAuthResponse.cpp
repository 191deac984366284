#include "Source/Base/ImsAuthResponse.h"

#include <atomic>

namespace {

std::atomic<ImsAuthResponseSender> gSender{nullptr};

}  // namespace

void bindImsAuthResponseSender(ImsAuthResponseSender sender) { gSender.store(sender); }

bool IMSSendAuthChallengeResponse(AgentClientRef client, const ims::AuthChallengeResponse& response) {
  ImsAuthResponseSender sender = gSender.load();
  return sender && sender(client, response);
}
