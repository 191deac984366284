#include "Source/WdVemoServer/WdVemoServerEntitlementsTracker.h"

#include <algorithm>
#include <utility>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/WdVemoServer/HvEvent.h"

namespace {
constexpr const char* kPendingName = "(pending)";
}

std::shared_ptr<WdVemoServerEntitlementsTracker> WdVemoServerEntitlementsTracker::create(
    dispatch::QueueRef serverQueue) {
  std::shared_ptr<WdVemoServerEntitlementsTracker> tracker =
      make_shared_ptr(new WdVemoServerEntitlementsTracker(std::move(serverQueue)));
  tracker->registerQueriableMetric();
  return tracker;
}

void WdVemoServerEntitlementsTracker::registerQueriableMetric() {
  hvu::connect(*this, event::kmd_config_change, &WdVemoServerEntitlementsTracker::dumpStats_sync);
  hvu::connect(*this, event::dumpState, &WdVemoServerEntitlementsTracker::dumpState_sync);
  if (getQueue()->isCurrent()) dumpStats_sync();
  else execute([this] { dumpStats_sync(); });
  if (std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny()) {
    std::weak_ptr<WdVemoServerEntitlementsTracker> weak = weak_from_this();
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak](uint32_t) {
          if (auto self = weak.lock()) self->execute([s = self.get()] { s->submitFullReport_sync(); });
        },
        kMetricId);
  }
}

void WdVemoServerEntitlementsTracker::setInheritedLogLevel(hvu::LogLevel level) {
  Loggable::setInheritedLogLevel(level);
  execute([this] { dumpStats_sync(); });
}

void WdVemoServerEntitlementsTracker::dumpStats_sync() {
  assertSynchronized();
  const bool logged = fLogger.enabled(20);
  const bool queriable = kmd::metrics::isMetricConfigured(kMetricId);
  fGathering = logged || queriable;
  HVU_LOG(fLogger, 40, "Tracker gathering stats = %d(logged=%d, queriable=%d)", fGathering, logged, queriable);
  if (!fGathering) fStats.clear();
}

bool WdVemoServerEntitlementsTracker::mayHoldPending(pid_t pid) {
  size_t& held = fPendingPerPid[pid];
  if (held < kMaxPendingPerPid) {
    ++held;
    return true;
  }
  if (fCappedPids.insert(pid).second)
    HVU_LOG(fLogger, 70, "Failed API Call Report: pid %d holds %zu pending refusals; reporting further ones at once",
            static_cast<int>(pid), kMaxPendingPerPid);
  return false;
}

void WdVemoServerEntitlementsTracker::addFailedApiCall(const std::string& request, pid_t pid,
                                                       const std::string& procName) {
  assertSynchronized();
  ++fFailedApiCalls;
  if (procName != kPendingName) {
    reportFailedApiCall(request, pid, procName);
    return;
  }
  if (!mayHoldPending(pid)) {
    reportFailedApiCall(request, pid, "pid-" + std::to_string(pid));
    return;
  }
  HVU_LOG(fLogger, 20, "Failed API Call Report: pending (%s, %d)", request.c_str(), static_cast<int>(pid));
  fPendingRequests.push_back({pid, request});
}

void WdVemoServerEntitlementsTracker::addFailedNotification(int32_t event, pid_t pid, const std::string& procName) {
  assertSynchronized();
  ++fFailedNotifications;
  if (procName != kPendingName) {
    reportFailedNotification(event, pid, procName);
    return;
  }
  if (!mayHoldPending(pid)) {
    reportFailedNotification(event, pid, "pid-" + std::to_string(pid));
    return;
  }
  HVU_LOG(fLogger, 20, "Failed Notification Report: pending (%s, %d)", HvEventToString(static_cast<int64_t>(event)),
          static_cast<int>(pid));
  fPendingEvents.push_back({pid, event});
}

WdVemoServerEntitlementsTracker::Stats* WdVemoServerEntitlementsTracker::statsFor(const std::string& procName) {
  const std::string key = procName.rfind("pid-", 0) == 0 ? "unknown" : procName;
  auto it = fStats.find(key);
  if (it != fStats.end()) return &it->second;
  if (fStats.size() >= kMaxPrograms) {
    if (fCappedPrograms.insert("").second)
      HVU_LOG(fLogger, 70, "Tracker stats: %zu programs gathered; not gathering new ones", kMaxPrograms);
    return nullptr;
  }
  return &fStats[key];
}

void WdVemoServerEntitlementsTracker::sendRecord(const std::string& procName, const std::string* request,
                                                 const char* event) {
  kmd::metrics::submitWith<kmd::metrics::WendmireDebugVemoEntitlementsReport>(
      kMetricId, [&](kmd::metrics::WendmireDebugVemoEntitlementsReport& m) {
        auto* r = m.add_reports();
        r->set_program(procName);
        if (request) r->set_request(*request);
        if (event) r->set_event(event);
      });
}

