#pragma once
// The request server's watchdog: every 15 s, from its own queue "VemoWatchdog", it probes the
// callback queue (a check-in posted there) and the server queue (a {"kWatchdogPing": true}
// message to the server through its own connection), and counts probes not answered. Lag 1 to 3
// is a warning, lag 4 (60 s after the first unanswered probe) writes a stackshot, and the next
// tick of a failed record stops the daemon. Each non-zero lag posts its record's metric.
//
// Without a watchdog connection (the endpoint is not one) the server record is neither probed
// nor checked: only the callback queue is watched.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoObject.h"

class VemoServerWatchdog {
 public:
  struct QueueWatch {
    const char* fWatchName;
    const char* fStallReason;
    uint32_t fExceptionCode;
    uint32_t fMetricId;
    bool fFailed = false;  // on "VemoWatchdog" only
    std::atomic<int32_t> fPingsSent{0};
    std::atomic<int32_t> fCheckins{0};
  };
  static QueueWatch sServerWatch;
  static QueueWatch sCallbackWatch;

  // The watchdog connection's placeholder delegate: its event handler holds it weakly.
  class VemoDummyDelegate {};

  static constexpr int64_t kPeriodMicros = 15'000'000;

  // Throws std::runtime_error "Santa's Little Helper is already watching!" when running.
  static void start(const vemo::object& endpoint, dispatch::QueueRef callbackQueue);
  // Cancels the timer and drops the connection; records keep their counts.
  static void stop();
  static void checkin(QueueWatch& watch);
  // One record's check at a tick; always true.
  static bool triggerFault(QueueWatch& watch);

  // Tests: cancels the timer, waits until no tick runs, drops the connection, zeroes the
  // records. The daemon never calls it.
  static void resetForTesting();
  // The test daemon only: the period of the next start.
  static void setPeriodForTesting(int64_t micros);
};

// The request server's handle on the watchdog (started once by the server, stopped at shutdown).
class WdVemoServerWatchdog {
 public:
  static std::shared_ptr<WdVemoServerWatchdog> create(const vemo::object& endpoint, dispatch::QueueRef serverQueue,
                                                      dispatch::QueueRef callbackQueue);
  // A probe that reached the server queue (server queue).
  void checkIn_sync(const vemo::dict& probe);
  void stop();

 private:
  explicit WdVemoServerWatchdog(dispatch::QueueRef serverQueue) : fServerQueue(std::move(serverQueue)) {}
  dispatch::QueueRef fServerQueue;
};
