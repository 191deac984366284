#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceObserver.h"

#include <utility>

DataConnectionAgentInterfaceObserver::DataConnectionAgentInterfaceObserver(
    DataConnectionAgentInterfaceAvailabilityObserver* availabilityObserver, std::string domain, std::string agentType,
    const nethrel::AgentClass* agentClass, std::string logName, std::string uuid)
    : fAvailabilityObserver(availabilityObserver),
      fDomain(std::move(domain)),
      fAgentType(std::move(agentType)),
      fAgentClass(agentClass),
      fLogName(std::move(logName)),
      fUuid(std::move(uuid)) {}

void DataConnectionAgentInterfaceObserver::doUpdateInterface(const std::string& name) {
  std::lock_guard<std::mutex> held(fLock);
  fInterfaces.push_back(name);
}

std::vector<std::string> DataConnectionAgentInterfaceObserver::updatedInterfaces() const {
  std::lock_guard<std::mutex> held(fLock);
  return fInterfaces;
}
