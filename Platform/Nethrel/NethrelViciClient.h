#pragma once
// A client of the IKE engine's control socket (VICI, NethrelVici.h). A command connection sends
// one command at a time and reads its answer; an event connection registers for events and
// reads them on a thread of its own, which only hands each event on (to post it to a queue).
//
//   std::unique_ptr<nethrel::ViciConnection> c;
//   if (nethrel::ViciConnection::connect(path, &c) == 0) {
//     nethrel::vici::Section answer;
//     if (c->command("version", {}, &answer, 5000) == nethrel::ViciConnection::kOk) ...
//   }
//   nethrel::ViciEventReader reader(std::move(events), [queue](nethrel::vici::Packet p) {
//     queue->async([p = std::move(p)] { ... });
//   }, [queue] { queue->async([] { /* the engine went away */ }); });

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Nethrel/NethrelVici.h"

namespace nethrel {

class ViciConnection {
 public:
  enum Result { kOk, kUnknown, kClosed, kMalformed, kTimedOut };

  // Connects to the engine's socket at `devicePath` (under the platform root); 0 or an errno.
  static int connect(const std::string& devicePath, std::unique_ptr<ViciConnection>* out);
  // Takes `fd`, a connected stream socket (tests: one end of a socketpair).
  explicit ViciConnection(int fd);
  ~ViciConnection();
  ViciConnection(const ViciConnection&) = delete;
  ViciConnection& operator=(const ViciConnection&) = delete;

  // Sends the command and reads its answer (kUnknown: the engine has no such command). Events
  // that arrive meanwhile are skipped. `timeoutMs` bounds each read; negative waits for ever.
  Result command(const std::string& name, const vici::Section& body, vici::Section* answer, int timeoutMs);
  // Registers for (or unregisters from) the event `name` (kUnknown: no such event).
  Result registerEvent(const std::string& name, bool enable, int timeoutMs);
  // The next packet.
  Result read(vici::Packet* packet, int timeoutMs);
  // Ends reads in progress and to come (from any thread).
  void shutdown();
  int fd() const { return fFd; }

 private:
  Result send(const vici::Packet& packet);
  int fFd;
  std::vector<uint8_t> fBuffer;  // bytes read past the last packet
};

// Reads events of `connection` on its own thread until it closes or the reader goes.
class ViciEventReader {
 public:
  using OnEvent = std::function<void(vici::Packet)>;
  using OnClosed = std::function<void()>;
  ViciEventReader(std::unique_ptr<ViciConnection> connection, OnEvent onEvent, OnClosed onClosed);
  ~ViciEventReader();  // stops and joins the thread; nothing is handed on afterwards
  ViciEventReader(const ViciEventReader&) = delete;
  ViciEventReader& operator=(const ViciEventReader&) = delete;

 private:
  std::unique_ptr<ViciConnection> fConnection;
  std::atomic<bool> fStopping{false};
  std::thread fThread;
};

}  // namespace nethrel
