#pragma once
// The registration policy's state and decisions, confined to the manager's queue: the mask of
// thirteen conditions, the four registration records, the service preference and the
// de-registration that holds shutdown off. What it decides is done through `Actions`, which the
// manager implements with the IMS daemon client, the connectivity helper, the radio module and
// its events; tests record them.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ims/ImsAuthTypes.h"
#include "ims/SDRegistrationRules.h"

class SDRegistrationPolicy {
 public:
  // A registration as the manager keeps it; "registered" of ATTEMPTED means a request is
  // outstanding.
  struct Record {
    std::string fName;
    DataMode fDataMode = kDataModeUnknown;
    bool fRegistered = false;
    uint64_t fServiceMask = 0;
    std::string snapshot() const { return registrationSnapshotLine(fName, fRegistered, fServiceMask); }
  };

  class Actions {
   public:
    virtual ~Actions() = default;
    virtual bool hasClient() = 0;
    // Requests to the IMS daemon with our service mask; false when the library refused.
    virtual bool sendRegistration(uint64_t services) = 0;
    virtual bool sendReRegistration(uint64_t services) = 0;
    virtual bool sendLimitedAccessRegistration(uint64_t services) = 0;
    virtual void sendDeRegistration() = 0;
    virtual void resetClientState() = 0;
    // The current helper's PDN (the manager logs when there is none).
    virtual void activatePDN() = 0;
    virtual void deactivatePDN() = 0;
    virtual void updateImsStatus(DataMode mode, uint64_t services) = 0;
    // "registrationStateChanged" and "/wd/props/ims_registration_state".
    virtual void publishRegistrationState(bool registered, uint64_t services, bool onIWLan) = 0;
    virtual void setDeactivateDelay(bool enable) = 0;
    virtual void startThresholdTimer() = 0;
    virtual void cancelThresholdTimer() = 0;
    virtual void dropImsPackets() = 0;
    virtual void resetBaseband(const std::string& reason) = 0;
    // Termination reason 5: Wi-Fi calling off in the current country.
    virtual void disableCountry() = 0;
    // "ImsFeatureChanged" with the cellular and Wi-Fi service masks, never negative.
    virtual void imsFeatureChanged(int64_t cellular, int64_t wifi) = 0;
    virtual void createClient() = 0;
    // The current helper's service masks back to their start.
    virtual void resetHelperServiceMasks() = 0;
    // The VoLTE feature changed: the attach APN setting and the snapshot follow.
    virtual void voLTEFeatureChanged(bool on) = 0;
    // The IMS feature switched: it is persisted, the daemon's logging follows and clients hear the
    // call capabilities (VoLTE).
    virtual void imsFeatureSwitched(bool on, bool voLTE) = 0;
    // "/wd/props/ims_registration_mode".
    virtual void publishRegistrationMode(bool onIWLan, DataContextType transport) = 0;
    // The transport changed: the daemon hears the access network, clients the connection (up).
    virtual void transportChanged(bool onIWLan, DataContextType transport) = 0;
    virtual void proceedWithSubscriptionChange() = 0;
    // The shutdown stage's group: kept from hold to release.
    virtual void holdShutdown() = 0;
    virtual void releaseShutdown() = 0;
    // What the manager follows beside the decisions; nothing by default.
    // CURRENT was recorded (the readers' snapshot follows it).
    virtual void currentStateRecorded(const Record&) {}
    // The current state's flag, or its services while registered, changed.
    virtual void currentStateChanged(bool) {}
    // The IMS daemon's life: a client made, the daemon ready (before the subscriptions) and done
    // with its ready steps, the daemon gone, and its authentication challenge.
    virtual void clientCreated(AgentClientRef) {}
    virtual void daemonBecameReady() {}
    virtual void daemonReadyDone() {}
    virtual void daemonCrashed() {}
    virtual void authenticationChallenge(TsDictionaryRef) {}
    // A termination, before CURRENT follows it: whether the network knows the device left.
    virtual void registrationTerminated(bool /*networkAware*/) {}
    // The dictionary of a registration request, owned by the caller; the services and the
    // transport alone unless the manager builds the full one.
    enum class Request { kInitial, kUpdated, kLimitedAccess };
    virtual TsMutableDictionaryRef createRegistrationParams(Request request, uint64_t services, bool onIWLan);
  };

  explicit SDRegistrationPolicy(Actions& actions) : fActions(actions) {}

  uint32_t mask() const { return fMask; }
  bool hasBit(SDRegMaskBit bit) const { return fMask & regMaskBit(bit); }
  // Sets or clears one bit and logs the masks; no evaluation (the callers choose).
  void setBit(SDRegMaskBit bit, bool on);

  void setImsPref(uint64_t services, bool keepPrefBit);
  uint64_t imsPref() const { return fImsPref; }

  void setOnIWLan(bool on) { fOnIWLan = on; }
  bool onIWLan() const { return fOnIWLan; }
  void setCountrySet(bool set) { fCountrySet = set; }
  void setCurrentDataMode(DataMode mode) { fCurrentDataMode = mode; }
  void setBasebandUpdatesEnabled(bool enabled) { fBasebandUpdates = enabled; }
  void setSubscriptionChangeWaiting(bool waiting) { fSubscriptionChangeWaiting = waiting; }
  void setFeatureChangeWaiting(bool waiting) { fFeatureChangeWaiting = waiting; }
  bool featureChangeWaiting() const { return fFeatureChangeWaiting; }
  bool deregistrationInProgress() const { return fDeregistering; }
  bool shutdownHeld() const { return fShutdownHeld; }

