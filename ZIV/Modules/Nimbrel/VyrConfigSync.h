#pragma once
// The relay transport over one service of the identity service between a user's devices
// (Platform/Vyr): each record change goes at once to the connected devices as {key: value} (a
// deletion as {key: "DeleteKey"}), their messages become deliveries, and a device seen for the
// first time receives the whole bootstrap set once; the devices that hold it are kept in the
// device-specific preference "<service>.devices", so a restart does not send it again.
//
//   auto w = VyrConfigSync::create(kRelaySettingsService, kRelaySettingsCodeName, keyFilter);
//   w->setBootstrapInformation(localRecords);   // kept until the start
//   w->startSync(queue, callback);
//
// Logs on "vyr" (lines begin with the code name); messages are printed through the relay printer.

#include <memory>
#include <string>
#include <vector>

#include "Platform/Vyr/Vyr.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

class VyrClientDelegate;

class VyrConfigSync final : public CallServicesSyncBase {
 public:
  // `validate` (or null) is asked with a null value: which record keys this channel sends.
  static std::unique_ptr<CallServicesSyncBase> create(const std::string& serviceName, const std::string& codeName,
                                                      RecordFilter validate);
  VyrConfigSync(const std::string& serviceName, const std::string& codeName, RecordFilter validate);
  ~VyrConfigSync() override;

  void update(TsStringRef key, TsPropertyListRef value) override;
  void updateComplete() override;
  void forceCleanUp() override;
  void setBootstrapInformation(TsDictionaryRef records) override;
  void sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) override;
  TsStringRef copyWristelDeviceID() override;
  void startSync(dispatch::QueueRef queue, RecordsCallback callback) override;
  void forceCompleteReverseUpdate() override;
  void dumpState() override;
  TsStringRef copyDescription() override;

 private:
  // Shared: the service and work queued on the consumer's queue hold it until that has run.
  std::shared_ptr<VyrClientDelegate> fDelegate;
  std::string fServiceName;
  std::string fCodeName;
  hvu::ts::TsDictionarySharedRef fPendingBootstrapInfo;
  RecordFilter fValidate;
};

// The destinations of the devices, in list order (a device without one is left out, logged).
std::vector<std::string> sCreateDestinationSet(const vyr::Service& service, const std::vector<vyr::Device>& devices);

// The local device's identifier in the identity service, retained; null when it has none.
TsStringRef copyLocalVyrDeviceID();
