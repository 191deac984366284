#include "ZIV/Source/Common/HvTimerService.h"

#include <chrono>

namespace hvu {

namespace {

class DispatchTimer : public Timer {
 public:
  DispatchTimer(std::string name, dispatch::TimerRef source)
      : fName(std::move(name)), fSource(std::move(source)) {}
  ~DispatchTimer() override { cancel(); }

  void cancel() override {
    if (fSource && !fSource->isCancelled()) fSource->cancel();
  }
  const std::string& getName() const override { return fName; }

 private:
  std::string fName;
  dispatch::TimerRef fSource;
};

TimerPtr makeTimer(std::string name, dispatch::QueueRef queue, dispatch::Time start,
                   std::chrono::microseconds interval, std::function<void()> block) {
  if (!queue) return nullptr;
  dispatch::TimerRef source = dispatch::TimerSource::create(std::move(queue), name);
  source->setTimer(start, interval);
  source->setHandler(std::move(block));
  source->resume();
  return std::make_unique<DispatchTimer>(std::move(name), std::move(source));
}

}  // namespace

DispatchTimerService::DispatchTimerService(LogServerPtr server)
    : SharedLoggable("DispatchTimerService", "timers", std::move(server)) {}

int64_t DispatchTimerService::getCurrentTime() const { return dispatch::Time::now().nanos(); }

TimerPtr DispatchTimerService::createOneShotTimerImpl(std::string name, Duration duration,
                                                      dispatch::QueueRef queue,
                                                      std::function<void()> block) {
  auto delay = std::chrono::microseconds(duration.second > 0 ? duration.second : 0);
  dispatch::Time start = duration.first == kWallClock ? dispatch::Time::wallAfter(delay)
                                                      : dispatch::Time::after(delay);
  HVU_LOG(fLogger, kLogLevelDebug, "one-shot timer '%s' in %lld us", name.c_str(),
          static_cast<long long>(duration.second));
  return makeTimer(std::move(name), std::move(queue), start, std::chrono::microseconds(0),
                   std::move(block));
}

TimerPtr DispatchTimerService::createPeriodicTimer(std::string name, int64_t periodMicros,
                                                   dispatch::QueueRef queue,
                                                   std::function<void()> block) {
  if (periodMicros <= 0) {
    HVU_LOG(fLogger, kLogLevelError, "periodic timer '%s' refused: period %lld us", name.c_str(),
            static_cast<long long>(periodMicros));
    return nullptr;
  }
  auto period = std::chrono::microseconds(periodMicros);
  HVU_LOG(fLogger, kLogLevelDebug, "periodic timer '%s' every %lld us", name.c_str(),
          static_cast<long long>(periodMicros));
  return makeTimer(std::move(name), std::move(queue), dispatch::Time::after(period), period,
                   std::move(block));
}

void DispatchTimerService::init_sync() {
  assertSynchronized();
  fInitialized = true;
}

}  // namespace hvu

std::shared_ptr<HvTimerService> HvTimerService::create() {
  std::shared_ptr<HvTimerService> service = make_shared_ptr(new HvTimerService());
  service->execute([service] { service->init_sync(); });
  return service;
}
