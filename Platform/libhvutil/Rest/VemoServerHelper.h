#pragma once
// Helpers of servers on the message service.
//
//   hvu::VemoServerHelper: keeps a started listener and cancels it.
//   hvu::rest::VemoConnectorServer: the REST server's holder of its listener.
//   hvu::VemoAutoReply: a reply taken from the request server and sent when its last owner lets
//     it go, so a handler that finishes on another queue answers exactly once:
//
//       auto held = std::make_shared<hvu::VemoAutoReply>(std::exchange(reply, vemo::dict::nullDict()));
//       queue->async([held] { held->reply().set_value("kValue", ...); });   // sent after this

#include <utility>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"

namespace hvu {

class VemoServerHelper {
 public:
  VemoServerHelper() = default;
  VemoServerHelper(const VemoServerHelper&) = delete;
  VemoServerHelper& operator=(const VemoServerHelper&) = delete;
  virtual ~VemoServerHelper();

  void setListener(const vemo::connection& listener) { fListener = listener; }
  const vemo::connection& getListener() const { return fListener; }
  bool hasListener() const { return !fListener.isNull(); }
  // Cancels the listener (its peers stay open) and forgets it.
  void cancel();

 private:
  vemo::connection fListener;
};

namespace rest {
class VemoConnectorServer : public VemoServerHelper {
 public:
  VemoConnectorServer();
  ~VemoConnectorServer() override;
};
}  // namespace rest

class VemoAutoReply {
 public:
  explicit VemoAutoReply(vemo::dict reply) : fReply(std::move(reply)) {}
  VemoAutoReply(const VemoAutoReply&) = delete;
  VemoAutoReply& operator=(const VemoAutoReply&) = delete;
  ~VemoAutoReply();

  const vemo::dict& reply() const { return fReply; }

 private:
  vemo::dict fReply;
};

}  // namespace hvu
