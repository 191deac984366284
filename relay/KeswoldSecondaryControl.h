#pragma once
// The relay control of the secondary (the wrist-worn device): it takes the relay account the
// paired phone set up, finds its slot and individual secret, keeps the user switch from its own
// device record, restores the applied configuration at start, answers the phone's messages and
// keeps the daemon and Wi-Fi up while the relay is wanted (the marker file
// "/var/wireless/Library/Wendmire.KeepAlive.Enabled" carries that across restarts).
//
//   auto control = KeswoldSecondaryControl::create(owner->getQueue(), owner);   // on the owner's queue
//   control->init_sync();          // channels, restore, first refresh posted
//   control->setKeswoldKeepAlive(true);
//
// Everything runs on the owner's queue; fMutex guards only fServiceStatus, fImsInfo and
// fCarrierBundle, which the phone-services getters read from other threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Skeinwave/Skeinwave.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/UpwardFacades.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementTypes.h"
#include "relay/KeswoldCertificates.h"
#include "relay/KeswoldDataModel.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesRecords.h"

class PhoneServicesSecondary;

class KeswoldSecondaryControl : public KeswoldDataModel {
 public:
  static constexpr uint32_t kHomeCarrierMetricId = 524531;
  static constexpr const char* kKeepAliveFile = "/var/wireless/Library/Wendmire.KeepAlive.Enabled";
  static constexpr const char* kIndividualSecretItem = "com.vorlane.kw";
  static constexpr const char* kIndividualSecretGeneric = "kw.individual";
  static constexpr const char* kLastAccountKey = "last.account";
  static constexpr const char* kAssociatedAccountKey = "associated.account";
  static constexpr const char* kProvisioningAppliedKey = "ProvisioningApplied";
  static constexpr const char* kCarrierBundleKey = "CarrierBundle";
  static constexpr const char* kIMSInfoKey = "IMSInfo";
  static constexpr const char* kLocalCredentialsKey = "LocalCredentials";

  // Owned (make_shared_ptr), so that handlers and callbacks can hold it weakly.
  static std::shared_ptr<KeswoldSecondaryControl> create(dispatch::QueueRef queue, PhoneServicesSecondary* owner);
  ~KeswoldSecondaryControl() override;

  // ---- slots 6-14
  void init_sync() override;
  void dumpState() override;
  void serviceRefresh(bool userAction, bool reprovisioning) override;
  bool absorbNimbrelMainConfigUpdate(TsStringRef key, TsDictionaryRef newContent, TsDictionaryRef oldContent) override;
  bool absorbNimbrelDeviceConfigUpdate(TsStringRef key, TsDictionaryRef newContent, TsDictionaryRef oldContent) override;
  bool absorbNimbrelAssignmentsUpdate(TsStringRef key, TsDictionaryRef newContent, TsDictionaryRef oldContent) override;
  bool reservedQuery() override { return false; }

