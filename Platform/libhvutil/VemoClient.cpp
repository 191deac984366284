#include "Platform/libhvutil/VemoClient.h"

#include <utility>

namespace hvu {

VemoClient::VemoClient(std::string name) : fName(std::move(name)), fQueue(dispatch::createSerialQueue(fName)) {}

VemoClient::~VemoClient() {
  if (fServer) fServer.cancel();
}

const vemo::connection& VemoClient::getServer_sync() const {
  fQueue->assertCurrent();
  return fServer;
}

void VemoClient::setServer_sync(const vemo::connection& server) {
  fQueue->assertCurrent();
  if (server && fServer && server.identity() == fServer.identity()) return;  // installed already
  vemo::connection old = std::move(fServer);
  fServer = server;
  const uint64_t generation = ++fGeneration;
  if (old) old.cancel();
  if (!server) return;
  server.setTargetQueue(fQueue);
  std::weak_ptr<VemoClient> weak = weak_from_this();
  server.setEventHandler([weak, generation](vemo::object event) {
    if (std::shared_ptr<VemoClient> self = weak.lock()) self->deliver_sync(generation, event);
  });
  server.resume();
}

void VemoClient::deliver_sync(uint64_t generation, const vemo::object& event) {
  fQueue->assertCurrent();
  if (generation != fGeneration) return;  // from a connection that was replaced
  if (event.isError()) {
    handleServerError_sync(event);
  } else if (event.isDictionary()) {
    handleMessage_sync(vemo::dict(event));
  }
}

}  // namespace hvu
