/*
 * Answers phone-services queries from values set beforehand and keeps a text entry for nearly
 * every operation it is asked to do. The setters and the queries meet in maps and optionals
 * guarded by one mutex, fLock. Queries first pass through record, which logs and takes fLock
 * itself, and then lock again to look up their answer. The lock is free between the two steps, so
 * an entry can appear in calls() shortly before its answer is read.
 */
#include "relay/PhoneServicesStandIn.h"

#include "Source/Base/ModuleLoggers.h"

namespace {

// Takes no lock, so the caller must hold fLock while the map is searched. The answer is returned
// by value and stays valid after the lock is gone.
std::optional<PhoneServicesInterface::CapabilityAnswer> answerOf(
    const std::map<PhoneServicesInterface::Service, PhoneServicesInterface::CapabilityAnswer>& answers,
    PhoneServicesInterface::Service service) {
  auto it = answers.find(service);
  if (it == answers.end()) return std::nullopt;
  return it->second;
}

// {"a", "b"} gives "a/b" and an empty path gives "". The setters and the queries both build their
// map keys here, so a change to the separator must stay common to both.
std::string joined(const std::vector<std::string>& keyPath) {
  std::string out;
  for (const std::string& k : keyPath) {
    if (!out.empty()) out.push_back('/');
    out.append(k);
  }
  return out;
}

}  // namespace

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> PhoneServicesStandIn::calls() const {
  std::lock_guard<std::mutex> held(fLock);
  return fCalls;
}

void PhoneServicesStandIn::clearCalls() {
  std::lock_guard<std::mutex> held(fLock);
  fCalls.clear();
}

void PhoneServicesStandIn::setStatusAnswer(Service service, std::optional<CapabilityAnswer> answer) {
  std::lock_guard<std::mutex> held(fLock);
  // An absent answer erases the entry instead of storing something, so the next query finds
  // nothing and returns nullopt again.
  if (answer) fStatus[service] = *answer; else fStatus.erase(service);
}

void PhoneServicesStandIn::setCanSetAnswer(Service service, std::optional<CapabilityAnswer> answer) {
  std::lock_guard<std::mutex> held(fLock);
  if (answer) fCanSet[service] = *answer; else fCanSet.erase(service);
}

std::optional<PhoneServicesInterface::CapabilityAnswer> PhoneServicesStandIn::getCapabilityStatus(Service service) {
  // Must come before the lock below: record locks fLock itself, and a std::mutex cannot be locked
  // twice by one thread.
  record("getCapabilityStatus", service, "");
  std::lock_guard<std::mutex> held(fLock);
  return answerOf(fStatus, service);
}

std::optional<PhoneServicesInterface::CapabilityAnswer> PhoneServicesStandIn::getCapabilityCanSet(Service service) {
  record("getCapabilityCanSet", service, "");
  std::lock_guard<std::mutex> held(fLock);
  return answerOf(fCanSet, service);
}

void PhoneServicesStandIn::setCapability(Service service, bool on, const vemo::dict& information) {
  // The record (for tests) keeps the information; the log line never does.
  std::string details = on ? " true" : " false";
  // A null dictionary adds nothing, so the entry then ends at "true" or "false".
  if (!information.isNull()) {
    details += ' ';
    details.append(information.description());
  }
  record("setCapability", service, std::move(details));
}

void PhoneServicesStandIn::forceUpdateAccountStatus(Service service, bool notify) {
  record("forceUpdateAccountStatus", service, notify ? " true" : " false");
}

// Puts no space between the service number and the details, so non-empty details must bring their
// own leading space: "forceUpdateAccountStatus", service 0 and " true" become
// "forceUpdateAccountStatus 0 true". Logging is done before the lock is taken, which keeps it
// outside the locked section.
void PhoneServicesStandIn::record(const char* operation, Service service, std::string details) {
  HVU_LOG(makeNamedLogger("PhoneServices"), 40, "%s for service %u", operation, static_cast<unsigned>(service));
  std::lock_guard<std::mutex> held(fLock);
  fCalls.push_back(std::string(operation) + " " + std::to_string(service) + details);
}

// Does not go through record because there is no service to name; the entry is the bare operation
// without a number.
void PhoneServicesStandIn::handleNimbrelAccountReset() {
  HVU_LOG(makeNamedLogger("PhoneServices"), 40, "handleNimbrelAccountReset");
  std::lock_guard<std::mutex> held(fLock);
  fCalls.push_back("handleNimbrelAccountReset");
}

std::optional<vemo::dict> PhoneServicesStandIn::copyDeviceList(Service service) {
  record("copyDeviceList", service, "");
  return std::nullopt;
}

std::optional<vemo::dict> PhoneServicesStandIn::copyDeviceInfo(Service service) {
  record("copyDeviceInfo", service, "");
  return std::nullopt;
}

void PhoneServicesStandIn::addDevice(Service service, const std::optional<std::string>& accountId,
                                     const std::optional<std::string>& deviceId) {
  recordDevice("addDevice", service, accountId, deviceId);
}
void PhoneServicesStandIn::removeDevice(Service service, const std::optional<std::string>& accountId,
                                        const std::optional<std::string>& deviceId) {
  recordDevice("removeDevice", service, accountId, deviceId);
}
void PhoneServicesStandIn::enableDevice(Service service, const std::optional<std::string>& accountId,
                                        const std::optional<std::string>& deviceId) {
  recordDevice("enableDevice", service, accountId, deviceId);
}
void PhoneServicesStandIn::disableDevice(Service service, const std::optional<std::string>& accountId,
                                         const std::optional<std::string>& deviceId) {
  recordDevice("disableDevice", service, accountId, deviceId);
}

