#include "ZIV/Modules/SystemObserver/SystemObserver.h"

#include "Source/PlatformGlue.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

std::shared_ptr<SystemObserver> SystemObserver::create() {
  std::shared_ptr<SystemObserver> observer = make_shared_ptr(new SystemObserver);
  observer->executeSync([o = observer.get()] { o->countStartsSinceBoot_sync(); });
  return observer;
}

uint32_t SystemObserver::getStartsSinceBoot() const {
  return executeSync([this] { return fStartsSinceBoot; });
}

void SystemObserver::countStartsSinceBoot_sync() {
  assertSynchronized();
  const uint64_t boot = static_cast<uint64_t>(static_cast<int64_t>(getBootTime().seconds));
  ZIVPersistentProperties* props = ZIVPersistentProperties::instance();
  uint32_t previous = 0;
  uint64_t stored = 0;
  if (props->getHexValue64("BootTime", stored) && stored == boot) {
    if (!props->getHexValue("WendmireStartsThisBoot", previous)) previous = 0;
    fStartsSinceBoot = previous + 1;
  } else {
    fStartsSinceBoot = 1;
    previous = 0;
  }
  if (previous == 0) props->setHexValue64("BootTime", boot);
  props->setHexValue("WendmireStartsThisBoot", fStartsSinceBoot);
  HVU_LOG_STREAM(fLogger, 40) << "Wendmire starts since device boot: " << fStartsSinceBoot;
}
