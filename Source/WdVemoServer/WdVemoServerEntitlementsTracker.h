#pragma once
// Refused requests and event registrations: each is logged and sent at once as a metric record
// (0x800c1); while statistics are gathered (the "vemo.tracker" logger at level 20, or the metric
// configured) they are also collected per program and sent as one report when the metrics
// service asks for 0x800c1. Refusals of a client that has not named its program yet wait until
// its process goes away and are then reported under "pid-<pid>".
//
// Client names are not trusted: at most kMaxPendingPerPid refusals wait per pid (further ones
// are reported at once), and at most kMaxNamesPerProgram request names and events per program
// and kMaxPrograms programs are gathered (further ones are still logged and sent). Runs on the
// request server's queue.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/Loggable.h"

class WdVemoServerEntitlementsTracker : public hvu::SharedLoggable<WdVemoServerEntitlementsTracker> {
 public:
  static constexpr uint32_t kMetricId = 0x800c1;
  static constexpr size_t kMaxPendingPerPid = 256;
  static constexpr size_t kMaxNamesPerProgram = 256;
  static constexpr size_t kMaxPrograms = 256;

  // On the request server's queue; registers the metric and the event bindings.
  static std::shared_ptr<WdVemoServerEntitlementsTracker> create(dispatch::QueueRef serverQueue);

  // Server queue.
  void addFailedApiCall(const std::string& request, pid_t pid, const std::string& procName);
  void addFailedNotification(int32_t event, pid_t pid, const std::string& procName);
  void clientClosed(pid_t pid);

  void setInheritedLogLevel(hvu::LogLevel level) override;

  // Server queue.
  void dumpStats_sync();
  void dumpState_sync();
  void submitFullReport_sync();

  // Counts so far (tests).
  size_t failedApiCalls() const { return fFailedApiCalls; }
  size_t failedNotifications() const { return fFailedNotifications; }
  size_t closedClients() const { return fClosedClients; }
  bool isGathering() const { return fGathering; }
  size_t programsGathered() const { return fStats.size(); }

 private:
  struct Pending {
    pid_t pid;
    std::string name;
  };
  struct PendingEvent {
    pid_t pid;
    int32_t event;
  };
  struct Stats {
    std::set<std::string> requests;
    std::set<int32_t> events;
  };

  explicit WdVemoServerEntitlementsTracker(dispatch::QueueRef q)
      : SharedLoggable(std::move(q), "WdVemoServerEntitlementsTracker", "vemo.tracker") {}
  void registerQueriableMetric();
  void reportFailedApiCall(const std::string& request, pid_t pid, const std::string& procName);
  void reportFailedNotification(int32_t event, pid_t pid, const std::string& procName);
  // Adds `value` to a program's names unless the cap is reached (logged once per program and kind).
  template <typename T>
  void gather(std::set<T>& into, const T& value, const std::string& procName, const char* what);
  // The program's statistics, or null when a cap leaves it out.
  Stats* statsFor(const std::string& procName);
  // Whether the pid may hold one more pending refusal (logs once when it reaches the cap).
  bool mayHoldPending(pid_t pid);
  void sendRecord(const std::string& procName, const std::string* request, const char* event);

  std::vector<Pending> fPendingRequests;
  std::vector<PendingEvent> fPendingEvents;
  bool fGathering = false;
  std::unordered_map<std::string, Stats> fStats;
  std::map<pid_t, size_t> fPendingPerPid;
  std::set<pid_t> fCappedPids;
  std::set<std::string> fCappedPrograms;
  size_t fFailedApiCalls = 0;
  size_t fFailedNotifications = 0;
  size_t fClosedClients = 0;
};