  const Record& current() const { return fCurrent; }
  const Record& attempted() const { return fAttempted; }
  const Record& lastRegistered() const { return fLastRegistered; }
  const Record& notified() const { return fNotified; }

  bool qualifiedToBringupPDN() const { return isQualifiedToBringupPDN(fMask); }
  bool qualifiedToRegister() const { return isQualifiedToRegister(fMask, fOnIWLan, fCountrySet); }

  void onRegMaskUp();
  void onRegMaskDown();
  // A de-registration request alone (no bring-down).
  void deregister() { sendDeRegistration(); }
  // A registration or re-registration request alone, outside the mask's evaluation.
  void registerNow() { sendRegistration(); }
  void reRegister() { sendReRegistration(); }
  bool countrySet() const { return fCountrySet; }
  // A registration request went out since the last client reset.
  bool resetNeeded() const { return fResetNeeded; }
  // Proxy updates held back while registered: by a call, by a context mismatch. A client reset
  // drops both, as the next initial registration uses the new list.
  bool proxyDeferredByCall() const { return fProxyDeferredByCall; }
  bool proxyDeferredByContext() const { return fProxyDeferredByContext; }
  void setProxyDeferredByCall(bool deferred) { fProxyDeferredByCall = deferred; }
  void setProxyDeferredByContext(bool deferred) { fProxyDeferredByContext = deferred; }
  void resetClient();
  // Brings IMS down; `withShutdown` holds the shutdown stage off for a de-registration.
  void initiateImsBringDown(bool force, bool withShutdown);
  // The IMS daemon's results; the mask is in the daemon's order.
  void handleRegistrationActive(bool hasServices, uint64_t daemonServices);
  struct Termination {
    uint32_t fReason = 0;
    int64_t fRetryAfter = -1;
    bool fNetworkAware = false;
    bool fFlushPackets = false;
  };
  void handleRegistrationTerminated(const Termination& termination);
  // The registration threshold passed without a registration: the baseband hears "not
  // registered".
  void handleRegistrationThresholdExpired(uint32_t seconds);
  // The daemon's crash lets a held shutdown go.
  void letShutdownContinue();

  // The IMS feature switch over its inputs; run after any of them changed.
  struct FeatureInputs {
    bool fVoLTEUserPref = false;
    bool fVoLTENetworkSupport = false;
    bool fVoWiFiSupport = false;
    bool fDisabledCountry = false;
    bool fSmsOverImsNonVoLTE = false;
    bool fHasHelper = false;
  };
  void applyFeatureState(const FeatureInputs& inputs);
  bool imsFeatureOn() const { return fImsFeatureOn; }
  bool voLTEFeatureOn() const { return fVoLTEFeature; }

  // The transport the current helper reports (none without a helper: the old one stays); true
  // when it changed, which has been reported.
  bool updateTransportType(std::optional<DataContextType> fromHelper);
  DataContextType transport() const { return fTransport; }

  void setCurrentState(DataMode mode, bool registered, uint64_t services);
  // ATTEMPTED back to {current data mode, not outstanding, none}.
  void resetAttempted() { fAttempted = {"ATTEMPTED", fCurrentDataMode, false, 0}; }
  // A waiting "ImsFeatureChanged" fires now (the IMS PDN went down).
  void announceWaitingFeatureChange();
  DataMode currentDataMode() const { return fCurrentDataMode; }
  void notifyServicesOfRegistrationState(bool registered, uint64_t services);
  void updateBasebandStatus(DataMode mode, uint64_t services);

 private:
  void recordCurrent(DataMode mode, bool registered, uint64_t services);
  void sendRegistration();
  void sendReRegistration();
  void sendLimitedAccessRegistration();
  void sendDeRegistration();
  void reportNotRegistered() { updateBasebandStatus(fAttempted.fDataMode, 0); }
  void resetServiceMasks();
  void announceFeatureChange();

  Actions& fActions;
  uint32_t fMask = 0;
  uint64_t fImsPref = 0;
  bool fOnIWLan = false;
  bool fCountrySet = false;
  DataMode fCurrentDataMode = kDataModeUnknown;
  bool fBasebandUpdates = true;
  bool fDeregistering = false;
  bool fShutdownHeld = false;
  bool fSubscriptionChangeWaiting = false;
  bool fFeatureChangeWaiting = false;
  bool fResetNeeded = false;
  bool fProxyDeferredByCall = false;
  bool fProxyDeferredByContext = false;
  bool fVoLTEFeature = false;
  bool fImsFeatureOn = false;
  int64_t fCellularFeatureMask = -1;
  int64_t fWifiFeatureMask = -1;
  DataContextType fTransport = kDataContextUnknown;
  Record fCurrent{"CURRENT"};
  Record fAttempted{"ATTEMPTED"};
  Record fLastRegistered{"LAST_REGISTERED"};
  Record fNotified{"NOTIFIED"};
};
