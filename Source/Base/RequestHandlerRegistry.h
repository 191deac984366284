#pragma once
// Where units register the requests they answer. Each unit registers an installer at static
// initialisation; the request server runs every installer, in registration order, once before
// it dispatches its first message, and stops the daemon on a name registered twice. A test
// runs an installer on a fake registry (Tests/Support/FakeSeams.h) and calls the handlers
// in-process.
//
//   void installMyHandlers(RequestHandlerRegistry& registry) {
//     registry.addReplyHandler("kMyRequest", &handleMyRequest, kPermissionSpi);
//   }
//   const bool kRegistered = registerRequestHandlerInstaller(&installMyHandlers);
#include <string>
#include <vector>

#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace vemo {
class dict;
}

class RequestHandlerRegistry {
 public:
  // A request without a reply.
  using Handler = void (*)(const vemo::dict& request);
  // The handler may replace `reply` by the null object: nothing is sent then (the handler sends
  // the reply later itself).
  using ReplyHandler = void (*)(const vemo::dict& request, vemo::dict& reply);
  using Installer = void (*)(RequestHandlerRegistry& registry);

  virtual ~RequestHandlerRegistry() = default;
  virtual void addHandler(const std::string& name, Handler handler, PermissionId permission) = 0;
  virtual void addReplyHandler(const std::string& name, ReplyHandler handler, PermissionId permission) = 0;
};

// Adds an installer (static initialisation only); returns true for the `const bool` idiom.
bool registerRequestHandlerInstaller(RequestHandlerRegistry::Installer installer);
// Every installer so far, in registration order.
const std::vector<RequestHandlerRegistry::Installer>& requestHandlerInstallers();