template <typename T>
void WdVemoServerEntitlementsTracker::gather(std::set<T>& into, const T& value, const std::string& procName,
                                             const char* what) {
  if (into.size() < kMaxNamesPerProgram || into.count(value)) {
    into.insert(value);
    return;
  }
  if (fCappedPrograms.insert(std::string(what) + ":" + procName).second)
    HVU_LOG(fLogger, 70, "Tracker stats: %s reached %zu %s; not gathering more", procName.c_str(), kMaxNamesPerProgram,
            what);
}

void WdVemoServerEntitlementsTracker::reportFailedApiCall(const std::string& request, pid_t pid,
                                                          const std::string& procName) {
  HVU_LOG(fLogger, 40, "Failed API Call Report: reporting %s for %d[%s]", request.c_str(), static_cast<int>(pid),
          procName.c_str());
  if (fGathering)
    if (Stats* s = statsFor(procName)) gather(s->requests, request, procName, "request names");
  sendRecord(procName, &request, nullptr);
}

void WdVemoServerEntitlementsTracker::reportFailedNotification(int32_t event, pid_t pid, const std::string& procName) {
  const char* name = HvEventToString(static_cast<int64_t>(event));
  HVU_LOG(fLogger, 40, "Failed Notification Report: reporting %s for %d[%s]", name, static_cast<int>(pid),
          procName.c_str());
  if (fGathering)
    if (Stats* s = statsFor(procName)) gather(s->events, event, procName, "events");
  sendRecord(procName, nullptr, name);
}

void WdVemoServerEntitlementsTracker::clientClosed(pid_t pid) {
  assertSynchronized();
  ++fClosedClients;
  if (fPendingRequests.empty() && fPendingEvents.empty()) return;
  const std::string name = "pid-" + std::to_string(pid);
  std::vector<Pending> requests;
  auto r = std::stable_partition(fPendingRequests.begin(), fPendingRequests.end(),
                                 [pid](const Pending& p) { return p.pid != pid; });
  requests.assign(r, fPendingRequests.end());
  fPendingRequests.erase(r, fPendingRequests.end());
  for (const auto& p : requests) reportFailedApiCall(p.name, pid, name);
  std::vector<PendingEvent> events;
  auto e = std::stable_partition(fPendingEvents.begin(), fPendingEvents.end(),
                                 [pid](const PendingEvent& p) { return p.pid != pid; });
  events.assign(e, fPendingEvents.end());
  fPendingEvents.erase(e, fPendingEvents.end());
  for (const auto& p : events) reportFailedNotification(p.event, pid, name);
  fPendingPerPid.erase(pid);
  fCappedPids.erase(pid);
}

void WdVemoServerEntitlementsTracker::submitFullReport_sync() {
  assertSynchronized();
  bool submitted = false;
  int count = 0;
  std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny();
  kmd::MetricContainerPtr container =
      connection ? kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(kMetricId) : nullptr;
  if (container) {
    kmd::metrics::WendmireDebugVemoEntitlementsReport m;
    for (const auto& [program, stats] : fStats) {
      for (const auto& request : stats.requests) {
        auto* r = m.add_reports();
        r->set_program(program);
        r->set_request(request);
        ++count;
      }
      for (int32_t event : stats.events) {
        auto* r = m.add_reports();
        r->set_program(program);
        r->set_event(HvEventToString(static_cast<int64_t>(event)));
        ++count;
      }
    }
    kmd::metrics::storeWithTimestamp(m, *container);
    connection->SubmitMetric(std::move(container));
    submitted = true;
  }
  HVU_LOG(fLogger, 40, "Full report submitted=%d; gathered=%d; sent=%d", submitted, fGathering, count);
  fStats.clear();
  fCappedPrograms.clear();
}

void WdVemoServerEntitlementsTracker::dumpState_sync() {
  assertSynchronized();
  if (!fPendingRequests.empty()) {
    std::string line = "Pending requests: ";
    for (size_t i = 0; i < fPendingRequests.size(); ++i) {
      if (i) line += ',';
      line += std::to_string(fPendingRequests[i].pid);
      line += ':';
      line += fPendingRequests[i].name;
    }
    HVU_LOG(fLogger, 40, "%s", line.c_str());
  }
  if (!fPendingEvents.empty()) {
    std::string line = "Pending notifications: ";
    for (size_t i = 0; i < fPendingEvents.size(); ++i) {
      if (i) line += ',';
      line += std::to_string(fPendingEvents[i].pid);
      line += ':';
      line += HvEventToString(static_cast<int64_t>(fPendingEvents[i].event));
    }
    HVU_LOG(fLogger, 40, "%s", line.c_str());
  }
  if (fStats.empty()) {
    HVU_LOG(fLogger, 40, "Stats: %s", fGathering ? "empty" : "disabled");
    return;
  }
  HVU_LOG(fLogger, 40, "Stats:");
  for (const auto& [program, stats] : fStats) {
    std::string requests, events;
    for (const auto& r : stats.requests) {
      if (!requests.empty()) requests += ',';
      requests += r;
    }
    for (int32_t e : stats.events) {
      if (!events.empty()) events += ',';
      events += std::to_string(e);
    }
    HVU_LOG(fLogger, 40, " - %s: requests=[%s], events=[%s]", program.c_str(), requests.c_str(), events.c_str());
  }
}
