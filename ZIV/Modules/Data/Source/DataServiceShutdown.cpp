// The data service controller in shutdown stage 1: it holds the stage's Notify group while the
// data drivers take their contexts down (at most 3000 ms), then stops its connections, drivers,
// collocations and timers.
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ServiceManager.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"

namespace {

constexpr uint64_t kShutdownSafetyMsec = 3000;
constexpr uint64_t kShutdownSafetyLeewayMsec = 1;

}  // namespace

void DataServiceController::shutdown(uint8_t, ShutdownStageGroups& groups) {
  fQueue->async([this, hold = groups.holdNotify()]() mutable {
    if (!fShuttingDown) shutDownDataService_sync(std::move(hold));
  });
}

void DataServiceController::shutDownDataService_sync(dispatch::GroupHold hold) {
  fQueue->assertCurrent();
  const hvu::StaticLogger log = logger("shutDownDataService");
  HVU_LOG(log, 40, "DataShutdown: Shutting down Data Service");
  for (const auto& c : fEventConnections) c.disconnect();
  fEventConnections.clear();
  fShuttingDown = true;
  int32_t total = 0;
  // The baseband driver announces a changed count; the Wi-Fi driver announces every count it
  // takes, the wait's own among them, so following that event would wake the wait forever: its
  // contexts going down reach the wait through checkContextsDown instead.
  const auto holdFor = [&](DataDriverInterface* driver, event::EventLogger<void(int)>* event, const char* line) {
    if (!driver) return;
    const int32_t n = driver->countActiveContexts();
    if (n <= 0) return;
    total += n;
    if (event) {
      fEventConnections.push_back(
          event->connect(hvu::makeDispatchSlot(fQueue, [this](int) { pdpContextActiveCountChanged_sync(); })));
    }
    driver->deactivateAllDataContexts(DataContextDeactivateReason::kDataContextDeactivatePowerOff);
    HVU_LOG(log, 40, line, n);
    fShutdownGroup = hold;  // a newly held entry releases the one held before
  };
  holdFor(fQMIDataDriver.get(), &event::pdpContextActiveCountChanged,
          "DataShutdown: Holding off Shutdown due to %d QMI contexts active");
  holdFor(fTechDataDriver.get(), nullptr,
          "DataShutdown: Holding off Shutdown due to %d iWLAN contexts active");
  fShutdownLastCount = total;
  if (!fShutdownGroup) {
    finishShutdown_sync();
    return;
  }
  createTimer("DataShutdown: Shutdown safety timer", fShutdownSafetyTimer, kShutdownSafetyMsec,
              [this] {
                deleteTimer(fShutdownSafetyTimer);
                finishShutdown_sync();
                HVU_LOG(logger("shutDownDataService"), 40, "DataShutdown: Giving up on Shutdown");
                fShutdownGroup.reset();
              },
              kShutdownSafetyLeewayMsec);
}

int32_t DataServiceController::countActiveContexts_sync() {
  fQueue->assertCurrent();
  int32_t sum = 0;
  if (fQMIDataDriver) sum += fQMIDataDriver->countActiveContexts();
  if (fTechDataDriver) sum += fTechDataDriver->countActiveContexts();
  return sum;
}

void DataServiceController::checkContextsDown() {
  // Called by a driver under its monitor, on this queue: the wait counts again once it is done.
  fQueue->async([this] { pdpContextActiveCountChanged_sync(); });
}

void DataServiceController::pdpContextActiveCountChanged_sync() {
  fQueue->assertCurrent();
  if (!fShutdownGroup) return;  // finished, or never waiting
  // The event's count is one driver's: both are asked again.
  const int32_t sum = countActiveContexts_sync();
  const hvu::StaticLogger log = logger("pdpContextActiveCountChanged");
  if (sum != 0) {
    // Only a change is worth a line.
    if (sum != fShutdownLastCount) HVU_LOG(log, 40, "Still waiting on contexts to go down");
    fShutdownLastCount = sum;
    return;
  }
  fShutdownLastCount = 0;
  finishShutdown_sync();
  HVU_LOG(log, 40, "Done with Shutdown");
  deleteTimer(fShutdownSafetyTimer);
  fShutdownGroup.reset();
}

void DataServiceController::finishShutdown_sync() {
  fQueue->assertCurrent();
  for (const auto& c : fDataConnections) {
    if (c) c->handleShutdown();
  }
  for (const auto& c : fEventConnections) c.disconnect();
  fEventConnections.clear();
  if (fQMIDataDriver) fQMIDataDriver->shutDownDriver();
  if (fTechDataDriver) fTechDataDriver->shutDownDriver();
  forEachCollocation([](int32_t, DataCollocationInterface& c) { c.shutDownCollocation(); });
  DataTimer::cancelAll();
}
