#pragma once
// The persistent-connection manager: tells its delegate when a keep-alive of one service is due,
// and adapts the interval as the service reports how its keep-alives went. Linux has no such
// service; this one runs on the dispatch timers (so a TestClock drives it).
//
//   auto manager = tenacor::ConnectionManager::create(0, &delegate, queue, "TechKeepAlive-0");
//   manager->setAllowedStyle(0);
//   manager->setMaximumKeepAliveInterval(3600);
//   manager->setNonCellularAllowed(true);
//   manager->start();      // delegate.connectionManagerEvent(tenacor::kEventKeepAliveDue) on `queue`
//   manager->resume(tenacor::kResumeGrow);
//
// The policy: the first keep-alive is due kFirstInterval seconds after start (the maximum when
// that is smaller). Each due event re-arms at the current interval, so a service that never
// resumes still hears one per interval. Resume kResumeGrow doubles the interval, up to the
// maximum; kResumeShrink halves it, down to kMinimumInterval (or the maximum when smaller); both
// re-arm from now. Stop ends the events; a new start begins at kFirstInterval again.
//
// Every member is called on the delegate queue; destroying the manager there means no event
// reaches the delegate afterwards.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace tenacor {

inline constexpr int32_t kEventKeepAliveDue = 2;
inline constexpr int32_t kResumeGrow = 0;
inline constexpr int32_t kResumeShrink = 1;
inline constexpr double kFirstInterval = 120.0;
inline constexpr double kMinimumInterval = 30.0;

class ConnectionManager {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void connectionManagerEvent(int32_t event) = 0;
  };

  // A stopped manager for the service `serviceId`; null without a delegate or a queue.
  static std::unique_ptr<ConnectionManager> create(int32_t connectionClass, Delegate* delegate,
                                                   dispatch::QueueRef delegateQueue, std::string serviceId);
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  void setAllowedStyle(int32_t style);
  // Seconds; a value below 1 is taken as 1.
  void setMaximumKeepAliveInterval(double seconds);
  void setNonCellularAllowed(bool allowed);
  void start();
  void stop();
  // kResumeGrow or kResumeShrink; false (nothing changed) for another action or while stopped.
  bool resume(int32_t action);

  const std::string& serviceId() const;
  bool isRunning() const;
  double currentInterval() const;  // seconds
  double maximumInterval() const;  // seconds

  struct State;

 private:
  explicit ConnectionManager(std::shared_ptr<State> state);
  std::shared_ptr<State> fState;
};

namespace testing {
// Delivers `event` on their delegate queues to every live manager of `serviceId`, as the service
// would; answers how many managers it was posted to.
size_t deliverEvent(const std::string& serviceId, int32_t event);
// The live managers of `serviceId`.
size_t managerCount(const std::string& serviceId);
}  // namespace testing

}  // namespace tenacor
