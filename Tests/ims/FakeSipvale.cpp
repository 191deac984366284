// A fake IMS daemon for the client library's tests: a listener of "com.vorlane.sipvale" under the
// platform root (VORLANE_ROOT).
//
//   fake_sipvale [--no-registration-reply] [--script FILE]
//
// Prints "ready <pid>" once listening, then every message a client sends as one JSON line
// ("closed" when a client's connection ends), and answers "kRegistration" with an empty
// dictionary unless told not to. Commands, one a line, from the script file first and then from
// standard input; each prints "done <command word>" once carried out:
//   push JSON      sends the message to every connected client
//   ask JSON       sends it asking for a reply; prints "reply JSON" when one comes
//   drop           cancels every client's connection, still listening
//   post           posts the restart notification "com.vorlane.sipvale"
//   await NAME     waits until a message whose "request" is NAME has come (each counts once)
// The end of standard input ends the process.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Tests/Support/CommandLinePeer.h"

using namespace vemo;

namespace {

constexpr const char* kService = "com.vorlane.sipvale";

std::mutex gLock;
std::condition_variable gArrived;
std::vector<connection> gPeers;          // the live ones
std::map<std::string, int> gReceived;    // request name -> messages not yet awaited
bool gAnswerRegistration = true;
dispatch::QueueRef gQueue;

void printLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<connection> peers() {
  std::lock_guard<std::mutex> lock(gLock);
  return gPeers;
}

void forget(const connection& peer) {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto it = gPeers.begin(); it != gPeers.end(); ++it) {
    if (it->identity() == peer.identity()) {
      gPeers.erase(it);
      return;
    }
  }
}

void accept(const connection& peer) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    gPeers.push_back(peer);
  }
  peer.setTargetQueue(gQueue);
  peer.setEventHandler([peer](object event) {
    if (event.isError()) {
      forget(peer);
      printLine("closed");
      return;
    }
    dict message(event);
    if (!message) return;
    printLine(toJson(message));
    const std::string name = message.getString("request");
    if (name == "kRegistration" && message.expectsReply() && gAnswerRegistration) {
      dict reply = createReply(message);
      sendReply(reply);
    }
    {
      std::lock_guard<std::mutex> lock(gLock);
      ++gReceived[name];
    }
    gArrived.notify_all();
  });
  peer.resume();
}

dict parse(const std::string& text) {
  std::string error;
  dict message(fromJson(text, &error));
  if (!message) std::fprintf(stderr, "fake_sipvale: not a JSON object: %s %s\n", text.c_str(), error.c_str());
  return message;
}

void run(const std::string& line) {
  const size_t blank = line.find(' ');
  const std::string word = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (word == "push" || word == "ask") {
    dict message = parse(rest);
    if (!message) return;
    for (const connection& peer : peers()) {
      if (word == "push") {
        peer.send(message);
      } else {
        peer.sendWithReply(message, gQueue, [](object reply) { printLine("reply " + toJson(reply)); });
      }
    }
  } else if (word == "drop") {
    for (const connection& peer : peers()) {
      forget(peer);
      peer.cancel();
    }
  } else if (word == "post") {
    TsNotifyPost(kService);
  } else if (word == "await") {
    std::unique_lock<std::mutex> lock(gLock);
    gArrived.wait(lock, [&] { return gReceived[rest] > 0; });
    --gReceived[rest];
  } else if (word.empty()) {
    return;
  } else {
    std::fprintf(stderr, "fake_sipvale: unknown command: %s\n", line.c_str());
    return;
  }
  printLine("done " + word);
}

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-registration-reply") == 0) {
      gAnswerRegistration = false;
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fake_sipvale [--no-registration-reply] [--script FILE]\n");
      return 2;
    }
  }
  gQueue = dispatch::createSerialQueue("fake-sipvale");
  connection listener = connection::createListener(kService, gQueue);
  if (!listener) {
    printLine("refused");
    return 3;
  }
  listener.setEventHandler([](object event) {
    connection peer(event);
    if (peer) accept(peer);
  });
  listener.resume();
  printLine("ready " + std::to_string(static_cast<int>(::getpid())));
  if (!script.empty()) {
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);) run(line);
  }
  wdtest::forEachInputLine([&](const std::string& line) { run(line); });
  return 0;
}
