#pragma once
// The packet side of an emergency call over IMS: the E911 states, the emergency PDN, SIP
// emergency mode (published as "/wd/props/emergency_callback_mode") and the one answer call
// control dials on, the named event "E911ReadyToDial" (over IMS, over Wi-Fi).
//
//   e911::EmergencyCallManager::instance()->prepareForEmergencyCall(false);   // then wait for
//   // "E911ReadyToDial"
//   if (e911::EmergencyCallManager::instance()->isInE911State()) ...
//   e911::makeEmergencyCallbackModeDictionary(1, std::nullopt, true);   // event 103 to clients
//
// The public operations are virtual so that call-control tests can install a double
// (`install`); a double made with std::make_shared never starts and its posted work is dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Rest/RestBindings.h"
#include "ZIV/Modules/CallModule/CallControllerRest.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Source/Common/ZIVError.h"
#include "Source/Base/TraceFacades.h"


namespace e911 {

enum class EmergencyCallState : uint32_t { kIdle = 0, kEnter = 1, kReady = 2, kPendingActivation = 3, kDialed = 4 };
// "EmergencyCallState::kIdle" … "EmergencyCallState::kDialed"; "Unknown" for any other value.
const char* asString(EmergencyCallState state);

class EmergencyCallManager
    : public hvu::Singleton<EmergencyCallManager, EmergencyCallManager, hvu::PthreadMutexGuardPolicy<EmergencyCallManager>>,
      public hvu::SharedLoggable<EmergencyCallManager> {
 public:
  ~EmergencyCallManager() override;

  // The installed double, else the one manager (made on first use; its start is posted).
  static std::shared_ptr<EmergencyCallManager> instance();
  // Tests: a double answers `instance` until null is installed again.
  static void install(std::shared_ptr<EmergencyCallManager> manager);
  // The singleton's creator.
  static std::shared_ptr<EmergencyCallManager> create();

  // Posted: call control is about to place an emergency call over IMS.
  virtual void prepareForEmergencyCall(bool redial);
  // Posted: an emergency call ended.
  virtual void callEnded();
  // Read on the manager's queue.
  virtual int32_t getSipEmergencyMode();
  virtual bool isEmergencyPdnOverWifi();
  virtual bool isInE911State();
  virtual int32_t getAppId();
  // The application id, the emergency connection's interface name (unchanged without a
  // packet-data service) and a copy of the proxy addresses.
  virtual void getEmergencyPdnInfo(int32_t& appId, std::string& interfaceName, std::vector<std::string>& addresses);

  // Tests: the state, read on the queue.
  EmergencyCallState getStateForTesting();

 protected:
  EmergencyCallManager();

 private:
  template <typename F>
  auto onQueue(F&& work) -> decltype(work());

  void start_sync();
  void prepareForEmergencyCall_sync(bool redial);
  void prepareE911State_sync(bool redial);
  void handleE911Ready_sync();
  void bringupEmergencyPdn_sync();
  void setState_sync(EmergencyCallState state);
  hvu::TimerPtr startTimer_sync(const char* name, int64_t seconds, void (EmergencyCallManager::*expiry)());
  void notifyReadyToDial_sync(bool overIMS);
  void fireReadyToDial_sync(bool overIMS, bool overWifi);
  int64_t allowedPdpTypes_sync();
  void setSipEmergencyMode_sync(int32_t mode);
  void exitE911State_sync();
  void deactivateEmergencyPdn_sync();
  void resetIMSEmergencyState_sync();
  void commonExit_sync();
  void answerIfOwed_sync();
  void callEnded_sync();

  void handleDataContextState_sync(int contextId, packet::State state, int mask,
                                   const std::vector<DataModeConnectionMask>& pairs);
  void handleActivateError_sync(int contextId, ZIVError error, int mask, IPFamily family);
  void handleProxyUpdate_sync(const std::vector<std::string>& addresses, int mask);
  void handleAppIdUpdate_sync(int appId, int mask);
  void handleClientReady_sync();
  void handleEmergencyCallConnected_sync();
  void handleTlteExpiry_sync();
  void handleSearchExpiry_sync();
  void runSearchStep_sync();

  static void imsCallback(IMSClientEvent event, TsDictionaryRef dictionary, void* context);

 public:
  // The IMS client callback, for a test to call with what the IMS daemon never sends.
  static ImsClientEventCallback imsCallbackForTesting() { return &imsCallback; }

 private:

  std::string fName = "EmergencyCallManager";
  bool fHasIMSClient = false;
  EmergencyCallState fState = EmergencyCallState::kIdle;
  int32_t fAppId = 1;
  packet::State fPdpState{};
  bool fEmergencyPdnOverWifi = false;
  std::vector<std::string> fProxyAddresses;
  hvu::TimerPtr fTlteTimer;
  int32_t fSipEmergencyMode = 0;
  hvu::TimerPtr fSearchTimer;
  bool fDataWifiAvailable = false;
  // A preparation that has not yet had its "E911ReadyToDial".
  bool fAnswerOwed = false;
  hvu::RestModule fRestModule;
  rest::property_source_t<rest::emergency_callback_mode> fEmergencyCallbackMode;
};

// Event "kHvEventEmergencyCallContext" (103) to clients with "kHvEmergencyCallType" = type and
// the optional "kHvEmergencyCallStatus" and "kHvEmergencyCallBackMode"; nothing when neither is
// given.
void makeEmergencyCallbackModeDictionary(uint32_t type, std::optional<bool> emergencyCallStatus,
                                         std::optional<bool> emergencyCallbackMode);

}  // namespace e911
