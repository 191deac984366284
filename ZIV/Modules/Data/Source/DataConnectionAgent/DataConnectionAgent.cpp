/*
 * Keeps one network agent per data connection in step with the platform: registered when needed,
 * attached to the right interface, and, for the Internet connection, named in a policy while
 * inactive. State changes enter through updateAgentState, which registers, moves, republishes or
 * unregisters the agent and then adjusts the policy. Start requests travel the other way and are
 * handed to the data service. A failed platform call leads to handleFailure, which rebuilds agent
 * and registration once and then gives up. fAgentLock covers the agent and registration pointers
 * being replaced and the copy taken by agent(); other members are read and written without it.
 */
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgent.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceObserver.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionNetworkAgent.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;
constexpr const char* kPolicySessionName = "HalvessaServices";

const char* tf(bool b) { return b ? "true" : "false"; }

// Set before the first dump: at most one per process.
std::atomic<bool> gSocketsDumped{false};

// Failures end in the log only, since this is a diagnostic step and the recovery that follows must
// go on without it.
void dumpOpenSockets(const std::string& logName, uint8_t kind, int32_t processId) {
  hvu::StaticLogger cmd = makeNamedLogger("cmd");
  WdHelperRef helper = WdRootHelperCreate();
  if (!helper) {
    HVU_LOG(cmd, kLevel, "%s: Failed to create helper", logName.c_str());
    return;
  }
  WdHelperResult result = WdRootHelperExecuteCommand(helper.get(), kind, processId);
  if (result.code != 0) HVU_LOG(cmd, kLevel, "%s: Failed to execute cmd. error: %d", logName.c_str(), result.code);
}

std::unique_ptr<DataConnectionAgentInterface> makeAgent(DataConnectionType type, const std::string& logName,
                                                        dispatch::QueueRef queue) {
  return std::make_unique<DataConnectionAgent>(type, logName, std::move(queue));
}

// The packet-data platform's agents replace the stand-in wherever this library is linked.
const bool kBound = [] {
  DataConnectionAgentInterface::bindMaker(&makeAgent);
  return true;
}();

}  // namespace

// method must be a string literal, because it is joined to ":" at compile time. The macro reads
// fLogName, so it works only inside members.
#define AGENT_LOG(method, ...) HVU_LOG(makeLogger(fLogName + ":" method), kLevel, __VA_ARGS__)

DataConnectionAgent::DataConnectionAgent(DataConnectionType type, std::string logName, dispatch::QueueRef queue)
    : fLogName(std::move(logName)),
      fConnectionType(type),
      fQueue(std::move(queue)),
      fSelf(std::make_shared<DataConnectionAgent*>(this)) {
  initAgent();
  // Without an agent this asks for the inactive policy, but setPolicy returns at once in that
  // case.
  setPolicy(!(fAgent && fAgent->isActive()));
  // Has an effect only if initAgent registered the agent, which it does for persistent ones.
  // Passing true means a failure here is recorded without starting a rebuild from the constructor.
  updateAgent(true);
}

// The shared cell is nulled first, so a queued availability block that runs later finds no object
// to call.
DataConnectionAgent::~DataConnectionAgent() {
  *fSelf = nullptr;
  fPolicySession.reset();
  fPolicyApplied = false;
  releaseAgent();
  fInterfaceObserver.reset();
}

// Returns a counted copy taken under the lock, so the caller's agent stays alive even if
// releaseAgent swaps the member out meanwhile.
std::shared_ptr<DataConnectionNetworkAgent> DataConnectionAgent::agent() const {
  std::lock_guard<std::mutex> held(fAgentLock);
  return fAgent;
}

std::string DataConnectionAgent::uuidText() const { return fAgent ? fAgent->agentUUIDString() : "Invalid"; }

