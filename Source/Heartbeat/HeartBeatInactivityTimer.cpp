#include "Source/Heartbeat/HeartBeatInactivityTimer.h"

#include <atomic>
#include <chrono>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/SystemInit.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kZivModulePp = 25;  // "pp"
constexpr dispatch::Nanos kLeeway{5000};

hvu::StaticLogger logger() { return makeModuleLogger(kZivModulePp); }

struct Heartbeat {
  dispatch::QueueRef queue;
  dispatch::TimerRef timer;
};

std::atomic<Heartbeat*> gHeartbeat{nullptr};

void inactivityTimerFired() {
  HVU_LOG(logger(), 40, "Heartbeat inactivity timer kicked in, shutting down heartbeat");
  if (WdHelperRef mobile = WdMobileHelperCreate()) setHeartBeatInactivityTimer(std::move(mobile), false, 0);
}

// Made at the first call and kept for the rest of the process.
Heartbeat& heartbeatTimer() {
  static Heartbeat* made = [] {
    auto* h = new Heartbeat;  // never destroyed: the timer may fire until the process ends
    h->queue = dispatch::createSerialQueue("com.vorlane.otaheartbeat.client");
    h->timer = dispatch::TimerSource::create(h->queue, "heartbeat inactivity");
    h->timer->setHandler([] { inactivityTimerFired(); });
    h->timer->setTimer(dispatch::Time::forever(), dispatch::Nanos(0), kLeeway);
    h->timer->resume();
    gHeartbeat.store(h);
    return h;
  }();
  return *made;
}

}  // namespace

void setHeartBeatInactivityTimer(WdHelperRef helper, bool enable, unsigned seconds) {
  if (!isRadioModuleLoaded()) return;
  Heartbeat& h = heartbeatTimer();
  // Enabled without a time is off: a heartbeat without a timer would never be switched off.
  const bool on = enable && seconds > 0;
  if (on) {
    h.timer->setTimer(dispatch::Time::after(std::chrono::seconds(seconds)), dispatch::Nanos(0), kLeeway);
    HVU_LOG(logger(), 40, "Starting heart beat inactivity timer");
  } else {
    h.timer->setTimer(dispatch::Time::forever(), dispatch::Nanos(0), kLeeway);
    HVU_LOG(logger(), 40, "Stopping heart beat inactivity timer");
  }
  h.queue->async([helper = std::move(helper), on]() mutable {
    // No fast dormancy while the heartbeat runs.
    if (ZIVRadioModule* radio = getRadioModule()) radio->enableFastDormancySupport(!on, false);
    const WdHelperResult sent = WdMobileHelperSendHeartbeatState(WdHelperGetServerMachPort(helper.get()), on);
    if (!WdHelperSucceeded(sent)) {
      HVU_LOG(logger(), 40, "Could not send the heartbeat state %d to the mobile helper: (%d, %d)", on ? 1 : 0,
              sent.domain, sent.code);
    }
    helper.reset();
  });
}

namespace heartbeat::testing {

bool queueMade() { return gHeartbeat.load() != nullptr; }

void drain() {
  if (Heartbeat* h = gHeartbeat.load()) h->queue->sync([] {});
}

}  // namespace heartbeat::testing

namespace {
// The seam the data connections reach the heartbeat through: a client of its own per switch.
bool switchThroughNewClient(bool enable, unsigned seconds) {
  WdHelperRef mobile = WdMobileHelperCreate();
  if (!mobile) return false;
  setHeartBeatInactivityTimer(mobile, enable, seconds);
  return true;
}
const bool kTimerSwitchBound = (bindHeartbeatTimerSwitch(&switchThroughNewClient), true);
}  // namespace
