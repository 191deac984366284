#include "Platform/Nethrel/NethrelAgentService.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"

namespace nethrel {
namespace {

struct Service {
  std::mutex lock;
  vemo::connection listener;
};

Service& service() {
  static Service* s = new Service;  // never destroyed: its listener lives until the process ends
  return *s;
}

void handleMessage(const vemo::connection& peer, const vemo::dict& message) {
  vemo::object type = message.get_value("kStartAgent");
  vemo::dict reply = vemo::createReply(message);
  if (!type.isString()) {
    if (!reply) return;
    reply.set_value("kStarted", vemo::makeBool(false));
    reply.set_value("error", vemo::makeString("\"kStartAgent\" needs an agent type (text)"));
    vemo::sendReply(reply);
    return;
  }
  StartOptions options;
  options.pid = peer.pid();
  // Only the connecting process's own messages carry its identity: a socket handed on, or
  // inherited by a child, speaks for nobody.
  if (vemo::isFromConnectingProcess(message)) options.requester = peer;
  const bool started = startAgent(type.stringValue(), options);
  if (!reply) return;
  reply.set_value("kStarted", vemo::makeBool(started));
  vemo::sendReply(reply);
}

void handlePeer(vemo::connection peer) {
  peer.setTargetQueue(agentQueue());
  peer.setEventHandler([](vemo::object event) {
    vemo::dict message(event);
    if (!message) return;
    vemo::connection from = message.remoteConnection();
    if (from) handleMessage(from, message);
  });
  peer.resume();
}

}  // namespace

bool startAgentService() {
  Service& s = service();
  std::lock_guard<std::mutex> held(s.lock);
  if (s.listener) return true;
  vemo::connection listener = vemo::connection::createListener(kAgentServiceName, agentQueue());
  if (!listener) return false;
  listener.setEventHandler([](vemo::object event) {
    vemo::connection peer(event);
    if (peer) handlePeer(peer);
  });
  listener.resume();
  s.listener = listener;
  return true;
}

void stopAgentService() {
  vemo::connection listener;
  {
    Service& s = service();
    std::lock_guard<std::mutex> held(s.lock);
    listener = s.listener;
    s.listener = vemo::connection();
  }
  if (!listener) return;
  listener.cancel();
  // The close runs on the message layer's I/O thread: the name goes now.
  ::unlink(plat::path(std::string(vemo::kServiceFolder) + "/" + kAgentServiceName).c_str());
}

}  // namespace nethrel