// Runs from the constructor with no flags to restore, and from recoverAgent with those of the
// previous agent. If no agent can be made, fAgent stays null, which the callers check for.
void DataConnectionAgent::initAgent(const PersistentFlags* restore) {
  if (fConnectionType == kDataConnectionTotal) ZIV_ASSERT_MSG("DataConnectionAgent", false, "Wrong Connection type");
  MadeNetworkAgent made = makeDataConnectionNetworkAgent(fConnectionType);
  if (made.agent) {
    // Each build gets a new UUID, so anything that names the old one, such as the policy, has to
    // be made again after a rebuild.
    made.agent->setAgentUUID(nethrel::makeRandomUuid());
    made.agent->setDataAgent(this);
    // Internet starts with these three flags false, every other type with them true.
    const bool notInternet = fConnectionType != kDataConnectionInternet;
    made.agent->setNetworkProvider(notInternet);
    made.agent->setUserActivated(notInternet);
    made.agent->setSpecificUseOnly(notInternet);
    made.agent->setVoluntary(true);
    // A rebuilt persistent agent keeps what the platform knew of its availability, before its
    // registration publishes it.
    if (restore && made.agent->isPersistent()) {
      made.agent->setNetworkProvider(restore->networkProvider);
      made.agent->setUserActivated(restore->userActivated);
    }
    auto registration = std::make_unique<nethrel::AgentRegistration>(*made.agentClass);
    std::lock_guard<std::mutex> held(fAgentLock);
    fRegistration = std::move(registration);
    fAgent = made.agent;
  }
  // Created once. A rebuild through recoverAgent finds the observer in place and keeps it.
  if (!fInterfaceObserver && fAgent) {
    const nethrel::AgentClass& agentClass = fAgent->agentClass();
    fInterfaceObserver = std::make_unique<DataConnectionAgentInterfaceObserver>(
        this, agentClass.domain(), agentClass.type(), &agentClass, fLogName, fAgent->agentUUIDString());
  }
  // Only persistent agents are registered from the start. The others wait until updateAgentState
  // sees them active or available.
  if (!fAgent || !fAgent->isPersistent()) return;
  if (!fRegistration->registerNetworkAgent(fAgent)) {
    AGENT_LOG("initAgent", "Failed to register NqAgent %s", uuidText().c_str());
    return;
  }
  AGENT_LOG("initAgent", "Registered NqAgent %s", uuidText().c_str());
  // Empty during construction. In a recovery it still holds the last name, so the new agent is
  // attached to the same interface.
  if (fInterface.empty()) return;
  AGENT_LOG("initAgent", "Adding NqAgent %s to interface [%s]", uuidText().c_str(), fInterface.c_str());
  // A failure here is only logged. Calling handleFailure would enter recovery again from inside
  // recovery.
  if (!fRegistration->addNetworkAgentToInterfaceNamed(fInterface))
    AGENT_LOG("initAgent", "Failed to add NqAgent %s to network Interface [%s] on initAGent", uuidText().c_str(),
              fInterface.c_str());
}

// Moves both pointers out under the lock, so agent() returns null from then on, and tears them
// down afterwards.
void DataConnectionAgent::releaseAgent() {
  std::unique_ptr<nethrel::AgentRegistration> registration;
  std::shared_ptr<DataConnectionNetworkAgent> agent;
  {
    std::lock_guard<std::mutex> held(fAgentLock);
    registration = std::move(fRegistration);
    agent = std::move(fAgent);
  }
  // Outside the lock: the registration's end waits for a start being delivered, which reads the
  // agent under that lock.
  registration.reset();
  if (agent) agent->setDataAgent(nullptr);  // no start reaches it any more; a stray one finds no owner
}

// True only when both registration and agent exist; otherwise logs which one is missing, checking
// the registration first.
bool DataConnectionAgent::hasAgent(const char* method) const {
  const char* missing = !fRegistration ? " !fRegistration\n" : !fAgent ? "  !fAgent\n" : nullptr;
  if (missing) HVU_LOG(makeLogger(fLogName + ":" + method), kLevel, "NqAgent %s%s", uuidText().c_str(), missing);
  return !missing;
}

