#pragma once
// The relay control of the primary (the phone): it owns the relay account that lets the paired
// secondaries call with the phone's carrier identity. It builds the three channels (secrets,
// configuration records, messages) over the cloud key-value store and the two identity-service
// channels, restores its state, listens to the cellular entitlement controller's answers and the
// phone number, and answers the relay switch metric.
//
//   auto control = KeswoldPrimaryControl::create(owner->getQueue(), owner);   // on the owner's queue
//   control->init_sync();          // channels, restore, subscriptions
//   control->dumpState();          // also asks the secondary for its own dump
//
// Everything runs on the owner's queue; the channel filters, event handlers and the metric
// callback hold the control weakly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementTypes.h"
#include "Source/DeviceManagement/DMManager.h"
#include "relay/KeswoldDataModel.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesRecords.h"

class ZIVPhoneNumber;

class KeswoldPrimaryControl : public KeswoldDataModel {
 public:
  static constexpr uint32_t kSwitchMetricId = 0x800F2;
  static constexpr const char* kLastAccountKey = "last.account";
  static constexpr const char* kSwitchStatusKeyPrefix = "keswold.switch.status.";
  static constexpr const char* kLastNimbrelVerKey = "last.nimbrel.ver";
  static constexpr const char* kLocalAuthKeyPrefix = "ps.local.auth.";
  static constexpr const char* kLocalKeysKeyPrefix = "ps.local.keys.";
  static constexpr const char* kAccountInvalidationForcedKey = "kAccountInvalidationForced";
  // More slots than any account has: a request naming one is ignored.
  static constexpr uint32_t kMaxSlots = 1024;

  // A web sheet offered by a successful getProvisioning.
  struct WebSheet {
    std::string url;
    std::optional<std::string> postData;
  };

  // The three transports the channels are made of.
  struct Transports {
    std::unique_ptr<CallServicesSyncBase> cloud;     // "KVS"
    std::unique_ptr<CallServicesSyncBase> settings;  // "[w]"
    std::unique_ptr<CallServicesSyncBase> keys;      // "[i]"
  };
  // What init_sync makes of them.
  struct Channels {
    std::unique_ptr<CallServicesSyncBase> secrets;
    std::unique_ptr<CallServicesSyncBase> records;
    std::unique_ptr<CallServicesSyncBase> messages;
  };
  // The splitters, views and joins over the transports; every filter asks `model` and passes
  // nothing once it is gone. The records channel gets no bootstrap set here.
  static Channels makeChannels(const std::weak_ptr<KeswoldDataModel>& model, Transports transports);

  // Owned (make_shared_ptr), so that handlers and callbacks can hold it weakly.
  static std::shared_ptr<KeswoldPrimaryControl> create(dispatch::QueueRef queue, PhoneServicesControl* owner);
  ~KeswoldPrimaryControl() override;

  // ---- slots 6-14
  void init_sync() override;
  void dumpState() override;
  void serviceRefresh(bool userAction, bool reprovisioning) override;
  bool absorbNimbrelMainConfigUpdate(TsStringRef key, TsDictionaryRef newContent, TsDictionaryRef oldContent) override;
  bool absorbNimbrelDeviceConfigUpdate(TsStringRef key, TsDictionaryRef newContent, TsDictionaryRef oldContent) override;
  bool absorbNimbrelAssignmentsUpdate(TsStringRef, TsDictionaryRef, TsDictionaryRef) override { return false; }
  bool reservedQuery() override { return false; }
  void saveLastNimbrelVersion() override;
  void cleanupAccounts() override;

  // ---- start-up, on the queue
  void restoreLastNimbrelVersion();
  // The relay switch metric, when the metrics service wants it now.
  void submitSwitchMetric();

  // ---- the service state (KeswoldPrimaryServiceState.cpp), on the queue
  // False when unchanged.
  bool setDeviceStatus(PSDeviceStatus status);
  PSDeviceStatus restoreDeviceStatus();
  Tribool isServiceSupported();
  Tribool isServiceAllowed();
  PhoneServicesControl::ServiceAnswer isEnabled();
  void handlePhoneNumberAvailable(const std::shared_ptr<ZIVPhoneNumber>& number);

