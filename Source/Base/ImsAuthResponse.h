#pragma once
// The IMS client library's IMSSendAuthChallengeResponse, reachable from below the IMS library:
// hands the response to one SIM authentication challenge to the IMS daemon over the client's
// connection ("kRegAuthChallengeResponse"). The IMS library binds its sender at static
// initialisation; unbound, nothing is sent and the answer is false.

#include "ims/ImsAuthTypes.h"

using ImsAuthResponseSender = bool (*)(AgentClientRef client, const ims::AuthChallengeResponse& response);
// Null unbinds.
void bindImsAuthResponseSender(ImsAuthResponseSender sender);

// True when the message was handed to a live connection.
bool IMSSendAuthChallengeResponse(AgentClientRef client, const ims::AuthChallengeResponse& response);