// An empty interface name counts as success, as there is nothing to attach to. On false,
// handleFailure has already run and may have replaced the agent, so callers must return without
// further work on it.
bool DataConnectionAgent::addToInterface(bool noRecovery) {
  if (fInterface.empty()) return true;
  AGENT_LOG("updateAgentState", "Adding NqAgent %s to interface [%s]", uuidText().c_str(), fInterface.c_str());
  if (fRegistration->addNetworkAgentToInterfaceNamed(fInterface)) return true;
  AGENT_LOG("updateAgentState", "Failed to add NqAgent %s to network Interface [%s]", uuidText().c_str(),
            fInterface.c_str());
  handleFailure(noRecovery);
  return false;
}

// Entry for ordinary changes, where one recovery is allowed. Recovery itself calls the other
// overload with noRecovery set.
void DataConnectionAgent::updateAgentState(bool active, bool available, const std::string& interfaceName) {
  updateAgentState(active, available, interfaceName, false);
}

// The agent is wanted while it is active or available. For a non-persistent agent, (false, true,
// "if0") registers it and attaches it to if0; (true, true, "if0") then marks it active and
// publishes that if the interface is up; (false, false, "if0") unregisters it. Any handleFailure
// call on the way may replace fAgent or leave it null, hence the early returns and the later null
// checks.
void DataConnectionAgent::updateAgentState(bool active, bool available, const std::string& interfaceName,
                                           bool noRecovery) {
  if (!hasAgent("updateAgentState")) return;
  bool changed = false;
  if (active != fAgent->isActive()) {
    const bool old = fAgent->isActive();
    fAgent->setActive(active);
    // Going active while the interface is not yet available is not published here;
    // handleInterfaceAvailabilityChanged does it once the interface comes up. Going inactive does
    // not wait for the interface.
    const bool willUpdate = !(active && !fIsInterfaceAvailable);
    AGENT_LOG("updateAgentState", "NqAgent %s AgentActive %s->%s fIsInterfaceAvailable: %s willUpdate: %s\n",
              uuidText().c_str(), tf(old), tf(active), tf(fIsInterfaceAvailable), tf(willUpdate));
    changed = willUpdate;
  }
  if (available != fAvailable) {
    AGENT_LOG("updateAgentState", "NqAgent %s fAvailable %s->%s\n", uuidText().c_str(), tf(fAvailable),
              tf(available));
    fAvailable = available;
  }
  const bool persistent = fAgent->isPersistent();
  if (!fAvailable && !fAgent->isActive()) {
    if (!fRegistration->isRegistered()) {
      setPolicy(!fAgent->isActive());
      return;
    }
    // Non-persistent agents are withdrawn from the platform altogether. Persistent ones stay
    // registered and only drop their provider and user-activated flags.
    if (!persistent) {
      AGENT_LOG("updateAgentState", "Unregistering NqAgent %s", uuidText().c_str());
      if (!fRegistration->unregisterNetworkAgent()) {
        AGENT_LOG("updateAgentState", "Failed to unregister NqAgent %s", uuidText().c_str());
        handleFailure(noRecovery);
      }
      // Recovery after a failed unregister may have left no agent.
      if (fAgent) setPolicy(!fAgent->isActive());
      return;
    }
    changed = updatePersistentAgentAvailability(false);
  } else {
    // The call stands on the left of || so that it runs even when changed is already true; the
    // other way round, the flags would not be updated.
    if (persistent) changed = updatePersistentAgentAvailability(true) || changed;
    if (!fRegistration->isRegistered()) {
      // Must come before registration is followed by addToInterface, which attaches to whatever
      // fInterface holds.
      setIntefaceName(interfaceName);
      AGENT_LOG("updateAgentState", "Registering NqAgent %s, interface [%s]", uuidText().c_str(), fInterface.c_str());
      if (!fRegistration->registerNetworkAgent(fAgent)) {
        AGENT_LOG("updateAgentState", "Failed to register NqAgent %s", uuidText().c_str());
        handleFailure(noRecovery);
        return;
      }
      if (!addToInterface(noRecovery)) return;
      // A fresh registration published the state itself.
      setPolicy(!fAgent->isActive());
      return;
    }
    // Moving takes three steps in order: detach from the old name, store the new one, attach to
    // it. Storing first would lose the name needed for detaching.
    if (interfaceName != fInterface) {
      AGENT_LOG("updateAgentState", "NqAgent %s has to be registered; Already registered but interface changed [%s]->[%s]",
                uuidText().c_str(), fInterface.c_str(), interfaceName.c_str());
      if (!fInterface.empty()) {
        AGENT_LOG("updateAgentState", "Removing NqAgent %s from old interface [%s]", uuidText().c_str(),
                  fInterface.c_str());
        if (!fRegistration->removeNetworkAgentFromInterfaceNamed(fInterface)) {
          AGENT_LOG("updateAgentState", "Failed to remove NqAgent %s from network Interface [%s]", uuidText().c_str(),
                    fInterface.c_str());
          handleFailure(noRecovery);
          return;
        }
      }
      setIntefaceName(interfaceName);
      if (!addToInterface(noRecovery)) return;
    }
  }
  if (changed) updateAgent(noRecovery);
  if (fAgent) setPolicy(!fAgent->isActive());
}

