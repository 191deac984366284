#pragma once
// Listener and peer-connection handling of a REST server. `T` is the server (a
// SharedSynchronizable whose queue runs everything) and provides:
//
//   hvu::rest::VemoConnectorServer& getConnector();
//   void handleRestMessage(const vemo::connection& peer, const vemo::dict& message);
//   void handleConnectionClosed(const vemo::connection& peer);
//
// The handlers hold the server weakly and do nothing once it is gone.

#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/Rest/RestMessage.h"
#include "Platform/libhvutil/Rest/VemoServerHelper.h"

namespace hvu {

template <typename T>
class RestServerBase {
 protected:
  RestServerBase() = default;
  ~RestServerBase() = default;

  // Serves `listener` on the server's queue. Anything but a connection is a broken invariant of
  // the caller and stops the process.
  void connect(const vemo::object& listener) {
    if (!listener.isConnection()) dispatch::fatal("RestServer::connect cannot be called with a null connection");
    T& self = static_cast<T&>(*this);
    vemo::connection l(listener);
    self.getConnector().setListener(l);
    std::weak_ptr<T> weak = self.weak_from_this();
    l.setEventHandler([weak](vemo::object event) {
      std::shared_ptr<T> server = weak.lock();
      if (!server || !event.isConnection()) return;  // listener errors are of no use here
      static_cast<RestServerBase&>(*server).acceptPeer(vemo::connection(event));
    });
    l.setTargetQueue(self.getQueue());
    l.resume();
  }

 private:
  void acceptPeer(const vemo::connection& peer) {
    T& self = static_cast<T&>(*this);
    std::weak_ptr<T> weak = self.weak_from_this();
    peer.setEventHandler([weak, peer](vemo::object event) {
      std::shared_ptr<T> server = weak.lock();
      if (!server) return;
      if (event.isDictionary()) {
        vemo::dict message(event);
        if (message.contains(rest::kResourceKey)) server->handleRestMessage(peer, message);
      } else if (event.isError()) {
        server->handleConnectionClosed(peer);
      }
    });
    peer.setTargetQueue(self.getQueue());
    peer.resume();
  }
};

}  // namespace hvu
