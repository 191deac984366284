#pragma once
// What the pieces of the power layer share.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Hardel/Hardel.h"

namespace hardel {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The sleep inhibitor held with systemd-logind over the system bus, on one thread's run loop.
// Every call but closeInhibitor and the constructor's callers' thread rule is on that thread.
class LogindInhibitor {
 public:
  // `onMessage` receives will-sleep and will-power-on, on the loop's thread.
  using MessageHandler = std::function<void(uint32_t type)>;
  // Connects and asks for the inhibitor; null (after one log line) without a system bus.
  static std::unique_ptr<LogindInhibitor> connect(ts::RunLoop* loop, MessageHandler onMessage);
  ~LogindInhibitor();
  // From any thread: lets logind go on with the sleep.
  void closeInhibitor();
  struct Impl;

 private:
  explicit LogindInhibitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> fImpl;
};

}  // namespace hardel