// Sets both flags to the same value and returns whether either changed, so that the caller
// publishes only real changes. From false/false, a call with true gives true/true and returns
// true; repeating it returns false.
bool DataConnectionAgent::updatePersistentAgentAvailability(bool available) {
  const bool oldProvider = fAgent->isNetworkProvider();
  const bool oldUser = fAgent->isUserActivated();
  fAgent->setNetworkProvider(available);
  fAgent->setUserActivated(fAgent->isNetworkProvider());
  if (oldProvider == fAgent->isNetworkProvider() && oldUser == fAgent->isUserActivated()) return false;
  AGENT_LOG("updatePersistentAgentAvailability", "NqAgent %s networkProvider %s->%s userActivated %s->%s",
            uuidText().c_str(), tf(oldProvider), tf(fAgent->isNetworkProvider()), tf(oldUser),
            tf(fAgent->isUserActivated()));
  return true;
}

// A new interface counts as unavailable until reported otherwise. The reset comes before the
// observer is told, so it cannot overwrite a report made during that call.
void DataConnectionAgent::setIntefaceName(const std::string& name) {
  if (name == fInterface) return;
  AGENT_LOG("setIntefaceName", "NqAgent %s: interface changed %s\n", uuidText().c_str(), name.c_str());
  fIsInterfaceAvailable = false;
  fInterface = name;
  if (fInterfaceObserver) fInterfaceObserver->doUpdateInterface(fInterface);
}

// Publishes the agent's current flags to the platform. With noRecovery false, a failure rebuilds
// the agent, so callers must check fAgent again afterwards.
void DataConnectionAgent::updateAgent(bool noRecovery) {
  // An agent that is not registered has nothing to publish: its registration will publish it.
  if (!fRegistration || !fRegistration->isRegistered()) return;
  AGENT_LOG("updateAgent", "Updating NqAgent %s", uuidText().c_str());
  if (fAgent && fRegistration->updateNetworkAgent(*fAgent)) return;
  AGENT_LOG("updateAgent", "Failed to update NqAgent %s", uuidText().c_str());
  handleFailure(noRecovery);
}

// Stores and logs the value without publishing anything; handleInterfaceAvailabilityChanged adds
// the publishing.
void DataConnectionAgent::setInterfaceAvailability(bool available) {
  if (available == fIsInterfaceAvailable) return;
  fIsInterfaceAvailable = available;
  AGENT_LOG("setInterfaceAvailability", "NqAgent %s: interface available %d\n", uuidText().c_str(),
            available ? 1 : 0);
}

