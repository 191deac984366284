#pragma once
// The phone-services object of this build, where no paired device relays anything yet: no
// capability answer (absent), and every operation recorded in call order and logged with its
// operation and service only (never an information dictionary). A test double: a test binds its
// own and sets the answers it needs.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/UpwardFacades.h"

class PhoneServicesStandIn : public PhoneServicesInterface {
 public:
  // One recorded call: "forceUpdateAccountStatus 0 true", "setCapability 1 false {...}".
  std::vector<std::string> calls() const;
  void clearCalls();
  // Answers for later queries of `service` (none: absent).
  void setStatusAnswer(Service service, std::optional<CapabilityAnswer> answer);
  void setCanSetAnswer(Service service, std::optional<CapabilityAnswer> answer);

  std::optional<CapabilityAnswer> getCapabilityStatus(Service service) override;
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service service) override;
  void setCapability(Service service, bool on, const vemo::dict& information) override;
  void forceUpdateAccountStatus(Service service, bool notify) override;
  // Absent; recorded.
  std::optional<vemo::dict> copyDeviceList(Service service) override;
  std::optional<vemo::dict> copyDeviceInfo(Service service) override;
  // Recorded as "<operation> <service> <account or -> <device or ->".
  void addDevice(Service service, const std::optional<std::string>& accountId,
                 const std::optional<std::string>& deviceId) override;
  void removeDevice(Service service, const std::optional<std::string>& accountId,
                    const std::optional<std::string>& deviceId) override;
  void enableDevice(Service service, const std::optional<std::string>& accountId,
                    const std::optional<std::string>& deviceId) override;
  void disableDevice(Service service, const std::optional<std::string>& accountId,
                     const std::optional<std::string>& deviceId) override;
  // The value set for the key path (joined with "/"), else the default; recorded without it.
  vemo::object copyCBValue(const std::vector<std::string>& keyPath, const vemo::object& defaultValue) override;
  void setCBValue(const std::vector<std::string>& keyPath, const vemo::object& value);
  // None; recorded as "getIMSAPNSettings 1 <type mask> <technology>".
  std::shared_ptr<APNInfo> getIMSAPNSettings(uint32_t typeMask, uint32_t technology,
                                             const std::shared_ptr<APNInfo>& carrierAPN) override;
  // Recorded as "handleNimbrelAccountReset".
  void handleNimbrelAccountReset() override;
  // The IMS configuration of the paired phone: the value set for the key path (joined with
  // "/"), else the default (retained); recorded as "copyIMSConfigValue 1 <path>".
  TsTypeRef copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue) override;
  void setIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef value);  // null removes it
  // What was set (null: none); not recorded.
  TsDictionaryRef copyTechSettings() override;
  void setTechSettings(TsDictionaryRef settings);
  // What was set (null: none); recorded as "copyIMSConfig 1".
  TsDictionaryRef copyIMSConfig() override;
  void setIMSConfig(TsDictionaryRef config);
  // What was set (none: false); recorded as "copyIMSInfo 1".
  bool copyIMSInfo(IMSInfo& out) override;
  void setIMSInfo(std::optional<IMSInfo> info);
  // What was set for the service (none: absent); recorded as "getUserSwitchState <service>".
  std::optional<bool> getUserSwitchState(Service service) override;
  void setUserSwitchState(Service service, std::optional<bool> state);

 protected:
  void record(const char* operation, Service service, std::string details);
  void recordDevice(const char* operation, Service service, const std::optional<std::string>& accountId,
                    const std::optional<std::string>& deviceId);

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
  std::map<Service, CapabilityAnswer> fStatus;
  std::map<Service, CapabilityAnswer> fCanSet;
  std::map<std::string, vemo::object> fCBValues;
  std::map<std::string, hvu::ts::TsTypeSharedRef> fIMSConfigValues;
  hvu::ts::TsDictionarySharedRef fIMSConfig;
  hvu::ts::TsDictionarySharedRef fTechSettings;
  std::optional<IMSInfo> fIMSInfo;
  std::map<Service, bool> fUserSwitches;
};