// Shared by the four device operations. An absent id becomes "-", which keeps the fields in place:
// adding account "a" without a device for service 0 is recorded as "addDevice 0 a -".
void PhoneServicesStandIn::recordDevice(const char* operation, Service service,
                                        const std::optional<std::string>& accountId,
                                        const std::optional<std::string>& deviceId) {
  std::string details(1, ' ');
  details.append(accountId.value_or("-")).append(1, ' ').append(deviceId.value_or("-"));
  record(operation, service, std::move(details));
}

// The call has no service of its own, so it is recorded under kServiceKeswold. Mask 3 and
// technology 5 give "getIMSAPNSettings 1 3 5"; the carrier settings passed in are ignored.
std::shared_ptr<APNInfo> PhoneServicesStandIn::getIMSAPNSettings(uint32_t typeMask, uint32_t technology,
                                                                 const std::shared_ptr<APNInfo>&) {
  std::string details(1, ' ');
  details.append(std::to_string(typeMask)).append(1, ' ').append(std::to_string(technology));
  record("getIMSAPNSettings", kServiceKeswold, std::move(details));
  return nullptr;
}

vemo::object PhoneServicesStandIn::copyCBValue(const std::vector<std::string>& keyPath, const vemo::object& defaultValue) {
  std::string details(1, ' ');
  details.append(joined(keyPath));
  record("copyCBValue", kServiceKeswold, std::move(details));
  std::lock_guard<std::mutex> held(fLock);
  auto it = fCBValues.find(joined(keyPath));
  // Whatever setCBValue stored wins over the default. Unlike setIMSConfigValue, that setter has no
  // value that removes a key.
  return it == fCBValues.end() ? defaultValue : it->second;
}

void PhoneServicesStandIn::setCBValue(const std::vector<std::string>& keyPath, const vemo::object& value) {
  std::lock_guard<std::mutex> held(fLock);
  fCBValues[joined(keyPath)] = value;
}

TsTypeRef PhoneServicesStandIn::copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue) {
  std::string detail = " ";  // appended, not a literal + temporary (a false -Wrestrict in g++ 12)
  detail += joined(keyPath);
  record("copyIMSConfigValue", kServiceKeswold, detail);
  std::lock_guard<std::mutex> held(fLock);
  auto it = fIMSConfigValues.find(joined(keyPath));
  // Both outcomes are retained, so the caller owes one release whether it got the stored value or
  // its own default. Retaining under the lock matters: a setter on another thread could otherwise
  // drop the map's reference before the caller has one.
  return TsRetain(it == fIMSConfigValues.end() ? defaultValue : it->second.get());
}

void PhoneServicesStandIn::setIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef value) {
  std::lock_guard<std::mutex> held(fLock);
  // Null erases the key rather than storing a null, so later queries fall back to their default.
  if (value) {
    fIMSConfigValues[joined(keyPath)] = hvu::ts::TsTypeSharedRef(value);
  } else {
    fIMSConfigValues.erase(joined(keyPath));
  }
}

TsDictionaryRef PhoneServicesStandIn::copyIMSConfig() {
  record("copyIMSConfig", kServiceKeswold, "");
  std::lock_guard<std::mutex> held(fLock);
  // The caller gets its own reference, taken while the lock still keeps setIMSConfig from
  // replacing the dictionary.
  return static_cast<TsDictionaryRef>(TsRetain(fIMSConfig.get()));
}

void PhoneServicesStandIn::setIMSConfig(TsDictionaryRef config) {
  std::lock_guard<std::mutex> held(fLock);
  fIMSConfig = hvu::ts::TsDictionarySharedRef(config);
}

bool PhoneServicesStandIn::copyIMSInfo(IMSInfo& out) {
  record("copyIMSInfo", kServiceKeswold, "");
  std::lock_guard<std::mutex> held(fLock);
  // The call is recorded even when nothing is set; out is then left untouched.
  if (!fIMSInfo) return false;
  out = *fIMSInfo;
  return true;
}

void PhoneServicesStandIn::setIMSInfo(std::optional<IMSInfo> info) {
  std::lock_guard<std::mutex> held(fLock);
  fIMSInfo = std::move(info);
}

// Nullopt means that no state was set for the service, which is different from a switch set to
// false.
std::optional<bool> PhoneServicesStandIn::getUserSwitchState(Service service) {
  record("getUserSwitchState", service, "");
  std::lock_guard<std::mutex> held(fLock);
  auto it = fUserSwitches.find(service);
  if (it == fUserSwitches.end()) return std::nullopt;
  return it->second;
}

void PhoneServicesStandIn::setUserSwitchState(Service service, std::optional<bool> state) {
  std::lock_guard<std::mutex> held(fLock);
  if (state) {
    fUserSwitches[service] = *state;
  } else {
    fUserSwitches.erase(service);
  }
}

TsDictionaryRef PhoneServicesStandIn::copyTechSettings() {
  std::lock_guard<std::mutex> held(fLock);
  // Retained under the lock for the same reason as in copyIMSConfig, so the caller must release
  // it.
  return static_cast<TsDictionaryRef>(TsRetain(fTechSettings.get()));
}

void PhoneServicesStandIn::setTechSettings(TsDictionaryRef settings) {
  std::lock_guard<std::mutex> held(fLock);
  fTechSettings = hvu::ts::TsDictionarySharedRef(settings);
}