  // ---- what the phone-services object calls, on the queue
  void handleRestoredFromBackup();
  PhoneServicesControl::ServiceAnswer isEnabled();
  struct ServiceInfo {
    bool canSet = false;
    bool supported = false;
    bool allowed = false;
    hvu::ts::TsDictionarySharedRef info;
  };
  ServiceInfo copyServiceInfo();
  void setEnabled(bool enable, TsDictionaryRef information);
  void enableDevice() {}
  void disableDevice() {}
  // The relayed-configuration queries, from any thread (KeswoldSecondaryConfiguration.cpp): each
  // sees one installed bundle whole; the answers are the caller's own copies.
  TsDictionaryRef copyTechSettings();
  bool copyIMSInfo_safe(PhoneServicesInterface::IMSInfo& out);
  TsDictionaryRef copyIMSConfig();
  TsTypeRef copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue);
  vemo::object copyCBValue_safe(const std::vector<std::string>& keyPath, const vemo::object& defaultValue);
  std::shared_ptr<APNInfo> getIMSAPNSettings(uint32_t typeMask, uint32_t technology,
                                             const std::shared_ptr<APNInfo>& carrierAPN);

  // ---- keep-alive
  void setKeswoldKeepAlive(bool needed);
  void recoverKeswoldKeepAlive();

  // ---- the primary's streams
  void onSecretsChanged();
  void onConfigRecords(const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& changedKeys);
  void handleMessage(const hvu::ts::TsArraySharedRef& changedKeys, const hvu::ts::TsDictionarySharedRef& records);

  // ---- the user switch from this device's record
  // (found, status)
  std::pair<bool, PSDeviceStatus> readDeviceRecordStatus();
  // False when unchanged.
  bool setDeviceStatus(PSDeviceStatus status);

  // ---- the named events
  void handleServiceTokenExpired(const std::string& token);
  void handleGetProvisioning(entitlements::EventCause cause,
                             std::shared_ptr<const entitlements::GetProvisioningResults> results);
  void handleSetProvisioning(entitlements::EventCause cause,
                             std::shared_ptr<const entitlements::SetProvisioningResults> results);
  void handleEntitlementUpdate(entitlements::EntitlementTypeSet changed, entitlements::EntitlementTypeSet queried,
                               entitlements::EntitlementTypeSet supported, entitlements::EntitlementResults results);

  // ---- entitlement provisioning (KeswoldSecondaryProvisioning.cpp), on the queue
  bool isServiceAllowed();
  bool isServiceSupported();
  bool provisionEntitlementController(TsDictionaryRef configuration, TsDictionaryRef individual);
  void setupBasicCarrierBundle(TsDictionaryRef root);
  // True: the individual credentials are valid.
  bool checkPreprovisioned(TsDictionaryRef configuration, bool allowRequest);
  void configureGetPSAS();
  void requestIMSCredentialFromEntitlements();
  // True: a set-provisioning result is held.
  bool checkProvisioned(TsDictionaryRef configuration, bool allowRequest);
  // The request in PEM, or null; the key pair made for it stays in fIdentityKeys.
  hvu::ts::TsDataSharedRef generatePEMCSR(const std::string& commonName, const entitlements::CertificateInfo& info);
  bool isProvisioningRequestPending();

  // ---- the compiled configuration (KeswoldSecondaryConfiguration.cpp)
  // On the queue. Applies the compiled bundle of `configuration` (stored, restored at start), or
  // removes it (apply false, or an apply that cannot compile); each fires the bundle events.
  void applyNewConfiguration(bool apply, TsDictionaryRef configuration);
  // Drops the bundle and the individual credentials, stored ones included.
  void resetLocalConfiguration();
  // The client certificate's subject once it is installed with the device's key, else none.
  std::optional<std::string> installClientCertificates(const std::string& pem);
  // The subject of the first relayed ePDG authority once installed, else none.
  std::optional<std::string> installCACertificates(TsDictionaryRef configuration);
  // "CBRoot" with its "TechSettings" and "IMSConfig" compiled; null without "CBRoot".
  hvu::ts::TsDictionarySharedRef compileLocalCBAndIMSInfo(TsDictionaryRef configuration,
                                                          const std::optional<std::string>& subject,
                                                          const std::optional<std::string>& authority,
                                                          const entitlements::AuthenticationResponseData& connectivity);
  // The caller holds fMutex. A null root leaves no bundle.
  void setupBasicCarrierBundle_noLock(TsDictionaryRef root);
  hvu::ts::TsDictionarySharedRef compileIWLanConfig(TsDictionaryRef techSettings,
                                                    const std::optional<std::string>& subject,
                                                    const std::optional<std::string>& authority,
                                                    const entitlements::AuthenticationResponseData& connectivity);
  // Also makes fImsInfo and this device's record from the credentials.
  hvu::ts::TsDictionarySharedRef compileIMSInfo(TsDictionaryRef configuration, TsDictionaryRef ims);

  // ---- the user notice and the relayed emergency numbers (KeswoldSecondaryNotice.cpp), on the queue
  void showPopupIfNeeded(bool switchOn, bool paired, bool inUse);
  void nimbrelEmergencyNumbersRefresh(bool on);

  // The home-carrier metric's answer, on the queue.
  void submitHomeCarrierMetric();

  // ---- the service evaluation and the user switch (KeswoldSecondaryService.cpp), on the queue
  // What one evaluation found, and the state it decides on.
  struct ServiceEvaluation {
    bool paired = false;
    bool inUse = false;
    bool preprovisioned = false;
    bool allowed = false;
    int accountState = -1;  // PhoneServicesControl::AccountStatus, -1 when not asked
    bool provisioned = false;
    bool applied = false;
    bool switchOn = false;
    bool active = false;
  };
  enum class ServiceAction { kNone, kSwitchOff, kApply, kRemove, kSwitchOn };
  // The action of one rule (1 switch off, 2 apply, 3 remove, 4 switch on, taken in this order)
  // for these values.
  static ServiceAction serviceRuleAction(int rule, const ServiceEvaluation& values);
  struct ServiceDecision {
    std::vector<ServiceAction> actions;
    bool applied = false;
    bool active = false;
  };
  // The four rules in order, each one's action taking effect before the next rule reads the
  // values: the actions and the state they leave.
  static ServiceDecision decideService(ServiceEvaluation values);
  void enforceServiceStatus(bool on);
  void setNewServiceStatus(PSServiceStatus status);
  bool isAssociatedAccountInUse();
  // The effective user switch: the device record's, else the keep-alive's.
  bool isSwitchOn() const;
  // From any thread.
  PSServiceStatus serviceStatus() const;

  // ---- account discovery and the individual configuration (KeswoldSecondaryAccount.cpp)
  bool findMainCfgToUse(hvu::ts::TsStringSharedRef& key, hvu::ts::TsDictionarySharedRef& configuration);
  bool copyMainCfg(hvu::ts::TsDictionarySharedRef& configuration);
  int findDeviceSlot(const std::string& account, TsStringRef deviceId);
  hvu::ts::TsDictionarySharedRef getIndividualCfgFromNimbrel(TsDictionaryRef configuration);
  // False: a new secret must be asked for.
  bool checktIndividualEncryptionKey();
  void saveIndividualEncryptionKey(TsDataRef secret);
  bool isCurrentIndividualKey(TsDataRef secret);
  void requestIndividualSecret(TsStringRef destination);
  void saveIndividualCredentials(const std::shared_ptr<KeswoldIndividualCfg>& credentials);
  void loadIndividualCredentials();
  void publishDeviceRecord(TsDictionaryRef record, const std::optional<std::string>& impi,
                           const std::optional<std::string>& impu, const std::optional<std::string>& imsi,
                           const std::optional<std::string>& token);
  void checkForCompatibleVersion();

  // ---- read-only views for the owner's dump and tests, on the queue
  PSDeviceStatus deviceStatus_sync() const {
    assertSynchronized();
    return fDeviceStatus;
  }
  entitlements::EntitlementResult entitlementResult_sync() const {
    assertSynchronized();
    return fEntitlementResultForKeswold;
  }
  bool provisioningApplied_sync() const {
    assertSynchronized();
    return fProvisioningApplied;
  }
  bool keswoldIsNeeded_sync() const {
    assertSynchronized();
    return fKeswoldIsNeeded;
  }
  const std::optional<std::string>& associatedAccount_sync() const {
    assertSynchronized();
    return fAssociatedAccountID;
  }
  std::shared_ptr<const std::vector<uint8_t>> individualKey_sync() const {
    assertSynchronized();
    return fIndividualKey;
  }
  std::shared_ptr<KeswoldIndividualCfg> individualCredentials_sync() const {
    assertSynchronized();
    return fIndividualCredentials;
  }
  uint32_t serviceRefreshCount_sync() const {
    assertSynchronized();
    return fServiceRefreshCount;
  }
  bool awaitingGetProvisioning_sync() const {
    assertSynchronized();
    return fAwaitingGetProvisioning;
  }
  bool awaitingSetProvisioning_sync() const {
    assertSynchronized();
    return fAwaitingSetProvisioning;
  }
  bool generatingKeyAndCsr_sync() const {
    assertSynchronized();
    return fGeneratingKeyAndCsr;
  }
  const std::optional<entitlements::CertificateProvisioningInfo>& setProvisioningResult_sync() const {
    assertSynchronized();
    return fSetProvisioningResultData;
  }
  const std::optional<KeswoldKeyPair>& identityKeys_sync() const {
    assertSynchronized();
    return fIdentityKeys;
  }
  bool provisioningFailedAlertShown_sync() const {
    assertSynchronized();
    return ProvisioningFailedAlertShown;
  }
  // A copy of the local carrier bundle; null without one.
  hvu::ts::TsDictionarySharedRef copyCarrierBundle() const;
  bool hasCarrierBundle() const;
  bool hasImsInfo() const;

 protected:
  KeswoldSecondaryControl(dispatch::QueueRef queue, PhoneServicesSecondary* owner);

  // The channels of init_sync step 4; a test replaces them.
  virtual void buildChannels();

  PSDeviceStatus fDeviceStatus = kDeviceStatusDefault;
  entitlements::EntitlementResult fEntitlementResultForKeswold = entitlements::kEntitlementResultUnknown;
  std::optional<std::string> fAssociatedAccountID;
  std::shared_ptr<KeswoldIndividualCfg> fIndividualCredentials;
  // The relay entry of the last successful set-provisioning answer.
  std::optional<entitlements::CertificateProvisioningInfo> fSetProvisioningResultData;
  bool fProvisioningApplied = false;
  std::optional<KeswoldKeyPair> fIdentityKeys;
  mutable QrsMutex fMutex{""};
  std::shared_ptr<PhoneServicesInterface::IMSInfo> fImsInfo;
  hvu::ts::TsDictionarySharedRef fCarrierBundle;
  PSServiceStatus fServiceStatus = kServiceStatusDisabled;
  bool fAwaitingGetProvisioning = false;
  bool fAwaitingSetProvisioning = false;
  bool fGeneratingKeyAndCsr = false;
  bool fReprovisioning = false;
  bool fKeswoldIsNeeded = false;
  SkeinwaveManagerClientRef fSkeinwaveManagerClient = nullptr;
  bool ProvisioningFailedAlertShown = false;
  std::shared_ptr<std::vector<uint8_t>> fIndividualKey;

  PhoneServicesSecondary* fSecondaryOwner;
  uint32_t fServiceRefreshCount = 0;

 private:
  hvu::ts::TsDictionarySharedRef copyDecryptedDictionary(TsStringRef key, const char* secretName = nullptr);
  hvu::ts::TsStringSharedRef localCredentialsKey() const;
};