  // ---- the entitlement answers (KeswoldPrimaryProvisioning.cpp), on the queue
  void handleAuthenticationResponse(const boost::optional<entitlements::AuthenticationResponseData>& data);
  void handleGetProvisioning(entitlements::EventCause cause,
                             std::shared_ptr<const entitlements::GetProvisioningResults> results);
  void handleSetProvisioning(entitlements::EventCause cause,
                             std::shared_ptr<const entitlements::SetProvisioningResults> results);
  void handleOmadmComplete();
  // True when the answer's tokens differ from what the account was made with.
  bool isAuthResponseChanged(const entitlements::AuthenticationResponseData& response);
  // The carrier lets the primary disable the secondaries' credentials (unless it says false).
  static bool canDisableSecondaryCredentials();
  void handleRestoredFromBackup();
  void setupAccount();
  void tryCreateKeswoldAccount(const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>& credentials);
  // False without an account id or this device's id.
  bool requestProvisioningURL();
  // Only while the relay entitlement is Forbidden.
  bool requestProvisioningURLIfNeeded();
  // Without both a user name and an IMPU: every credential of the account.
  void invalidateIMSCredentials(const std::optional<std::string>& username, const std::optional<std::string>& impu,
                                const std::optional<std::string>& imsi);
  // The OMA-DM sets as IMS credentials, their identities and secrets put into the held answer;
  // null without an answer that has tokens.
  std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>> filloutImsCredentialFromOMADM(
      const OmadmVoWiFiCredentialsList& sets);
  // Once per object.
  void askForOmadmRefresh();

  // ---- the account (KeswoldPrimaryAccounts.cpp), on the queue
  void createKeswoldAccount(const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>& credentials);

  // ---- the secondaries' messages (KeswoldPrimaryAccounts.cpp), on the queue
  void handleMessage(const hvu::ts::TsArraySharedRef& changedKeys, const hvu::ts::TsDictionarySharedRef& records);
  // The slot's secret of "ps.local.keys.<acc>" (the current account without one) to the device.
  void sendIndividualSecret(TsStringRef device, uint32_t slot, const Account& account);
  // {"account": account} under "device.<dev>", stamped one above the stored record.
  void writeDeviceRecord(TsStringRef account, TsStringRef device, bool commit);
  // A slot of the account (none: the current one) for the device, its secret sent to it.
  void addDevice(const Account& account, TsStringRef device);
  // The device's slot freed, its credentials disabled where they were named, a new slot secret.
  void removeDevice(const Account& account, TsStringRef device);
  void enableDevice();
  void disableDevice();
  // Deletes the accounts this primary made (the current one only with `removeCurrent`) and their
  // devices' records, everywhere.
  void cleanupAllAccounts(bool removeCurrent);
  // The account's records (none: the current one's) as the local store holds them, and its keys.
  void removeAccountRecords(const Account& account);
  void teardownAccount();
  // Raises fLastNimbrelVer to what the account's records of an older schema were stamped with.
  void adjustLastNimbrelVersion(TsStringRef mainKey, TsDictionaryRef mainConfig);

 protected:
  KeswoldPrimaryControl(dispatch::QueueRef queue, PhoneServicesControl* owner);

  // The real transports; a test hands in its own.
  virtual Transports makeTransports();

  PSDeviceStatus fDeviceStatus = kDeviceStatusDefault;
  PSServiceStatus fServiceStatus = kServiceStatusDisabled;
  entitlements::EntitlementResult fEntitlementResultForKeswold = entitlements::kEntitlementResultUnknown;
  std::optional<entitlements::AuthenticationResponseData> fAuthenticationResponse;
  std::optional<WebSheet> fProvisioningWebSheet;
  std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>> fImsCredentials;
  bool fAwaitingGetProvisioning = false;
  bool fAwaitingSetProvisioning = false;
  bool fAwaitingDisable = false;
  bool fReprovisioningRequested = false;
  bool fAccountInvalidationNeeded = true;
  bool fAccountInvalidationForced = false;
  bool fCheckTokensOnce = true;
  bool fOmadmRefreshAsked = false;
  std::vector<uint32_t> fSecretRequestCounts;
  uint32_t fSecretReplySuppressEvery = 5;

 private:
  void buildChannels();
  // The account's main configuration and slot keys from the local store, decrypted; null when absent.
  hvu::ts::TsDictionarySharedRef copyStoredMainConfig();
  hvu::ts::TsArraySharedRef copyStoredSlotKeys();
  // A slot's configuration opened with its key; null when either is not data or it does not open.
  static hvu::ts::TsDictionarySharedRef openSlotConfig(TsTypeRef slot, TsTypeRef key);
  // Any record of the local store, decrypted; null when absent or not a dictionary.
  hvu::ts::TsDictionarySharedRef copyStoredRecord(TsStringRef key);
  // Set, and kept across restarts.
  void forceAccountInvalidation();
  // A getProvisioning for the relay entitlement, unless one is outstanding or the throttle holds it.
  void requestGetProvisioning(bool outstanding);
  void onConfigRecords(const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& changedKeys);
  // The number (its dial string) becomes the phone number and names the account; logged on
  // the operation's logger.
  void adoptPhoneNumber(const std::string& dialString, const char* operation);
};
