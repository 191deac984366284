// The other process of the message-layer tests and benchmarks.
//
//   vemo_test_peer server NAME          serve NAME; prints "ready <pid>" once listening
//   vemo_test_peer raw-echo FD          echo every record on socket FD (a benchmark floor)
//   vemo_test_peer client-endpoint FD [UID GID]
//                                       drop to UID/GID (when given), connect through the endpoint
//                                       socket FD, ask {"op": "hello"}, print the reply as JSON
//
// Requests the server answers (by "op"): "ping" (just its pid), "echo" (the message back under "message"), "defer" (the
// reply sent later from another queue, then a second send tried and both results pushed as
// {"event": "deferred"}), "endpoint" (an endpoint of a fresh anonymous listener), "hang" (no
// reply ever), "identity" (the peer as the server sees it), "exit". Plain "register" with
// "count" pushes that many {"event": i} messages.

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"

using namespace vemo;

namespace {

std::mutex gKeepLock;
std::vector<connection> gKeep;  // connections and listeners that live until the process ends

void keep(const connection& c) {
  std::lock_guard<std::mutex> lock(gKeepLock);
  gKeep.push_back(c);
}

void servePeer(const connection& peer, const dispatch::QueueRef& queue);

void serveAnonymous(const connection& peer, const dispatch::QueueRef& queue) {
  peer.setTargetQueue(queue);
  peer.setEventHandler([peer](object event) {
    dict msg(event);
    if (!msg) return;
    dict reply = createReply(msg);
    if (!reply) return;
    reply.set_value("via", makeString("anonymous"));
    reply.set_value("peerPid", makeInt64(msg.remoteConnection().pid()));
    sendReply(reply);
  });
  peer.resume();
}

void handleMessage(const connection& peer, const dict& msg, const dispatch::QueueRef& queue) {
  std::string op = msg.getString("op");
  if (op == "exit") std::_Exit(0);
  if (op == "register") {
    for (int64_t i = 0; i < msg.getInt64("count"); ++i) {
      dict ev;
      ev.set_value("event", makeInt64(i));
      peer.send(ev);
    }
    return;
  }
  dict reply = createReply(msg);
  if (!reply) return;
  reply.set_value("pid", makeInt64(getpid()));
  if (op == "ping") {
    sendReply(reply);
  } else if (op == "echo") {
    reply.set_value("message", msg.copy());
    sendReply(reply);
  } else if (op == "defer") {
    dispatch::globalQueue()->async([peer, reply] {
      reply.set_value("deferred", makeBool(true));
      bool first = peer.send(reply);
      bool second = peer.send(reply);
      dict report;
      report.set_value("event", makeString("deferred"));
      report.set_value("first", makeBool(first));
      report.set_value("second", makeBool(second));
      peer.send(report);
    });
  } else if (op == "endpoint") {
    connection anon = connection::createAnonymousListener(queue);
    anon.setEventHandler([queue](object event) {
      connection c(event);
      if (c) {
        keep(c);
        serveAnonymous(c, queue);
      }
    });
    anon.resume();
    keep(anon);
    reply.set_value("endpoint", anon.createEndpoint());
    sendReply(reply);
  } else if (op == "hang") {
    // A reply that is never sent is an allowed outcome.
  } else if (op == "identity") {
    connection c = msg.remoteConnection();
    reply.set_value("peerPid", makeInt64(c.pid()));
    reply.set_value("peerUid", makeInt64(c.uid()));
    reply.set_value("entitlements", c.copyEntitlements());
    sendReply(reply);
  } else {
    reply.set_value("error", makeString("unknown op"));
    sendReply(reply);
  }
}

void servePeer(const connection& peer, const dispatch::QueueRef& queue) {
  peer.setTargetQueue(queue);
  peer.setEventHandler([peer, queue](object event) {
    dict msg(event);
    if (msg) handleMessage(peer, msg, queue);
  });
  peer.resume();
}

int server(const char* name) {
  dispatch::QueueRef queue = dispatch::createSerialQueue("peer.server");
  connection listener = connection::createListener(name, queue);
  if (!listener) {
    std::printf("refused\n");
    std::fflush(stdout);
    return 3;
  }
  listener.setEventHandler([queue](object event) {
    connection peer(event);
    if (peer) servePeer(peer, queue);
  });
  listener.resume();
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  // Serve until killed; a closed standard input (the test went away) ends the process too.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

int clientEndpoint(int fd, int uid, int gid) {
  if (uid >= 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
        ::setuid(static_cast<uid_t>(uid)) != 0) {
      std::perror("drop privileges");
      return 4;
    }
  }
  object ep = adoptEndpoint(fd);
  connection c = connection::createFromEndpoint(ep, dispatch::createSerialQueue("peer.client"));
  c.setEventHandler([](object) {});
  c.resume();
  dict hello;
  hello.set_value("op", makeString("hello"));
  object reply = c.sendWithReplySync(hello, std::chrono::seconds(20));
  std::printf("%s\n", toJson(reply).c_str());
  std::fflush(stdout);
  c.cancel();
  return reply.isDictionary() ? 0 : 5;
}

}  // namespace

// The floor for the benchmarks: the same round trip on a bare socket, no layer at all.
int rawEcho(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    if (::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return 0;
  }
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "raw-echo") == 0) return rawEcho(std::atoi(argv[2]));
  if (argc >= 3 && std::strcmp(argv[1], "server") == 0) return server(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "client-endpoint") == 0) {
    int uid = argc >= 5 ? std::atoi(argv[3]) : -1;
    int gid = argc >= 5 ? std::atoi(argv[4]) : -1;
    return clientEndpoint(std::atoi(argv[2]), uid, gid);
  }
  std::fprintf(stderr, "usage: vemo_test_peer server NAME | client-endpoint FD [UID GID]\n");
  return 2;
}
