#include "relay/PhoneServicesStandIn.h"

#include "Source/Base/ModuleLoggers.h"

namespace {

const bool kBound = [] {
  PhoneServicesInterface::bind(std::make_shared<PhoneServicesStandIn>());
  return true;
}();

std::optional<PhoneServicesInterface::CapabilityAnswer> answerOf(
    const std::map<PhoneServicesInterface::Service, PhoneServicesInterface::CapabilityAnswer>& answers,
    PhoneServicesInterface::Service service) {
  auto it = answers.find(service);
  if (it == answers.end()) return std::nullopt;
  return it->second;
}

}  // namespace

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
  if (answer) fStatus[service] = *answer; else fStatus.erase(service);
}

void PhoneServicesStandIn::setCanSetAnswer(Service service, std::optional<CapabilityAnswer> answer) {
  std::lock_guard<std::mutex> held(fLock);
  if (answer) fCanSet[service] = *answer; else fCanSet.erase(service);
}

std::optional<PhoneServicesInterface::CapabilityAnswer> PhoneServicesStandIn::getCapabilityStatus(Service service) {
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
  if (!information.isNull()) {
    details += ' ';
    details.append(information.description());
  }
  record("setCapability", service, std::move(details));
}

void PhoneServicesStandIn::forceUpdateAccountStatus(Service service, bool notify) {
  record("forceUpdateAccountStatus", service, notify ? " true" : " false");
}

void PhoneServicesStandIn::record(const char* operation, Service service, std::string details) {
  (void)kBound;
  HVU_LOG(makeNamedLogger("PhoneServices"), 40, "%s for service %u", operation, static_cast<unsigned>(service));
  std::lock_guard<std::mutex> held(fLock);
  fCalls.push_back(std::string(operation) + " " + std::to_string(service) + details);
}
