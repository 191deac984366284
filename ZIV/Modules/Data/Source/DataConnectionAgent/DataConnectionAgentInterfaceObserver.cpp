/*
 * Reports to a network agent's owner whether an interface is usable for that agent, by combining
 * two path evaluators into one yes or no. doUpdateInterface replaces both evaluators for a new
 * interface name; their reports come to observeValueForKeyPath, which refreshes the flag of the
 * evaluator that fired and passes on the conjunction of both flags. One lock guards the
 * evaluators, the flags and the list of names, so a swap and a report never interleave. Nothing is
 * watched until the first doUpdateInterface.
 */
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceObserver.h"

#include <utility>

#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceAvailabilityObserver.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;
constexpr const char* kUpdateMethod = "-[DataConnectionAgentInterfaceObserver doUpdateInterface:]";
constexpr const char* kObserveMethod =
    "-[DataConnectionAgentInterfaceObserver observeValueForKeyPath:ofObject:change:context:]";

}  // namespace

#define OBSERVER_LOG(method, ...) HVU_LOG(makeLogger(getName() + ":" + (method)), kLevel, __VA_ARGS__)

DataConnectionAgentInterfaceObserver::DataConnectionAgentInterfaceObserver(
    DataConnectionAgentInterfaceAvailabilityObserver* availabilityObserver, std::string domain, std::string agentType,
    const nethrel::AgentClass* agentClass, std::string logName, std::string uuid)
    : fAvailabilityObserver(availabilityObserver),
      fDomain(std::move(domain)),
      fAgentType(std::move(agentType)),
      fAgentClass(agentClass),
      fLogName(std::move(logName)),
      fUuid(std::move(uuid)) {}

// The observations are removed before the wait, so it only has to outlast reports already under
// way. One that was blocked on the lock then finds both evaluators null and leaves the flags as
// they are.
DataConnectionAgentInterfaceObserver::~DataConnectionAgentInterfaceObserver() {
  {
    std::lock_guard<std::mutex> held(fLock);
    stopObservingLocked();
  }
  // Outside the lock: a report that is running takes it.
  nethrel::waitForDeliveries();
}

// The null checks let this run before the first interface is set. Each observation is removed
// through the evaluator that issued its id, so the evaluators are released only afterwards.
void DataConnectionAgentInterfaceObserver::stopObservingLocked() {
  if (fPathEvaluator) fPathEvaluator->removeObserver(fPathObservation);
  if (fAgentEvaluator) fAgentEvaluator->removeObserver(fAgentObservation);
  fPathEvaluator.reset();
  fAgentEvaluator.reset();
  fPathObservation = fAgentObservation = 0;
}

void DataConnectionAgentInterfaceObserver::doUpdateInterface(const std::string& name) {
  std::lock_guard<std::mutex> held(fLock);
  fInterfaces.push_back(name);
  // Both flags fall before the new evaluators exist, so a result for the former interface is never
  // combined with one for the new interface.
  fPathAvailable = false;
  fAgentAvailable = false;
  stopObservingLocked();

  nethrel::PathParameters parameters;
  parameters.requiredInterface = name;
  OBSERVER_LOG(kUpdateMethod, "NqAgent %s DataConnectionAgentInterfaceObserver path domain = %s, type = %s: updating interface to %s",
               fUuid.c_str(), fDomain.c_str(), fAgentType.c_str(), name.c_str());
  fPathEvaluator = nethrel::PathEvaluator::create(parameters);
  // The context pointer tells the two observations apart, since they share the key path and the
  // callback. The lambda holds its own reference to the name, so the raw pointer given to
  // addObserver stays valid for as long as the callback does, even after a later call replaces
  // fPathContext.
  fPathContext = std::make_shared<std::string>(name);
  auto observe = [this, context = fPathContext](const nethrel::PathEvaluator& e, const nethrel::Path&, void* c) {
    observeValueForKeyPath("path", e, c);
  };
  fPathObservation = fPathEvaluator->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial,
                                                 fPathContext.get(), observe);

  nethrel::PathParameters agentParameters;
  agentParameters.requiredInterface = name;
  // With either one empty the second evaluator still runs, requiring just the interface. With an
  // empty type fAgentAvailable is never raised, so the combined answer stays false.
  if (!fDomain.empty() && !fAgentType.empty()) {
    OBSERVER_LOG(kUpdateMethod,
                 "NqAgent %s DataConnectionAgentInterfaceObserver agent domain = %s, type = %s: updating interface to %s",
                 fUuid.c_str(), fDomain.c_str(), fAgentType.c_str(), name.c_str());
    agentParameters.requiredAgent = nethrel::AgentRequirement{fDomain, fAgentType};
  } else {
    OBSERVER_LOG(kUpdateMethod, "NqAgent %s DataConnectionAgentInterfaceObserver domain or type empty", fUuid.c_str());
  }
  fAgentEvaluator = nethrel::PathEvaluator::create(agentParameters);
  fAgentObservation = fAgentEvaluator->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial,
                                                   nullptr, observe);
}

// The path is read from the current evaluator, not from the one passed in, so a late report of a
// replaced evaluator yields the new interface's state. Example after an update: the interface path
// is satisfied first, and true && false reports false; then the agent path uses the class, and
// true && true reports true.
void DataConnectionAgentInterfaceObserver::observeValueForKeyPath(const std::string&, const nethrel::PathEvaluator&,
                                                                  void* context) {
  std::lock_guard<std::mutex> held(fLock);
  if (context) {
    if (fPathEvaluator) {
      const nethrel::Path path = fPathEvaluator->path();
      fPathAvailable = path.status == nethrel::PathStatus::kSatisfied;
      OBSERVER_LOG(kObserveMethod,
                   "NqAgent %s Observe: DataConnectionAgentInterfaceObserver agent domain = %s, type = %s: check agent "
                   "= %d, check satisfied path = %d, status = %d",
                   fUuid.c_str(), fDomain.c_str(), fAgentType.c_str(), fAgentAvailable ? 1 : 0,
                   fPathAvailable ? 1 : 0, static_cast<int>(path.status));
    }
  } else if (fAgentEvaluator) {
    if (!fAgentType.empty()) {
      fAgentAvailable = fAgentClass && fAgentEvaluator->path().usesAgentClass(*fAgentClass);
      OBSERVER_LOG(kObserveMethod,
                   "NqAgent %s Observe: DataConnectionAgentInterfaceObserver agent domain = %s, type = %s: check agent "
                   "= %d, check satisfied path = %d",
                   fUuid.c_str(), fDomain.c_str(), fAgentType.c_str(), fAgentAvailable ? 1 : 0,
                   fPathAvailable ? 1 : 0);
    } else {
      OBSERVER_LOG(kObserveMethod, "NqAgent %s Observe: DataConnectionAgentInterfaceObserver agentType is empty",
                   fUuid.c_str());
    }
  }
  // The agent only posts onto its queue: safe under the lock.
  if (fAvailabilityObserver) fAvailabilityObserver->handleInterfaceAvailabilityChanged(fPathAvailable && fAgentAvailable);
}

std::vector<std::string> DataConnectionAgentInterfaceObserver::updatedInterfaces() const {
  std::lock_guard<std::mutex> held(fLock);
  return fInterfaces;
}

bool DataConnectionAgentInterfaceObserver::pathAvailable() const {
  std::lock_guard<std::mutex> held(fLock);
  return fPathAvailable;
}

bool DataConnectionAgentInterfaceObserver::agentAvailable() const {
  std::lock_guard<std::mutex> held(fLock);
  return fAgentAvailable;
}
