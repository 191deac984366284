// The wireless coexistence manager's part in the inter-RAT tests: a listener of a named service.
//
//   irat_manager_peer NAME [JSON ...]
//
// Prints "ready <pid>" once listening, then every message a client sends as one JSON line, and
// "closed" when a client's connection ends. Each JSON given is sent, in order, to a client right
// after its register message (id 1).

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"

using namespace vemo;

namespace {

std::mutex gPrintLock;
std::mutex gKeepLock;
std::vector<connection> gPeers;  // live until the process ends

void printLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gPrintLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: irat_manager_peer NAME [JSON ...]\n");
    return 2;
  }
  std::vector<dict> onRegister;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    dict message(fromJson(argv[i], &error));
    if (!message) {
      std::fprintf(stderr, "irat_manager_peer: not a JSON object: %s %s\n", argv[i], error.c_str());
      return 2;
    }
    onRegister.push_back(message);
  }
  dispatch::QueueRef queue = dispatch::createSerialQueue("irat-manager");
  connection listener = connection::createListener(argv[1], queue);
  if (!listener) {
    printLine("refused");
    return 3;
  }
  listener.setEventHandler([queue, onRegister](object event) {
    connection peer(event);
    if (!peer) return;
    {
      std::lock_guard<std::mutex> lock(gKeepLock);
      gPeers.push_back(peer);
    }
    peer.setTargetQueue(queue);
    peer.setEventHandler([peer, onRegister](object e) {
      if (e.isError()) {
        printLine("closed");
        return;
      }
      dict message(e);
      if (!message) return;
      printLine(toJson(message));
      const object id = message.get_value("kMessageId");
      if (id.isUInt64() && id.uint64Value() == 1) {
        for (const dict& m : onRegister) peer.send(m);
      }
    });
    peer.resume();
  });
  listener.resume();
  printLine("ready " + std::to_string(static_cast<int>(::getpid())));
  // Serve until killed; a closed standard input (the test went away) ends the process too.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
