#pragma once
// Watches whether the platform sees an agent on its interface: two path evaluators on the
// agent's current interface, one that requires only the interface and one that also requires an
// agent of the agent's domain and type. The interface is available for the agent when the first
// path is satisfied and the second uses the agent's class; every report of either evaluator goes
// to the agent (which moves it onto its queue).
//
//   auto observer = std::make_unique<DataConnectionAgentInterfaceObserver>(agent, "Cellular",
//       "Internet", &DataConnectionNetworkAgentInternet::networkAgentClass(), logName, uuid);
//   observer->doUpdateInterface("pdp_ip0");   // on the agent's queue
//
// Reports arrive on the path layer's queue ("nethrel.path") and hold the observer's lock, as
// doUpdateInterface does; stopping the old evaluators there never waits for a report, which may
// itself be waiting for that lock. Destruction waits for a report that is running.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelPath.h"

class DataConnectionAgentInterfaceAvailabilityObserver;

class DataConnectionAgentInterfaceObserver {
 public:
  DataConnectionAgentInterfaceObserver(DataConnectionAgentInterfaceAvailabilityObserver* availabilityObserver,
                                       std::string domain, std::string agentType,
                                       const nethrel::AgentClass* agentClass, std::string logName, std::string uuid);
  ~DataConnectionAgentInterfaceObserver();
  DataConnectionAgentInterfaceObserver(const DataConnectionAgentInterfaceObserver&) = delete;
  DataConnectionAgentInterfaceObserver& operator=(const DataConnectionAgentInterfaceObserver&) = delete;

  std::string getName() const { return fLogName; }
  void doUpdateInterface(const std::string& name);
  // The evaluators' callback: a non-null context is the interface path's, null the agent path's.
  void observeValueForKeyPath(const std::string& keyPath, const nethrel::PathEvaluator& object, void* context);

  // The interfaces asked for, oldest first.
  std::vector<std::string> updatedInterfaces() const;
  bool pathAvailable() const;
  bool agentAvailable() const;
  const std::string& domain() const { return fDomain; }
  const std::string& agentType() const { return fAgentType; }
  const std::string& uuid() const { return fUuid; }

 private:
  // Under fLock.
  void stopObservingLocked();

  std::shared_ptr<nethrel::PathEvaluator> fPathEvaluator;
  std::shared_ptr<nethrel::PathEvaluator> fAgentEvaluator;
  DataConnectionAgentInterfaceAvailabilityObserver* fAvailabilityObserver;  // outlives this
  std::string fDomain;
  std::string fAgentType;
  const nethrel::AgentClass* fAgentClass;
  bool fPathAvailable = false;
  bool fAgentAvailable = false;
  std::string fLogName;
  std::string fUuid;

  mutable std::mutex fLock;
  nethrel::PathEvaluator::ObservationId fPathObservation = 0;
  nethrel::PathEvaluator::ObservationId fAgentObservation = 0;
  // The interface path's context: the name it watches, kept while a report may carry it.
  std::shared_ptr<std::string> fPathContext;
  std::vector<std::string> fInterfaces;
};
