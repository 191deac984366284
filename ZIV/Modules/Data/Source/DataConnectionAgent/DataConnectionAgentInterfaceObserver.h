#pragma once
// Watches whether the platform sees an agent on its interface. For now a stand-in: it keeps what
// it was made with and records each interface it is asked to watch, and reports nothing (no path
// evaluation exists on this system yet), so an active agent waits for a report that never comes.
//
//   auto observer = std::make_unique<DataConnectionAgentInterfaceObserver>(agent, "Cellular",
//       "Internet", &DataConnectionNetworkAgentInternet::networkAgentClass(), logName, uuid);
//   observer->doUpdateInterface("pdp_ip0");   // on the agent's queue

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"

class DataConnectionAgentInterfaceAvailabilityObserver;

class DataConnectionAgentInterfaceObserver {
 public:
  DataConnectionAgentInterfaceObserver(DataConnectionAgentInterfaceAvailabilityObserver* availabilityObserver,
                                       std::string domain, std::string agentType,
                                       const nethrel::AgentClass* agentClass, std::string logName, std::string uuid);
  DataConnectionAgentInterfaceObserver(const DataConnectionAgentInterfaceObserver&) = delete;
  DataConnectionAgentInterfaceObserver& operator=(const DataConnectionAgentInterfaceObserver&) = delete;

  std::string getName() const { return fLogName; }
  void doUpdateInterface(const std::string& name);

  // The interfaces asked for, oldest first.
  std::vector<std::string> updatedInterfaces() const;
  const std::string& domain() const { return fDomain; }
  const std::string& agentType() const { return fAgentType; }
  const std::string& uuid() const { return fUuid; }

 private:
  DataConnectionAgentInterfaceAvailabilityObserver* fAvailabilityObserver;  // outlives this
  std::string fDomain;
  std::string fAgentType;
  const nethrel::AgentClass* fAgentClass;
  std::string fLogName;
  std::string fUuid;
  mutable std::mutex fLock;
  std::vector<std::string> fInterfaces;
};
