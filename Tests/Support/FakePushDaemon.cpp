// The push daemon's part in the push tests: a listener of "com.vorlane.trwd".
//
//   fake_trwd
//
// Prints "ready <pid>" once listening, then every message a client sends as one JSON line, and
// "closed" when a client's connection ends. Each JSON line read on its standard input is sent to
// every client connected then (tokens as {"$data": "<base64>"}); "sent <n>" tells how many got
// it. A closed standard input ends the process.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"

using namespace vemo;

namespace {

std::mutex gPrintLock;
std::mutex gPeersLock;
std::vector<connection> gPeers;

void printLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gPrintLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void forget(const connection& peer) {
  std::lock_guard<std::mutex> lock(gPeersLock);
  for (auto it = gPeers.begin(); it != gPeers.end(); ++it) {
    if (it->identity() == peer.identity()) {
      gPeers.erase(it);
      return;
    }
  }
}

}  // namespace

int main() {
  dispatch::QueueRef queue = dispatch::createSerialQueue("fake-trwd");
  connection listener = connection::createListener("com.vorlane.trwd", queue);
  if (!listener) {
    printLine("refused");
    return 3;
  }
  listener.setEventHandler([queue](object event) {
    connection peer(event);
    if (!peer) return;
    {
      std::lock_guard<std::mutex> lock(gPeersLock);
      gPeers.push_back(peer);
    }
    peer.setTargetQueue(queue);
    peer.setEventHandler([peer](object e) {
      if (e.isError()) {
        forget(peer);
        printLine("closed");
        return;
      }
      dict message(e);
      if (message) printLine(toJson(message));
    });
    peer.resume();
  });
  listener.resume();
  printLine("ready " + std::to_string(static_cast<int>(::getpid())));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string error;
    dict message(fromJson(line, &error));
    if (!message) {
      printLine("not a JSON object: " + error);
      continue;
    }
    // On the peers' queue, so the count follows every message they sent before.
    queue->sync([&] {
      std::vector<connection> peers;
      {
        std::lock_guard<std::mutex> lock(gPeersLock);
        peers = gPeers;
      }
      size_t sent = 0;
      for (const connection& p : peers) sent += p.send(message) ? 1 : 0;
      printLine("sent " + std::to_string(sent));
    });
  }
  // No static destructors while the message layer's threads still run.
  std::fflush(stdout);
  ::_exit(0);
}
