// Blocks the request server's callback queue and ticks the watchdog until it stops the process
// (the test expects SIGABRT). The watchdog's lines go to standard output.

#include <cstdio>

#include "Platform/libhvutil/LogWriter.h"
#include "Tests/Source/WdVemoServer/WatchdogSupport.h"

namespace {
class StdoutWriter : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& m) override {
    std::printf("%s: %s\n", m.getName().c_str(), m.getText().c_str());
    std::fflush(stdout);
  }
  std::string getName() const override { return "stdout"; }
};
}  // namespace

int main() {
  WatchdogRig rig;
  rig.start();
  rig.log->addWriter(std::make_shared<StdoutWriter>());
  Blocker blocker;
  rig.server->getCallbackQueue()->async([&] { watchdogTestBlockingHandler(blocker); });
  blocker.waitRunning();
  for (size_t n = 1; n <= 5; ++n)
    if (!rig.tick("Server", n)) return 3;
  rig.clock->advance(std::chrono::microseconds(VemoServerWatchdog::kPeriodMicros));
  rig.lines->waitFor("never", 1, std::chrono::seconds(60));
  return 4;  // not stopped
}
