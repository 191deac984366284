#pragma once
// The daemon's IMS registration policy as a service on its own queue "SystemDeterminationManager"
// (logger "5wi"). It owns the registration policy (ims/SDRegistrationPolicy.h), the IMS daemon's
// client and its life (ims/SDImsDaemonLink.h), both connectivity helpers (cellular first), the
// policy's timers and the REST properties "/wd/props/ims_registration_state" and
// "/wd/props/ims_registration_mode"; it observes "/wd/props/sims". The radio module's start
// creates it; it holds shutdown stage 0 off while a de-registration is out.
//
//   SystemDeterminationManager::instance().setVoWiFiSupported(true);   // posted
//   AgentClientRef client = SystemDeterminationManager::getIMSClient();  // borrowed
//
// Readers on other threads (isAPRegistered, isVoLTEFeatureOn) read a snapshot behind a mutex;
// everything else runs on the queue.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/GroupHold.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Base/RegistrationFacades.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/PreferenceHelpers.h"
#include "Source/Rest/RestBindings.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
#include "Source/Events/Signal.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Modules/CallModule/CallControllerRest.h"
#include "ZIV/Modules/CallModule/CallSignalingMode.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsEventTypes.h"
#include "ZIV/Source/Common/PhoneNumberType.h"
#include "ZIV/Source/SDAuthenticationManager.h"
#include "ims/IMSCallCommandDriver.h"
#include "ims/IMSConnectivityHelperInterface.h"
#include "ims/ImsIdentityRecords.h"
#include "ims/SDImsDaemonLink.h"
#include "ims/SDRegistrationParams.h"
#include "ims/SDRegistrationPolicy.h"
#include "ims/SDTimer.h"

class ShutdownStageGroups;

