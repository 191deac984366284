#pragma once
// OMA device management: whether the carrier uses it, and `DMManager`, which decides when a
// device-management session may run and which kind, feeds the device-management helper its
// configuration and alerts, keeps the device awake while a session waits for data, tracks the
// engine's output files and ends sessions. The OMA-DM engine itself is the helper's.
//
//   if (usingOMADM()) DMManager::instance().startDMSession(true, false);
//   DMManager::instance().sessionComplete(true);
//
// Every entry point re-checks `usingOMADM` where a stale answer would matter, so the carrier
// file may change between a caller's test and its call. Lines go to the "dm" logger at level 40.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Helvar/PowerAssertion.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Events/Signal.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

// The carrier domain's "DeviceManagement" is a dictionary (the default bundle is not asked).
// Cheap, uncached, safe from any thread.
bool usingOMADM();
// That dictionary holds "UseAPNValuesFromOMADM" as the boolean true.
bool useAPNValuesFromOMADM();

enum class FileType : int32_t {
  FILETYPE_DM = 2,
  FILETYPE_PRL = 3,
  FILETYPE_CSIM_PROVOBJ = 4,
  FILETYPE_CSIM_COVERAGEOBJ = 5,
};
const char* asString(FileType type);

// One VoWiFi credential set: fields 2 to 6 of its payload line, in order.
struct OmadmVoWiFiCredentials {
  std::string fields[5];
};
using OmadmVoWiFiCredentialsList = std::vector<std::shared_ptr<OmadmVoWiFiCredentials>>;

inline constexpr const char* kDMPowerAssertionName = "com.vorlane.halvessa.DMManager.PowerAssertion";
inline constexpr int kDMDataAttachWaitSeconds = 60;
inline constexpr int kDMPowerAssertionSeconds = 65;
inline constexpr uint32_t kDMUpdateStatusSeconds = 120;
inline constexpr unsigned kDMOTAHeartbeatSeconds = 240;
inline constexpr int kCSIMResetWaitSeconds = 3;
// The host whose reachability over Wi-Fi lets a session start without cellular data: a build
// setting (-DWD_DM_REACHABILITY_HOST="...").
#ifndef WD_DM_REACHABILITY_HOST
#define WD_DM_REACHABILITY_HOST "dm-reachability.vorlane.com"
#endif
inline constexpr const char* kDMReachabilityHost = WD_DM_REACHABILITY_HOST;

class DMManager {
 public:
  // The manager, made on first use; also when the carrier no longer uses OMA-DM (the entry
  // points answer false or none then).
  static DMManager& instance();

  bool startDMSession(bool userInitiated, bool forceHFA);
  void sessionComplete(bool success);
  void addExpectedFileType(FileType type, const std::string& path);
  // Stores the OMA-DM APN texts when the carrier uses them; false when the write failed.
  bool handleOMADMAPNArray(TsArrayRef apns);
  hvu::ts::TsDictionarySharedRef copyOMADMAttachAPN();
  hvu::ts::TsArraySharedRef copyOMADMAPNList();
  static bool hasOMADMVoWiFiCredentials();
  static std::shared_ptr<OmadmVoWiFiCredentialsList> copyOMADMVoWiFiCredentials();
  void updateTreeFromBundle();
  // Hands the helper the engine configuration (none: the one it accepted before).
  void applyDMConfig(TsDictionaryRef configuration);
  // Asks the subscriber interface for a CSIM reset and waits at most kCSIMResetWaitSeconds for
  // its completion (a later one only logs). Returns at once without a subscriber interface, and
  // while an earlier reset's completion is still outstanding.
  static void resetCSIM();

  // The engine's folder "<wireless home>/Library/omadm/" (device path, ending in "/").
  static std::string engineFolder();

  DMManager(const DMManager&) = delete;
  DMManager& operator=(const DMManager&) = delete;

  struct Testing;

 private:
  DMManager();
  void registerEvents();
  void reset_noLock();
  bool startDMSession_noLock(bool userInitiated, bool forceHFA);
  void sessionComplete_noLock(bool success);
  void checkPendingSession_noLock();
  void processNIAlertQueue_noLock();
  void startDataAttachWaitTimer_noLock();
  void stopDataAttachWaitTimer_noLock();
  void showServiceUpdateUI_noLock();
  void cancelServiceUpdateUI_noLock();
  void addExpectedFileType_noLock(FileType type, const std::string& path);
  void removeExpectedFile_noLock(FileType type);
  bool ensureHelper_noLock();
  bool reachable_noLock();
  static void helperInvalidated(void* context, WdHelper* helper);

  QrsMutex fLock{"DMManager Lock"};
  WdHelperRef fDMHelper;
  dispatch::QueueRef fDispatchQueue;
  uint8_t fPendingSession = 0;
  std::deque<std::string> fNIAlertQueue;
  ts::RunLoopTimerRef fDataAttachWaitTimer;
  std::unique_ptr<helvar::PowerAssertion> fPowerAssertion;
  TsUserNotificationRef fServiceUpdateNotification = nullptr;
  bool fProcessingNIAlerts = false;
  bool fRegistered = false;
  std::vector<event::Connection> fConnections;
  bool fDataAttached = false;
  DataMode fAdjustedDataMode = kDataModeUnknown;
  DataMode fActualDataMode = kDataModeUnknown;
  bool fConfigured = false;
  hvu::ts::TsDictionarySharedRef fConfiguration;
  bool fCallActive = false;
  uint8_t fSessionType = 0;
  std::map<int32_t, std::string> fExpectedFiles;
};

// What the manager asks of subsystems that are not on this system yet (stand-ins, each behind
// one function; tests replace the answers).
namespace dm {
struct RegistrationDataState {
  bool attached = false;
  DataMode mode = kDataModeUnknown;
};
// What the radio module's registration model answers (isDataAttached, getDataMode); not attached,
// mode 0 without one. DMManager::Testing::setRegistrationDataState overrides it.
RegistrationDataState registrationDataState();
// The subscription's service-provisioned state: not provisioned here.
bool isServiceProvisioned();
// The host-reachability flags of a host name (2 = reachable), answered as for 0.0.0.0: from the
// state of the named notification "com.vorlane.confluxa.reachability". Never resolves a name.
uint32_t hostReachabilityFlags(const std::string& host);
inline constexpr const char* kReachabilityNotification = "com.vorlane.confluxa.reachability";
}  // namespace dm

struct DMManager::Testing {
  static void setRegistrationDataState(bool attached, DataMode mode);
  static void setProvisioned(bool provisioned);
  static void queueNIAlert(const std::string& payload);
  // Between a caller's usingOMADM test and its call: runs once, inside the next instance().
  static void setBeforeInstanceHook(void (*hook)());
  static uint8_t sessionType();
  static uint8_t pendingSession();
  static bool configured();
  static size_t alertQueueSize();
  static bool hasPowerAssertion();
  static std::map<int32_t, std::string> expectedFiles();
  // The helper client's invalidation of `helper`, as when its process ends.
  static void invalidateHelper(WdHelper* helper);
  static WdHelper* currentHelper();
  // Waits until the event slots and jobs posted so far have run.
  static void drain();
  // Resets the manager's state as a session end would, without the events.
  static void reset();

 private:
  template <typename F>
  static auto locked(F read);
};
