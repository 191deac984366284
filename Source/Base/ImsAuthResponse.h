#pragma once
// The IMS client library's IMSSendAuthChallengeResponse: hands the response to one SIM
// authentication challenge back to the IMS daemon connection that sent it. There is no IMS
// daemon client yet: the stand-in records each response (tests read them) and logs its context,
// mode and status only, never a value. The IMS subsystem binds the real sender.

#include <vector>

#include "ims/ImsAuthTypes.h"

using ImsAuthResponseSender = void (*)(const ims::AgentClientRef& client, const ims::AuthChallengeResponse& response);
// Null restores the stand-in.
void bindImsAuthResponseSender(ImsAuthResponseSender sender);

void IMSSendAuthChallengeResponse(const ims::AgentClientRef& client, const ims::AuthChallengeResponse& response);

// The stand-in's record, oldest first; clearing empties it (tests).
std::vector<ims::AuthChallengeResponse> copyRecordedAuthChallengeResponses();
void clearRecordedAuthChallengeResponses();
