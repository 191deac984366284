#pragma once
// A request server with its watchdog on a test clock, and a handler that really blocks a queue.

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogServer.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"
#include "Tests/Support/LogCapture.h"

// Holds whatever runs it until released (real time, not the test clock).
struct Blocker {
  std::mutex lock;
  std::condition_variable cond;
  bool running = false;
  bool released = false;
  void waitRunning() {
    std::unique_lock<std::mutex> held(lock);
    cond.wait_for(held, std::chrono::seconds(30), [&] { return running; });
  }
  void release() {
    std::lock_guard<std::mutex> held(lock);
    released = true;
    cond.notify_all();
  }
};

// The handler that blocks; exported, so the stackshot names it.
void watchdogTestBlockingHandler(Blocker& blocker);

struct WatchdogRig {
  std::shared_ptr<dispatch::TestClock> clock;
  std::shared_ptr<hvu::LogServer> log;
  std::shared_ptr<wdtest::LogCapture> lines = std::make_shared<wdtest::LogCapture>();
  std::shared_ptr<WdVemoServer> server;

  // Before anything makes a timer.
  void start() {
    clock = dispatch::TestClock::install();
    log = hvu::LogServer::create("test");
    log->addWriter(lines);
    hvu::LogServer::setDefault(log);
    log->start();
    kmd::metrics::initKmdMetrics(8);
    server = WdVemoServer::create(false);
    WdVemoServer::start();
    lines->waitFor("Hv server handlers installed", 1, std::chrono::seconds(30));
    server->executeSync([] {});  // the watchdog has started (its timer runs from now)
  }
  // One period on the clock; waits for the tick's line of `healthy` (the record that answers).
  bool tick(const char* healthy, size_t n) {
    clock->advance(std::chrono::microseconds(VemoServerWatchdog::kPeriodMicros));
    const bool ok = lines->waitFor(std::string(healthy) + " Watchdog: all is well!", n, std::chrono::seconds(30)) &&
                    lines->waitFor(std::string(healthy) + " Watchdog: checkin", n, std::chrono::seconds(30));
    if (!ok)
      for (const auto& l : lines->linesOf("vemo.watchdog")) std::fprintf(stderr, "  watchdog line: %s\n", l.text.c_str());
    return ok;
  }
};
