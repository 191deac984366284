#pragma once
// The phone-services object of the relay secondary (the wrist-worn device). So far a stand-in: the base start-up,
// and the role operations answer as the mock's do; the device operations log the operation and
// the service; short codes may always be dialled.

#include <string>

#include "relay/PhoneServicesControl.h"

class PhoneServicesSecondary : public PhoneServicesMockService {
 public:
  explicit PhoneServicesSecondary(std::string hardware);

  void init_sync() override;
  // The account-status throttle starts afresh, and so does the relay entitlements
  // controller's command driver.
  void resetThrottling() override;
  // No relay control yet: logs that and answers true.
  bool canDialNumber(const std::string& number) override;
  void addDevice_sync(Service service, const std::optional<std::string>& accountId,
                      const std::optional<std::string>& deviceId) override;
  void removeDevice_sync(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId) override;
  void enableDevice_sync(Service service, const std::optional<std::string>& accountId,
                         const std::optional<std::string>& deviceId) override;
  void disableDevice_sync(Service service, const std::optional<std::string>& accountId,
                          const std::optional<std::string>& deviceId) override;
};
