#pragma once
// The listener through which local programs ask for an agent to start.
//
//   {"kStartAgent": "<agent type>"}  starts the registered agent of that type;
//   {"kStartAgent": ""}              the agent of unscoped traffic (the applied "UseNetAgent"
//                                    policy of lowest order);
//   reply {"kStarted": true|false}, with "error" for a malformed request.
//
// Messages are served on the framework's queue "nethrel.agents". A start's options carry the
// sender's pid (for log lines) and, only when the kernel vouches that the message came from the
// process that made the connection, the peer itself, whose entitlements decide restricted starts.
// Every user may connect, within the message layer's bound of connections per user.

namespace nethrel {

inline constexpr const char* kAgentServiceName = "com.vorlane.nethrel.agents";

// Takes the name (once per process until stopped); false when it cannot.
bool startAgentService();
// Gives the name back, at once.
void stopAgentService();

}  // namespace nethrel
