#pragma once
// The phone-services object of the relay secondary (the wrist-worn device). Its one service, the
// relayed carrier identity, is run by the relay control it makes on its own queue; the role
// operations and the relayed-configuration queries go there, and the registered-location request
// of the relay account goes to the relay entitlements controller with the SIP user name the
// control hands over.
//
// Without the control every operation that needs it does nothing or answers false or null.

#include <memory>
#include <string>
#include <vector>

#include "relay/PhoneServicesControl.h"

class KeswoldSecondaryControl;

class PhoneServicesSecondary : public PhoneServicesControl {
 public:
  explicit PhoneServicesSecondary(std::string hardware);
  ~PhoneServicesSecondary() override;

  // ---- slots 19-42
  // The base answer with the control; true without it (logged).
  bool canDialNumber(const std::string& number) override;
  void init_sync() override;
  // The account-status throttle starts afresh, and so does the relay entitlements
  // controller's command driver.
  void resetThrottling() override;
  void dropAccountInfo() override;
  void handleRestoredFromBackup_sync() override;
  void serviceRefresh(bool userAction, bool reprovisioning) override;
  ServiceAnswer getServiceStatus(Service service) override;
  ServiceAnswer getServiceCanSet(Service service) override;
  void setServiceEnabled(Service service, bool enable, TsDictionaryRef info) override;
  bool updateRegisteredLocationStatus_sync(bool force) override;
  void forceCleanUp_sync() override;
  void addDevice_sync(Service service, const std::optional<std::string>& accountId,
                      const std::optional<std::string>& deviceId) override;
  void removeDevice_sync(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId) override;
  void enableDevice_sync(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId) override;
  void disableDevice_sync(Service service, const std::optional<std::string>& accountId,
                          const std::optional<std::string>& deviceId) override;
  hvu::ts::TsDictionarySharedRef copyAccountDetails(Service service) override;
  void handleDumpState() override;
  TsDictionaryRef copyTechSettings() override;
  bool copyIMSInfo(IMSInfo& out) override;
  TsDictionaryRef copyIMSConfig() override;
  TsTypeRef copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue) override;
  vemo::object copyCBValue(const std::vector<std::string>& keyPath, const vemo::object& defaultValue) override;
  std::shared_ptr<APNInfo> getIMSAPNSettings(uint32_t typeMask, uint32_t technology,
                                             const std::shared_ptr<APNInfo>& carrierAPN) override;

  // On the queue: a new SIP user name of the relay account (the control's, not forced).
  void setSipUsername(const std::string& name, bool force);

  // ---- for tests and dumps, on the queue
  const std::string& sipUsername_sync() const {
    assertSynchronized();
    return fSipUsername;
  }
  const std::shared_ptr<KeswoldSecondaryControl>& keswold_sync() const {
    assertSynchronized();
    return fKeswold;
  }
  // Replaces the relay control, on the queue, before any other thread reads through this object.
  void installKeswoldForTesting(std::shared_ptr<KeswoldSecondaryControl> control) {
    assertSynchronized();
    fKeswold = std::move(control);
  }

 private:
  std::shared_ptr<KeswoldSecondaryControl> fKeswold;
  std::string fSipUsername;
};
