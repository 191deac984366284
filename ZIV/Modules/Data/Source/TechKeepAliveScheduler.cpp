// One context's keep-alive scheduler over the persistent-connection manager.
#include "ZIV/Modules/Data/Source/TechKeepAliveScheduler.h"

#include <string>

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/DataPathEvents.h"

namespace {
constexpr uint32_t kDataModule = 49;  // "data"
constexpr int32_t kConnectionClass = 0;
constexpr int32_t kAllowedStyle = 0;
}  // namespace

TechKeepAliveScheduler::TechKeepAliveScheduler(int32_t contextId, dispatch::QueueRef delegateQueue, double maxInterval)
    : contextID(contextId) {
  fManager = tenacor::ConnectionManager::create(kConnectionClass, this, std::move(delegateQueue),
                                                "TechKeepAlive-" + std::to_string(contextId));
  if (!fManager) {
    HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:PC connection Manager creation failed", contextID);
    return;
  }
  fManager->setAllowedStyle(kAllowedStyle);
  fManager->setMaximumKeepAliveInterval(maxInterval);
  fManager->setNonCellularAllowed(true);
  HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:PC connection Manager created", contextID);
}

TechKeepAliveScheduler::~TechKeepAliveScheduler() = default;

void TechKeepAliveScheduler::startKeepAlive() {
  HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:Starting PC connection Manager", contextID);
  if (fManager) fManager->start();
}

void TechKeepAliveScheduler::stopKeepAlive() {
  if (fManager) fManager->stop();
  HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:PC connection Manager Stopped", contextID);
}

void TechKeepAliveScheduler::growKeepAliveInterval() {
  HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:Enlarge keep alive interval", contextID);
  if (fManager) fManager->resume(tenacor::kResumeGrow);
}

void TechKeepAliveScheduler::shrinkKeepAliveInterval() {
  HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:Shrink keep alive interval", contextID);
  if (fManager) fManager->resume(tenacor::kResumeShrink);
}

void TechKeepAliveScheduler::connectionManagerEvent(int32_t event) {
  if (event == tenacor::kEventKeepAliveDue) {
    HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:Got PC Push Keep Alive event", contextID);
    event::TechKeepAlive(contextID);
    return;
  }
  HVU_LOG(makeModuleLogger(kDataModule), 40, "TechKeepAlive-%d:Got PC event %d", contextID, event);
}
