#pragma once
// The common base of the two relay controls: the record keys and envelope, writing records
// (stamped, encrypted, kept in the local store, handed to the records transport), receiving a
// batch from the transport record by record, the schema-version rules, the device list that
// clients read as the relay's account details, and this device's identifiers.
//
//   class KeswoldSecondaryControl : public KeswoldDataModel { ... };   // supplies slots 6-14
//   control->updateRecord(key, content, true);                         // on the model's queue
//   recordsSync->startSync(queue, [c](auto& r, auto& k) { c->processNimbrelData(r, k); });
//
// Every member runs on the queue given to the constructor (the owner's), except
// processNimbrelData, which may be called from any thread and queues its work there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"
#include "relay/KeswoldRecordKeys.h"

class NimbrelCryptoService;
class PhoneServicesControl;

class KeswoldDataModel : public hvu::SharedLoggable<KeswoldDataModel> {
 public:
  // What evaluateUpdate found for one received record.
  struct UpdateEvaluation {
    bool accepted = false;
    hvu::ts::TsTypeSharedRef stored;  // the local store's value, as stored
    hvu::ts::TsDictionarySharedRef oldContent;
    hvu::ts::TsDictionarySharedRef newContent;
  };
  using Account = std::optional<std::string>;

  ~KeswoldDataModel() override;

  // ---- what the controls supply (slots 6-14)
  // Builds and installs the transports; the base form logs the local store.
  virtual void init_sync();
  virtual void dumpState();
  virtual void serviceRefresh(bool userAction, bool reprovisioning) = 0;
  // True when the relay service must be re-evaluated. Either content may be null.
  virtual bool absorbNimbrelMainConfigUpdate(TsStringRef key, TsDictionaryRef newContent, TsDictionaryRef oldContent) = 0;
  virtual bool absorbNimbrelDeviceConfigUpdate(TsStringRef key, TsDictionaryRef newContent,
                                               TsDictionaryRef oldContent) = 0;
  virtual bool absorbNimbrelAssignmentsUpdate(TsStringRef key, TsDictionaryRef newContent,
                                              TsDictionaryRef oldContent) = 0;
  virtual bool reservedQuery() = 0;
  // Right after fLastNimbrelVer grew.
  virtual void saveLastNimbrelVersion() {}
  virtual void cleanupAccounts() {}

  // ---- keys
  // prefix + account (fAccountId without one); null when both are empty.
  hvu::ts::TsStringSharedRef copyRecordKey(TsStringRef prefix, const Account& account = std::nullopt);
  hvu::ts::TsStringSharedRef copyMainConfigKey(const Account& account = std::nullopt);
  hvu::ts::TsStringSharedRef copyAssignmentsKey(const Account& account = std::nullopt);
  // "device." + the identifier (this device's without one); never null.
  hvu::ts::TsStringSharedRef copyDeviceKey(TsStringRef deviceId = nullptr);
  // What follows the prefix's length (the prefix is not tested); empty when nothing does.
  static std::string suffixAfterPrefix(TsStringRef key, TsStringRef prefix);
  static std::string accountFromMainConfigKey(TsStringRef key);
  // The account of a main configuration or assignment key; empty for any other key.
  static std::string copyAccountFromRecordKey(TsStringRef key);
  bool isKeyForThisDevice(TsStringRef key);
  static char recordClassLetter(TsStringRef key);

  // ---- identity
  // Not retained; null until the identity service named this device.
  TsStringRef getDeviceId();
  hvu::ts::TsStringSharedRef copyAccountId() const;
  static int getSyncMode() { return 1; }
  static bool isNimbrelSignedIn() { return true; }

  // ---- schema versions
  static std::pair<uint32_t, uint32_t> parseSchemaVer(TsStringRef version);
  static bool validateSchemaVersion(TsStringRef version, bool exact);
  static uint32_t getSchemaMajor();

  // ---- writing records
  static hvu::ts::TsMutableDictionarySharedRef stampRecord(TsDictionaryRef content, uint32_t timeStamp);
  // With a content: the next time stamp of this device; without: a deletion.
  void updateRecord(TsStringRef key, TsDictionaryRef content, bool complete);
  void sendRecord(TsStringRef key, TsDictionaryRef content, uint32_t timeStamp, bool complete);

  // ---- receiving records
  // Any thread: the records callback of the records transport.
  void processNimbrelData(const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& changedKeys);
  UpdateEvaluation evaluateUpdate(TsStringRef key, TsPropertyListRef received, const Account& account);

  // ---- local store and the rest
  // The record entries of the local store; null when the store has no domain.
  static hvu::ts::TsMutableDictionarySharedRef copyLocalRecords();
  static void logLocalStore();
  hvu::ts::TsDictionarySharedRef compileDeviceListInfo();
  static hvu::ts::TsDictionarySharedRef deepMergeDictionary(TsDictionaryRef base, TsDictionaryRef overlay);
  void forceCleanUp();
  void requestDumpStateFromSecondary();

 protected:
  // deviceType 0: the primary, 1: the secondary.
  KeswoldDataModel(int deviceType, dispatch::QueueRef queue, PhoneServicesControl* owner);

  int fDevType;
  hvu::ts::TsStringSharedRef fSerialNumber;
  hvu::ts::TsStringSharedRef fDeviceId;
  bool fEvaluationRequired = false;
  std::unique_ptr<CallServicesSyncBase> fRecordsSync;
  std::shared_ptr<NimbrelCryptoService> fCryptoService;
  std::unique_ptr<CallServicesSyncBase> fMessagesSync;
  std::string fAccountId;
  std::string fPhoneNumber;
  PhoneServicesControl* fOwner;
  uint32_t fLastNimbrelVer = 0;

 private:
  void processNimbrelData_sync(TsDictionaryRef records, TsArrayRef changedKeys);
  void startProcessing();
  void finishProcessing();
  void handleRecordUpdate(TsStringRef key, TsPropertyListRef value);
  void handleRecord(TsStringRef key, TsPropertyListRef value, TsStringRef prefix, bool withAccount,
                    bool (KeswoldDataModel::*absorb)(TsStringRef, TsDictionaryRef, TsDictionaryRef));
  hvu::ts::TsDictionarySharedRef decryptRecord(TsStringRef key, TsPropertyListRef value, const Account& account);
};

namespace keswold_testing {
// Forgets the process's finished fetch of the primary's identifier, as a new process would.
void resetDeviceIdFetch();
}  // namespace keswold_testing
