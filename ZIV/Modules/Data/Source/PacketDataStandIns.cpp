/*
 * Answers the APN configuration and packet-handler reset calls without doing their work:
 * refreshes, rebuilds, dumps and resets are logged and appended as text to one process-wide list,
 * which tests read, clear or observe. A maker or a reset function bound through an atomic pointer
 * takes over from these answers; the pointer is read at each call, so a binding affects only the
 * calls that follow it. Tests can also install APNs by index and choose what the UI storage
 * refresh answers. The call record and the installed APNs have a mutex each, and neither is held
 * while an observer runs.
 */
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"

namespace {

struct Record {
  std::mutex lock;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> observer;
};
// The record is built on first use, so a call made from another unit's static initialiser already
// finds it.
Record& record() {
  static auto* r = new Record;  // never destroyed: used from any thread at exit
  return *r;
}

hvu::StaticLogger logger() { return makeNamedLogger("pdp.cfg"); }

}  // namespace

void recordPacketDataStandInCall(const std::string& call) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> held(record().lock);
    record().calls.push_back(call);
    // The observer is copied under the lock and run after its release. It may therefore call
    // calls(), clear() or record again; under the held, non-recursive mutex that would deadlock.
    // An observer replaced in the meantime may still be run by a call that had already copied it.
    observer = record().observer;
  }
  if (observer) observer(call);
}

namespace packet_data_standins::testing {
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> held(record().lock);
  return record().calls;
}
// Empties the list only: the observer stays in place.
void clear() {
  std::lock_guard<std::mutex> held(record().lock);
  record().calls.clear();
}
// An empty function removes the observer, since a recorded call tests it before running it.
void setObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> held(record().lock);
  record().observer = std::move(observer);
}
}  // namespace packet_data_standins::testing

namespace {
std::atomic<bool> gRefreshUIStorageAnswer{false};
// Constant-initialised, so a binding made by another unit's static initialiser is never lost.
std::atomic<OstrelPDPConfig::Maker> gConfigMaker{nullptr};

struct InstalledAPNs {
  std::mutex lock;
  std::map<int, std::shared_ptr<APNInfo>> apns;
};
InstalledAPNs& installed() {
  static auto* i = new InstalledAPNs;  // never destroyed: read from any thread at exit
  return *i;
}
}  // namespace

std::shared_ptr<OstrelPDPConfig> OstrelPDPConfig::create() {
  // Loaded once into a local, so the test and the call use the same pointer even if another thread
  // rebinds. Without a maker each call makes a new object; the installed APNs live outside the
  // instances and are seen by all of them.
  if (Maker maker = gConfigMaker.load()) return maker();
  return std::make_shared<OstrelPDPConfig>();
}

void OstrelPDPConfig::bindMaker(Maker maker) { gConfigMaker.store(maker); }

void OstrelPDPConfig::refresh(const char* iccid) {
  // A null iccid is recorded as "0"; building a std::string from null would be undefined.
  const std::string name = iccid ? iccid : "0";
  logger().log(40, "OstrelPDPConfig::refresh(%s): no APN storage to refresh", name.c_str());
  recordPacketDataStandInCall("OstrelPDPConfig::refresh(" + name + ")");
}

// An installed APN wins over apnAtIndex, which is asked only after the lock is released. The
// caller shares ownership, so its APN outlives a later removal.
std::shared_ptr<APNInfo> OstrelPDPConfig::getAPNAtIndex(int index) {
  {
    std::lock_guard<std::mutex> held(installed().lock);
    auto it = installed().apns.find(index);
    if (it != installed().apns.end()) return it->second;
  }
  return apnAtIndex(index);
}

std::shared_ptr<APNInfo> OstrelPDPConfig::apnAtIndex(int) { return nullptr; }

void OstrelPDPConfig::dump() {
  logger().log(40, "OstrelPDPConfig::dump: no APN list");
  recordPacketDataStandInCall("OstrelPDPConfig::dump");
}

void ostrel_pdp_config::testing::setAPNAtIndex(int index, std::optional<APNInfo> apn) {
  std::lock_guard<std::mutex> held(installed().lock);
  if (apn) {
    // Installs a new object instead of changing the old one: whoever holds the earlier pointer
    // keeps the earlier values.
    installed().apns[index] = std::make_shared<APNInfo>(*apn);
  } else {
    installed().apns.erase(index);
  }
}

void ostrel_pdp_config::testing::setRefreshUIStorageAnswer(bool changed) { gRefreshUIStorageAnswer.store(changed); }

bool OstrelPDPConfig::reconfigure(WirelessTechnology technology, bool forced) {
  logger().log(40, "OstrelPDPConfig::reconfigure(%u, %s): no APN list to rebuild", static_cast<unsigned>(technology),
               forced ? "true" : "false");
  recordPacketDataStandInCall("OstrelPDPConfig::reconfigure(" + std::to_string(technology) + ", " +
                              (forced ? "true" : "false") + ")");
  return false;
}