void DataConnectionAgent::handleInterfaceAvailabilityChanged(bool available) {
  // The block holds only a weak reference to the cell with the raw pointer, so it does not extend
  // this object's life. Destruction must therefore not overlap a running block.
  std::weak_ptr<DataConnectionAgent*> self = fSelf;
  fQueue->async([self, available] {
    auto held = self.lock();
    DataConnectionAgent* agent = held ? *held : nullptr;
    // Compared on the queue, not when posted, because an earlier block may already have stored the
    // same value.
    if (!agent || available == agent->fIsInterfaceAvailable) return;
    agent->setInterfaceAvailability(available);
    // Publishes the activation that updateAgentState held back while the interface was
    // unavailable.
    if (agent->fIsInterfaceAvailable && agent->fAgent && agent->fAgent->isActive()) agent->updateAgent(false);
  });
}

// Reports a failed start by publishing the agent again while it is still inactive. An active or
// unregistered agent has no failure to report, so both cases return early.
void DataConnectionAgent::handleStartFailure() {
  if (!hasAgent("handleStartFailure")) return;
  if (fAgent->isActive()) {
    AGENT_LOG("handleStartFailure", "NqAgent %s, we don't post failures in active state", uuidText().c_str());
    return;
  }
  if (!fRegistration->isRegistered()) {
    AGENT_LOG("handleStartFailure", "NqAgent %s is not registered already, don't post failure", uuidText().c_str());
    return;
  }
  AGENT_LOG("handleStartFailure", "Updating NqAgent %s to notify failure to start", uuidText().c_str());
  if (fRegistration->updateNetworkAgent(*fAgent)) return;
  AGENT_LOG("handleStartFailure", "Failed to update NqAgent %s", uuidText().c_str());
  handleFailure(false);
}

// noRecovery marks a failure that must not start a rebuild. A first failure runs recoverAgent,
// whose updateAgentState call passes true, so a second failure ends here instead of looping.
// fFailure is not reset by a successful recovery.
void DataConnectionAgent::handleFailure(bool noRecovery) {
  fFailure = true;
  if (noRecovery) {
    AGENT_LOG("handleFailure", "NqAgent %s, Failed to recover, just giving up", uuidText().c_str());
    return;
  }
  // The radio module is tested first, so its absence does not use up the single dump. The atomic
  // exchange lets just one caller through when several agents fail together.
  if (getRadioModule() && !gSocketsDumped.exchange(true)) {
    AGENT_LOG("handleFailure", "NqAgent %s failure. Dumping open sockets", uuidText().c_str());
    if (_IsInternalBuild()) {
      const int32_t pid = static_cast<int32_t>(::getpid());
      dumpOpenSockets(fLogName, 0, pid);
      dumpOpenSockets(fLogName, 1, pid);
    }
  }
  AGENT_LOG("handleFailure", "NqAgent %s, Failure detected, trying to recover", uuidText().c_str());
  recoverAgent();
}

void DataConnectionAgent::recoverAgent() {
  PersistentFlags kept;
  // Read before releaseAgent, which clears fAgent.
  if (fAgent) kept = {fAgent->isNetworkProvider(), fAgent->isUserActivated()};
  releaseAgent();
  // The session's policy names the old agent's UUID, so it is dropped and setPolicy builds a new
  // one for the new agent.
  fPolicySession.reset();
  fPolicyApplied = false;
  initAgent(&kept);
  if (!fAgent) return;
  setPolicy(!fAgent->isActive());
  // initAgent registers only persistent agents; this pass registers the others again if they are
  // still available. Since the name passed is fInterface itself, setIntefaceName sees no change
  // and keeps the known availability.
  updateAgentState(fAgent->isActive(), fAvailable, fInterface, true);
}

