#pragma once
// A named client of a message-service server: one serial queue of its own and the one server
// connection it currently uses. The subclass creates the connection (on getQueue()) and installs
// it with setServer_sync; the connection's errors then reach handleServerError_sync and its
// messages handleMessage_sync, on that queue. Installing another connection, or none, cancels
// the previous one, and nothing of the old one is delivered afterwards.
//
// Owned by a shared pointer: deliveries hold the client only while they run, so a client that is
// gone hears nothing more.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"

namespace hvu {

class VemoClient : public std::enable_shared_from_this<VemoClient> {
 public:
  explicit VemoClient(std::string name);
  virtual ~VemoClient();
  VemoClient(const VemoClient&) = delete;
  VemoClient& operator=(const VemoClient&) = delete;

  const std::string& getName() const { return fName; }
  const dispatch::QueueRef& getQueue() const { return fQueue; }

  // The installed connection, or the null object.
  const vemo::connection& getServer_sync() const;
  // Installs `server` (suspended, as the factories make it; the null object drops the current
  // one): it is pointed at this client's queue and resumed.
  void setServer_sync(const vemo::connection& server);

 protected:
  virtual void handleServerError_sync(const vemo::object& error) = 0;
  virtual void handleMessage_sync(const vemo::dict& message) = 0;

 private:
  void deliver_sync(uint64_t generation, const vemo::object& event);

  std::string fName;
  dispatch::QueueRef fQueue;
  vemo::connection fServer;
  uint64_t fGeneration = 0;  // of fServer: events of an older connection are dropped
};

}  // namespace hvu