class SystemDeterminationManager final
    : public IMSConnHelperManagerInterface,
      public hvu::SharedLoggable<SystemDeterminationManager>,
      public hvu::Singleton<SystemDeterminationManager, SystemDeterminationManager,
                            hvu::PthreadMutexGuardPolicy<SystemDeterminationManager>> {
 public:
  // The manager's table of IMS connectivity helpers, by kind.
  enum ConnectivityHelperType : uint32_t { HelperHv = 0, HelperWifi = 1, TypeMax = 2 };
  // One of the manager's registration records (CURRENT, ATTEMPTED, LAST_REGISTERED, NOTIFIED).
  using ImsRegistrationState = SDRegistrationPolicy::Record;

  // Persistent store keys.
  static constexpr const char* kHelperTypeKey = "SystemDeterminationManager::ConnectivityHelperType";
  static constexpr const char* kFeatureEnableKey = "SystemDeterminationManager::FeatureEnable";
  static constexpr uint32_t kWatchdogSeconds = 300;
  static constexpr uint32_t kNotificationSmsMetricId = 0x800C3;

  // The IMS daemon's preference `key` (PreferenceHelpers.h), owned by the caller; null when
  // absent or for an empty key.
  static TsPropertyListRef getTelephonyPref(const std::string& key) { return copyTelephonyPref(key); }

  // The process-wide manager's client handle, borrowed (valid while the manager keeps it); null
  // when none exists.
  static AgentClientRef getIMSClient();
  // The same, retained, for a caller on another thread.
  static AgentClientSharedRef copyIMSClient();
  // Tests: keeps a retain of `client` (made by IMSClientCreate) as the handle getIMSClient
  // answers; null lets go of it.
  static void setIMSClientForTesting(AgentClientRef client);

  // The process-wide manager, made on first use (its bootstrap posted). Callers keep the
  // reference form the stand-in gave them; `create` is the singleton's creator.
  static SystemDeterminationManager& instance();
  static std::shared_ptr<SystemDeterminationManager> create();

  // Tests: a private manager, its bootstrap posted. Helpers given replace the real ones in their
  // slots. It does not answer getIMSClient.
  struct TestOptions {
    std::shared_ptr<IMSConnectivityHelperInterface> cellularHelper;
    std::shared_ptr<IMSConnectivityHelperInterface> wifiHelper;
  };
  static std::shared_ptr<SystemDeterminationManager> createForTesting(TestOptions options);
  ~SystemDeterminationManager() override;

  // The service adapter's side: stage 0 (kShutdownBegin).
  std::string getName() const { return "SystemDeterminationManager"; }
  std::vector<uint8_t> getShutdownStages() const { return {0}; }
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

  // Forces the IMS connection onto `type` through the packet-data service. Any thread.
  void switchContextType(DataContextType type, bool force);
  // Posts an unforced IMS bring-down.
  void bringDownIms();
  uint32_t bringDownImsCount() const;

  // Any thread: from the snapshot.
  bool isVoLTEFeatureOn() const;
  // The last registration state published: not registered until one was.
  ::ImsRegistrationState isAPRegistered() const;
  // With `current` the CURRENT registration and services, else the NOTIFIED ones; on iWLAN and
  // the transport in both cases.
  void isAPRegistered(bool& registered, uint64_t& serviceMask, bool& onIWLan, uint32_t& transport,
                      bool current) const;
  void setLastNotifiedStateForTesting(const ::ImsRegistrationState& state);

  // Posted feature switches.
  void setVoWiFiSupported(bool supported);
  void setKeswoldServiceEnabled(bool enabled);
  void setKeswoldFeatureEnabled(bool enabled);
  void evaluateIMSFeature();

  // The emergency-address reference of the phone-services account and its expiry, which the IMS
  // registration parameters carry; empty until the phone services hand one over. Any thread.
  void setEmergencyAddressReference(const std::string& refId, const std::string& expiry);
  std::string getEmergencyAddressRefId() const;
  std::string getEmergencyAddressRefIdExpiry() const;

  // The SIM authentication of the IMS daemon's challenges, made with the manager.
  const std::shared_ptr<SDAuthenticationManager>& getAuthenticationManager() const { return fAuthentication; }

  // IMSConnHelperManagerInterface (on the queue).
  void handleConnectivityUp() override;
  void handleConnectivityDown() override;
  void OnRegMaskUp() override;
  void OnRegMaskDown() override;
  void handleImsPdpActive(bool overIWLan) override;
  void handleImsPdpInactive() override;
  void handleHandover(bool overIWLan, DataMode mode) override;
  bool isQualifiedToBringupPDN() override;
  void requestImsBringDown() override;
  void checkAndSwitchToCSCallMode() override;
  void notifyServicesOfRegistrationState() override;
  void updateBasebandStatus() override;
  void resetBasebandStatus() override;
  void setImsPref(uint64_t serviceMask) override;
  int getAllowedPdpTypeMask() override;
  void applyLoggingSettings() override;
  bool getDefaultLoggingState() override;

  // On the queue.
  bool setCurrentHelperType_sync(ConnectivityHelperType type);
  void applyFeatureState_sync();
  void handleCellChanged_sync();
  void startRegistrationThresholdTimer_sync(bool force);
  void handleWatchdog_sync();
  // The UICC's answer to the proactive-command switch: a value of 1 flips the stored state.
  void handleUiccProactiveCommandCompletion_sync(int32_t call, int32_t sms);

  // Named-event handlers (on the queue).
  void handleAppIDChanged_sync(int applicationId, int connectionMask);
  void handleRFBandTypeChanged_sync(RFBandType type);
  void handleQualityOfServiceEstablished_sync(TsDictionaryRef report);
  void handleCallActive_sync();
  void handleCallInactive_sync();
  void handleCallStarted_sync(callList::SignalingMode mode, PhoneNumberType type);
  void handleCallEnded_sync(callList::SignalingMode mode, PhoneNumberType type);
  void handleEmergencyCallbackModeChanged_sync(bool on);
  void handleDCNDeliveryStatus_sync(bool delivered);
  // The notification SMS a CDMA network is owed after IMS went away during a CS call.
  bool shouldSendNotificationSms_sync();
  void sendNotificationSms_sync(sms::NCNStatusSignalingType signalling, sms::NCNStatusCallType call);

  void subscriberMccMncComputed_sync(const std::string& mcc, const std::string& mnc);
  // A number from the SIM (GSM MSISDN or C2K MDN, whichever the carrier uses); null for none.
  void handlePhoneNumberAvailable_sync(const std::shared_ptr<ZIVPhoneNumber>& number);
  void evaluateUsimFallback_sync();
  // The SIM list ("/wd/props/sims"); its first SIM decides.
  void handleSimsChanged_sync(const rest::sims& list);
  void handleSimRefresh_sync(subscriber::SimCard card);
  // "xsim_info_ready": the ISIM's files read again.
  void handleIsimInfoAvailable_sync();
  // The identities registration would use, for the IMS call driver; runs on the queue and must
  // not be called from it.
  std::shared_ptr<subscriber::t_ims_info> getImsInfo();
  // What the IMS call driver reads of this manager for emergency calls; each answer runs on the
  // queue (the manager itself asks in place) and is empty once the manager is gone. The library
  // binds the process-wide manager's at load, empty until that manager is made.
  std::shared_ptr<IMSCallCommandDriver::RegistrationInfo> makeRegistrationInfo();
  // Its answers, on the queue: the current helper's interface; the ISIM's records without PCO
  // proxies (true when usable); the serving cell's access type and information; the IMSI-based
  // public identity (empty without an IMSI); the IMS application id.
  std::string currentNetworkInterface_sync();
  bool copyIsimFiles_sync(ims::IsimFiles& files);
  void copyAccessNetwork_sync(std::string& type, std::string& info);
  std::string imsiBasedIdentity_sync();
  int32_t imsApplicationId_sync();

  // The device's TTY, low power, radio, service, subscription, carrier-bundle and logging events
  // (ims/SDDeviceEvents.cpp, ims/SDBundleAndLogging.cpp), on the queue.
  void handleTTYModeChanged_sync(bool enabled);
  // TTY with `enabled` as the setting: kept while on an IMS call; TTY over IMS needs the carrier.
  void evaluateTTYMode_sync(bool enabled);
  void setTTYModeForSipvale_sync(bool enabled);
  void handleDataLowPowerModeTransition_sync(bool lowPower);
  // "disabling", or "WiFiOffInAirplaneMode" with true.
  void handleRadioDisabled_sync();
  void handleAPServiceFailure_sync();
  void handleSubscriptionChanged_sync();
  void handleCarrierBundleChange_sync(BundleChangeType type);
  // Only on internal and carrier builds: on with the IMS feature, `enabled` and tech settings.
  void applyGlobalLogging_sync(bool enabled);
  bool globalLoggingState_sync() const;
  bool loggingState_sync() const;
  void handleAttemptedE911Exit_sync();
  // ---- The network, proxies, the IMS PDN's moves, Wi-Fi, the country of origination, the
  // registration-time metric and the state dump (ims/SDNetworkEvents.cpp, ims/SDCountry.cpp,
  // ims/SDRegistrationMetrics.cpp). On the queue.
  void handleRegisteredNetworkInfo_sync(NetworkInstance instance, const std::vector<RegisteredNetworkInfoChange>& changes,
                                        const RegisteredNetworkInfo& info);
  void handleRatChanged_sync(RadioAccessTechnology rat);
  void handleDataModeChanged_sync(DataMode mode);
  // A "proxyUpdate": only the IMS connection's; `onIWLan` is the context it came over.
  void handleProxyList_sync(const std::vector<std::string>& proxies, int connectionMask, bool onIWLan);
  // "updateImsPref" of the connectivity helpers.
  void handleImsPref(uint64_t serviceMask, bool fromDeactivation);
  void handleWifiAvailable_sync(bool available);
  // True when a request went out (none was out yet).
  bool requestCountryOfOriginationIfNeeded_sync();
  void requestCountryOfOrigination_sync();
  // The country determination's answer, or the look-up threshold passed.
  void handleCountryOfOrigination_sync();
  void handleDumpState_sync();
  // The registration-time metric: a sample of the time since the last stamp, when over 0.1 s,
  // with the stamped values, then fresh stamps. `why` is only logged.
  void addRegistrationTimeSample_sync(const char* why);
  // The radio went down: the RAT bookkeeping starts again after a sample.
  void registrationTimeRadioDisabled_sync();
  // "KmdRegCollection": a sample, then the collected durations go to the metrics service.
  void handleKmdRegCollection_sync();
  // Metric 524525: the VoLTE user preference with the agent capability, else 2.
  int64_t voLTESwitchMetricValue_sync();
  static constexpr uint32_t kVoLTESwitchMetricId = 0x800ED;

  // Tests, posted or run on the queue.
  void setRegMaskBitForTesting(SDRegMaskBit bit, bool on);
  void setVoLTENetworkSupportForTesting(bool supported);
  void setAttachAPNFlagForTesting(bool flag);
  void setDataModeForTesting(DataMode mode);
  void setOnIWLanForTesting(bool onIWLan, bool countrySet);
  // The SIM and network records the registration dictionaries are built from.
  void setIdentityRecordsForTesting(const ims::IsimFilesState& isim, const ims::UsimIdentity& usim,
                                    const RegisteredNetworkInfo& network);
  // The manager's state as the dictionary builders read it.
  SDRegistrationInputs registrationInputs_sync();
  SDRegistrationPolicy& policyForTesting() { return fPolicy; }
  SDImsDaemonLink& linkForTesting() { return fLink; }

 private:
  // The policy's actions that are not the IMS daemon's.
  class Bridge final : public SDRegistrationPolicy::Actions {
   public:
    explicit Bridge(SystemDeterminationManager& manager) : m(manager) {}
    bool hasClient() override { return false; }
    bool sendRegistration(uint64_t) override { return false; }
    bool sendReRegistration(uint64_t) override { return false; }
    bool sendLimitedAccessRegistration(uint64_t) override { return false; }
    void sendDeRegistration() override {}
    void resetClientState() override {}
    void activatePDN() override;
    void deactivatePDN() override;
    void updateImsStatus(DataMode mode, uint64_t services) override;
    void publishRegistrationState(bool registered, uint64_t services, bool onIWLan) override;
    void setDeactivateDelay(bool enable) override;
    void startThresholdTimer() override { m.startRegistrationThresholdTimer_sync(true); }
    void cancelThresholdTimer() override;
    void dropImsPackets() override;
    void resetBaseband(const std::string& reason) override;
    void disableCountry() override;
    void imsFeatureChanged(int64_t cellular, int64_t wifi) override;
    void createClient() override {}
    void resetHelperServiceMasks() override;
    void voLTEFeatureChanged(bool on) override;
    void imsFeatureSwitched(bool on, bool voLTE) override;
    void publishRegistrationMode(bool onIWLan, DataContextType transport) override;
    void transportChanged(bool onIWLan, DataContextType transport) override;
    void proceedWithSubscriptionChange() override;
    void holdShutdown() override;
    void releaseShutdown() override;
    void currentStateRecorded(const SDRegistrationPolicy::Record& current) override;
    void currentStateChanged(bool registered) override;
    void clientCreated(AgentClientRef client) override;
    void daemonBecameReady() override;
    void daemonReadyDone() override;
    void daemonCrashed() override;
    void authenticationChallenge(TsDictionaryRef challenge) override;
    void registrationTerminated(bool networkAware) override;
    TsMutableDictionaryRef createRegistrationParams(Request request, uint64_t services, bool onIWLan) override;

   private:
    SystemDeterminationManager& m;
  };

  SystemDeterminationManager(TestOptions options, bool processWide);
  static std::shared_ptr<SystemDeterminationManager> make(TestOptions options, bool processWide);

  IMSConnectivityHelperInterface* currentHelper_sync(bool log = true);
  void bootstrap_sync();
  void shutdown_sync(dispatch::GroupHold hold);
  void voWiFiSupportUpdate_sync(bool supported);
  bool relayFeatureUpdate_sync(bool enabled);
  void relayMaskStep_sync();
  void setVoLTEAttachAPN_sync();
  void sendAccessNetworkInfoUpdate_sync();
  bool addAccessNetworkInfo_sync(TsMutableDictionaryRef info, const std::string& context);
  void applyLoggingState_sync(bool wanted);
  void sendTTYMode_sync();
  void reportUiccStatus_sync(bool registered);
  void bit_sync(SDRegMaskBit bit, bool on);
  void subscribeToEvents_sync();
  void subscribeToDeviceEvents_sync();
  // The carrier's "TechSettings" on a device with its own voice path, else the relayed ones.
  bool hasTechSettings_sync();
  // Completed with the TTY and proxy handlers.
  void evaluateTTYMode_sync();
  void handleProxyUpdate_sync();
  std::shared_ptr<subscriber::t_ims_info> makeImsInfo_sync();
  void announceImsInfo_sync();
  void sendSimInserted_sync();
  void helperRetry_sync();
  // The ISIM is absent, or readable without usable identities: the USIM's identities stand in.
  bool usimStandsIn_sync() const;
  void handleHysteresisExpired_sync();
  // IMS went away without the network knowing: the notification SMS is owed when it applies.
  void markNotificationSmsPending_sync(const char* line);
  void startHysteresisTimer_sync();
  void clearPendingNotificationSms_sync();
  // The notification-SMS metric: kind 0 a RAT change during an IMS call, kind 1 sent, kind 2 the
  // delivery report.
  void submitNotificationSmsMetric_sync(uint32_t kind, bool delivered, int32_t rat = 0);

  // The network, country and registration-time parts.
  void subscribeToNetworkEvents_sync();
  void startRegistrationTimeMetric_sync();
  void registerVoLTESwitchMetric_sync();
  void restampRegistrationTime_sync();
  // A registered status adds the time since the last status change.
  void registrationStatusChanged_sync(const RegisteredNetworkInfo& info);
  bool fCountryRequested = false;
  int64_t fRegTimeStamp = 0;        // nanoseconds of the monotonic clock
  int64_t fRegStatusStamp = 0;      // the last registration status change
  DataMode fRegTimeDataMode = kDataModeUnknown;
  uint64_t fRegTimeServiceMask = 0;
  bool fRegTimeRegistered = false;
  RadioAccessTechnology fRegTimeRat = kRatUnknown;
  bool fRegTimeRatChanged = false;

  const bool fProcessWide;
  std::shared_ptr<SDAuthenticationManager> fAuthentication = SDAuthenticationManager::create();
  Bridge fBridge{*this};
  SDImsDaemonLink fLink;
  SDRegistrationPolicy fPolicy;
  std::array<std::shared_ptr<IMSConnectivityHelperInterface>, 2> fHelpers;
  ConnectivityHelperType fHelperType = TypeMax;

  // Feature state.
  bool fVoLTEUserPref = false;
  bool fVoLTENetworkSupport = false;  // no baseband reports network VoLTE here
  bool fAttachAPNFlag = false;        // the attach APN's third flag; nothing sets it here
  bool fVoWiFiSupport = false;
  bool fDisabledCountryFlag = false;
  bool fSmsOverImsNonVoLTE = false;
  bool fKeswoldFeature = false;
  std::string fCountryOfOrigination;
  std::string fDisabledCountry;
  uint32_t fAttachAPNMode = 2;
  bool fWifiAvailable = false;
  bool fLoggingState = false;
  bool fGlobalLogging = false;
  bool fUiccCallEnabled = false;
  bool fUiccSmsEnabled = false;
  bool fOnVoiceCall = false;
  bool fOnCSCall = false;
  bool fInEcbm = false;
  bool fNotificationSmsPending = false;
  bool fEmergencyNotificationOwed = false;

  // The identity and network records.
  ims::IsimFilesState fIsim;
  ims::UsimIdentity fUsim;
  std::vector<std::string> fPcoProxies;
  uint32_t fApplicationId = 0;
  int32_t fCampedAccess = 2;
  RegisteredNetworkInfo fNetwork;
  int32_t fRfBandType = -1;

  uint32_t fThresholdSeconds = 100;
  uint32_t fCountryLookupSeconds = 3;
  SDTimer fThresholdTimer;
  SDTimer fHysteresisTimer;
  SDTimer fCountryTimer;
  dispatch::TimerRef fWatchdog;

  dispatch::GroupHold fShutdownHold;     // kept while shutdown is held off
  dispatch::GroupHold fShutdownPending;  // the stage's hold while its block runs

  hvu::RestModule fRestModule;
  rest::property_source_t<rest::ims_registration_state> fRegistrationState;
  rest::property_source_t<rest::ims_registration_mode> fRegistrationMode;

  // The snapshot for readers on other threads.
  mutable std::mutex fLock;
  ::ImsRegistrationState fLastNotified;
  bool fCurrentRegistered = false;
  uint64_t fCurrentServiceMask = 0;
  bool fSnapshotVoLTE = false;
  uint32_t fBringDownImsCount = 0;
  std::string fEmergencyAddressRefId;
  std::string fEmergencyAddressRefIdExpiry;
};

// "HelperHv", "HelperWifi", "TypeMax"; "Unknown" for any other value.
const char* asString(SystemDeterminationManager::ConnectivityHelperType type);