// Applies to the Internet connection only. While inactive, a policy points at the agent; once
// active, it is removed. fPolicyApplied tells whether that policy is in place: a first inactive
// call creates the session and applies it, a second returns early, an active call clears it, and
// the next inactive call adds it again in the same session.
void DataConnectionAgent::setPolicy(bool inactive) {
  if (!fAgent || fAgent->connectionType() != kDataConnectionInternet) return;
  if (!inactive) {
    if (!fPolicySession) {
      AGENT_LOG("setPolicy",
                "ERROR: WE SHOULD NEVER COME TO THIS PLACE: Creating empty policy for unscoped Internet for first "
                "time NqAgent %s",
                uuidText().c_str());
      fPolicySession = std::make_unique<nethrel::PolicySession>(kPolicySessionName);
      fPolicySession->apply();
    } else if (fPolicyApplied) {
      AGENT_LOG("setPolicy", "Clearing policy for NqAgent %s", uuidText().c_str());
      fPolicySession->removeAllPolicies();
      fPolicySession->apply();
    }
    fPolicyApplied = false;
    return;
  }
  if (!fPolicySession) {
    AGENT_LOG("setPolicy", "Creating policy for unscoped Internet for first time NqAgent %s", uuidText().c_str());
    fPolicySession = std::make_unique<nethrel::PolicySession>(kPolicySessionName);
    fPolicyApplied = false;
  } else if (fPolicyApplied) {
    return;
  }
  AGENT_LOG("setPolicy", "Creating policy for NqAgent %s", uuidText().c_str());
  // Cleared first so that the session holds exactly one policy after the apply.
  fPolicySession->removeAllPolicies();
  fPolicySession->addPolicy({0, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", fAgent->agentUUIDString()}}});
  fPolicySession->apply();
  fPolicyApplied = true;
}

// Returns true once the request has been handed to the data service, not when the connection is
// up. It works on its own copy of the agent, because a rebuild may replace the member while a
// start is being delivered.
bool DataConnectionAgent::startDataAgentWithOptions(const nethrel::StartOptions& options) {
  std::shared_ptr<DataConnectionNetworkAgent> agent = this->agent();
  if (!agent) return false;
  AGENT_LOG("startDataAgentWithOptions", "NqAgent %s is being asked to come up %s", agent->agentUUIDString().c_str(),
            options.description().c_str());
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) return false;
  const int32_t type = agent->connectionType();
  // One bit per connection type: type 3 gives 1u << 3 = 8. Outside 0 to 31 the shift would be
  // undefined, so the mask is 0.
  const uint32_t mask = type >= 0 && type < 32 ? 1u << type : 0u;
  data->setConnectionActive(mask, true, kDataProtocolFamilyAny, "NqNetworkAgent");
  return true;
}

// Works without an agent too: its flags then read false, the UUID reads "Invalid" and the
// description is left out.
std::string DataConnectionAgent::dumpState() const {
  const bool hasAgent = fAgent != nullptr;
  // Large enough for a 64-bit address: "0x", up to 16 digits and the terminator make 19 bytes.
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(fAgent.get())));
  std::string out;
  out += std::string("isAgentActive()=") + tf(hasAgent && fAgent->isActive());
  out += std::string(", fAvailable=") + tf(fAvailable);
  out += std::string(", persistentAgent=") + tf(hasAgent && fAgent->isPersistent());
  out += std::string(", fAgent=") + address;
  out += std::string(", networkProvider=") + tf(hasAgent && fAgent->isNetworkProvider());
  out += std::string(", userActivated=") + tf(hasAgent && fAgent->isUserActivated());
  out += std::string(", fFailure=") + tf(fFailure);
  out += ", fInterface=" + fInterface;
  out += ", uuid=" + uuidText();
  if (hasAgent) out += ", description=" + fAgent->agentDescription();
  return out;
}
