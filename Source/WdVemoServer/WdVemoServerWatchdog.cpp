#include "Source/WdVemoServer/WdVemoServerWatchdog.h"

#include <syslog.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Stackshot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Source/Common/ZIVAssert.h"

VemoServerWatchdog::QueueWatch VemoServerWatchdog::sServerWatch{"Server", "Wendmire VEMO Server Stall", 0xc51c5111,
                                                                 0x800d0};
VemoServerWatchdog::QueueWatch VemoServerWatchdog::sCallbackWatch{"Callback", "Wendmire VEMO Callback Stall",
                                                                   0xc51c5100, 0x800cf};

namespace {

struct WatchdogState {
  std::mutex lock;
  hvu::TimerPtr timer;
  dispatch::QueueRef queue;
  dispatch::QueueRef callbackQueue;
  vemo::connection connection;
  std::shared_ptr<VemoServerWatchdog::VemoDummyDelegate> delegate;
  int64_t periodMicros = VemoServerWatchdog::kPeriodMicros;
};

WatchdogState& state() {
  static auto* s = new WatchdogState;  // never destroyed: a tick may run while the process exits
  return *s;
}

hvu::StaticLogger logger() { return hvu::StaticLogger("vemo.watchdog", factoryLogServer()); }

void tick() {
  WatchdogState& s = state();
  dispatch::QueueRef callbackQueue;
  vemo::connection connection;
  {
    std::lock_guard<std::mutex> held(s.lock);
    callbackQueue = s.callbackQueue;
    connection = s.connection;
  }
  VemoServerWatchdog::triggerFault(VemoServerWatchdog::sCallbackWatch);
  if (callbackQueue) callbackQueue->async([] { VemoServerWatchdog::checkin(VemoServerWatchdog::sCallbackWatch); });
  // Without a connection nothing probes the server queue, so its record is not checked either.
  if (!connection) return;
  VemoServerWatchdog::triggerFault(VemoServerWatchdog::sServerWatch);
  vemo::dict probe;
  probe.set_value("kWatchdogPing", vemo::makeBool(true));
  connection.send(probe);
}

}  // namespace

void VemoServerWatchdog::setPeriodForTesting(int64_t micros) {
  std::lock_guard<std::mutex> held(state().lock);
  state().periodMicros = micros;
}

void VemoServerWatchdog::start(const vemo::object& endpoint, dispatch::QueueRef callbackQueue) {
  WatchdogState& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  if (s.timer) throw std::runtime_error("Santa's Little Helper is already watching!");
  s.queue = dispatch::createSerialQueue("VemoWatchdog");
  s.callbackQueue = std::move(callbackQueue);
  s.delegate = std::make_shared<VemoDummyDelegate>();
  s.connection = vemo::connection();
  if (endpoint.isEndpoint()) {
    vemo::connection c = vemo::connection::createFromEndpoint(endpoint, s.queue);
    if (c) {
      std::weak_ptr<VemoDummyDelegate> weak = s.delegate;
      c.setEventHandler([weak](vemo::object) { (void)weak.lock(); });  // every event is ignored
      c.resume();
      s.connection = c;
    }
  }
  hvu::installStackshotSupport(std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile/");
  s.timer = HvTimerService::instance()->createPeriodicTimer("VemoCallbackWatchdog", s.periodMicros, s.queue, tick);
}

void VemoServerWatchdog::stop() {
  WatchdogState& s = state();
  hvu::TimerPtr timer;
  vemo::connection connection;
  {
    std::lock_guard<std::mutex> held(s.lock);
    timer = std::move(s.timer);
    connection = s.connection;
    s.connection = vemo::connection();
  }
  if (timer) timer->cancel();
  if (connection) connection.cancel();
}

void VemoServerWatchdog::resetForTesting() {
  stop();
  WatchdogState& s = state();
  dispatch::QueueRef queue;
  {
    std::lock_guard<std::mutex> held(s.lock);
    queue = s.queue;
  }
  if (queue && !queue->isCurrent()) queue->sync([] {});  // no tick runs after this
  for (QueueWatch* w : {&sServerWatch, &sCallbackWatch}) {
    w->fPingsSent = 0;
    w->fCheckins = 0;
    w->fFailed = false;
  }
}

void VemoServerWatchdog::checkin(QueueWatch& watch) {
  ++watch.fCheckins;
  HVU_LOG(logger(), 40, "%s Watchdog: checkin", watch.fWatchName);
}

bool VemoServerWatchdog::triggerFault(QueueWatch& watch) {
  const int32_t sent = watch.fPingsSent++;
  const int32_t lag = sent - watch.fCheckins.load();
  if (watch.fFailed) {
    kmd::metrics::KmdPostSimpleMetricWithInteger(watch.fMetricId, lag);
    HVU_LOG(logger(), 80, "%s Watchdog: VEMO callback faulted and snapshotted. Crashing intentionally!",
            watch.fWatchName);
    systemlog::syslog(LOG_CRIT,
                      "Wendmire %s Watchdog: Failed! Watchdog: VEMO callback faulted and snapshotted. Crashing "
                      "intentionally!",
                      watch.fWatchName);
    if (hvu::LogServerPtr server = factoryLogServer()) server->flush()->wait(std::chrono::seconds(1));
    zivAssertFailed("false && \"Callback fault reached; crashing\"", zivAssertSourcePath(__FILE__), __LINE__);
  }
  if (lag == 0) {
    HVU_LOG(logger(), 20, "%s Watchdog: all is well!", watch.fWatchName);
  } else if (static_cast<uint32_t>(lag) > 3) {
    HVU_LOG(logger(), 80, "%s Watchdog: Failed! Lag is %d. Snapshotting", watch.fWatchName, lag);
    systemlog::syslog(LOG_CRIT, "Wendmire %s Watchdog: Failed! Lag is %d. Snapshotting and will die.",
                      watch.fWatchName, lag);
    kmd::metrics::KmdPostSimpleMetricWithInteger(watch.fMetricId, lag);
    watch.fFailed = true;
    const std::string report = HvUtilWriteStackshotWithExcCode(watch.fStallReason, watch.fExceptionCode);
    HVU_LOG(logger(), 80, "%s Watchdog: stackshot %s", watch.fWatchName,
            report.empty() ? "could not be written" : ("written to " + report).c_str());
  } else {
    HVU_LOG(logger(), 70, "%s Watchdog: lagging by %d", watch.fWatchName, lag);
    systemlog::syslog(LOG_ERR, "Wendmire %s Watchdog: lagging by %d", watch.fWatchName, lag);
    kmd::metrics::KmdPostSimpleMetricWithInteger(watch.fMetricId, lag);
  }
  return true;
}

std::shared_ptr<WdVemoServerWatchdog> WdVemoServerWatchdog::create(const vemo::object& endpoint,
                                                                   dispatch::QueueRef serverQueue,
                                                                   dispatch::QueueRef callbackQueue) {
  VemoServerWatchdog::start(endpoint, std::move(callbackQueue));
  return std::shared_ptr<WdVemoServerWatchdog>(new WdVemoServerWatchdog(std::move(serverQueue)));
}

void WdVemoServerWatchdog::checkIn_sync(const vemo::dict&) {
  fServerQueue->assertCurrent();
  VemoServerWatchdog::checkin(VemoServerWatchdog::sServerWatch);
}

void WdVemoServerWatchdog::stop() { VemoServerWatchdog::stop(); }