bool OstrelPDPConfig::refreshUIStorage(const std::string& subscriberId) {
  // Read once, so the log line and the answer agree even if a test changes the setting meanwhile.
  const bool changed = gRefreshUIStorageAnswer.load();
  logger().log(40, "OstrelPDPConfig::refreshUIStorage(%s): %s", subscriberId.c_str(), changed ? "changed" : "unchanged");
  recordPacketDataStandInCall("OstrelPDPConfig::refreshUIStorage(" + subscriberId + ")");
  return changed;
}

namespace {
struct ReasonName {
  DataSettingsUpdateReason reason;
  const char* name;
};
constexpr ReasonName kReasonNames[] = {
    {DataSettingsUpdateReason::kInitializeController, "kInitializeController"},
    {DataSettingsUpdateReason::kCarrierBundleChange, "kCarrierBundleChange"},
    {DataSettingsUpdateReason::kHomeCountryEvent, "kHomeCountryEvent"},
    {DataSettingsUpdateReason::kSettingsbyId, "kSettingsbyId"},
    {DataSettingsUpdateReason::kEULocalBreakOutEnabled, "kEULocalBreakOutEnabled"},
    {DataSettingsUpdateReason::kDataModeChanged, "kDataModeChanged"},
    {DataSettingsUpdateReason::kOperatorBundleChange, "kOperatorBundleChange"},
    {DataSettingsUpdateReason::kRestoredFromBackup, "kRestoredFromBackup"},
    {DataSettingsUpdateReason::kResetNetworkSettings, "kResetNetworkSettings"},
    {DataSettingsUpdateReason::kDeviceManagementUpdate, "kDeviceManagementUpdate"},
    {DataSettingsUpdateReason::kDeviceManagementCellularProfile, "kDeviceManagementCellularProfile"},
    {DataSettingsUpdateReason::kDeviceManagementModifiedApn, "kDeviceManagementModifiedApn"},
    {DataSettingsUpdateReason::kDeviceManagementResetApn, "kDeviceManagementResetApn"},
    {DataSettingsUpdateReason::kKeswoldConfigUpdate, "kKeswoldConfigUpdate"},
    {DataSettingsUpdateReason::kDataSystemStatus, "kDataSystemStatus"},
    {DataSettingsUpdateReason::kDataContextDeactivated, "kDataContextDeactivated"},
    {DataSettingsUpdateReason::kNaiSelection, "kNaiSelection"},
    {DataSettingsUpdateReason::kCellularPlanSimSwitch, "kCellularPlanSimSwitch"},
    {DataSettingsUpdateReason::kRadiSimModeSwitch, "kRadiSimModeSwitch"},
};
}  // namespace

const char* asString(DataSettingsUpdateReason reason) {
  for (const ReasonName& r : kReasonNames) {
    if (r.reason == reason) return r.name;
  }
  return "???";
}

std::optional<DataSettingsUpdateReason> dataSettingsUpdateReasonFromName(std::string_view name) {
  for (const ReasonName& r : kReasonNames) {
    if (name == r.name) return r.reason;
  }
  return std::nullopt;
}

namespace {
// Constant-initialised, so a binding made by another unit's static initialiser is never lost.
std::atomic<PacketHandlerAPNsReset> gAPNsReset{nullptr};
}  // namespace

void bindPacketHandlerAPNsReset(PacketHandlerAPNsReset reset) { gAPNsReset.store(reset); }

void ResetAllPacketHandlersAPNs(DataSettingsUpdateReason reason, bool throttleAllAtOnce, int32_t dataMode,
                                bool suppressNotification) {
  // A bound reset takes the whole call, and nothing is logged or recorded here.
  if (PacketHandlerAPNsReset reset = gAPNsReset.load()) {
    reset(reason, throttleAllAtOnce, dataMode, suppressNotification);
    return;
  }
  logger().log(40, "ResetAllPacketHandlersAPNs, %s", asString(reason));
  std::string call = std::string("ResetAllPacketHandlersAPNs(") + asString(reason);
  // The device-management callers and the bundle handler all pass (true, -1, false).
  if (!throttleAllAtOnce || dataMode != -1 || suppressNotification)
    call += std::string(", ") + (throttleAllAtOnce ? "true" : "false") + ", " + std::to_string(dataMode) + ", " +
            (suppressNotification ? "true" : "false");
  // With (kHomeCountryEvent, true, -1, false) the entry is
  // "ResetAllPacketHandlersAPNs(kHomeCountryEvent)"; with dataMode 2 it is
  // "ResetAllPacketHandlersAPNs(kHomeCountryEvent, true, 2, false)". One unusual argument brings
  // in all three.
  recordPacketDataStandInCall(call + ")");
}
