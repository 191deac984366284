#pragma once
// The listener's delegate: accepts root, the service's own user, and clients the policy file
// grants "com.vorlane.Vellumar.client"; every other connection is cancelled at once.

#include "Platform/Latrix/LatrixListener.h"

namespace vellumar {

class ServiceDelegate : public latrix::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(latrix::Listener& listener, latrix::Connection& connection) override;
};

}  // namespace vellumar
