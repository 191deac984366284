#pragma once
// The network extension framework's agents and policies, as this system provides them: an
// in-process registry. A connection publishes an agent (its flags, interfaces and agent data);
// a policy session routes traffic to an agent; a start request reaches the agent through the
// registry, on the framework's queue "nethrel.agents".
//
//   static const nethrel::AgentClass kClass("Cellular", "Internet");
//   auto agent = std::make_shared<MyAgent>();            // a nethrel::NetworkAgent
//   nethrel::AgentRegistration registration(kClass);
//   if (!registration.registerNetworkAgent(agent)) ...    // every operation may be refused
//   registration.addNetworkAgentToInterfaceNamed("pdp_ip0");
//   agent->setNetworkProvider(true);
//   registration.updateNetworkAgent(*agent);              // publishes the flags
//
//   nethrel::PolicySession session("HalvessaServices");
//   session.removeAllPolicies();
//   session.addPolicy({0, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", agent->agentUUIDString()}}});
//   session.apply();
//
// Tests read the registry's record of every call (`testing::calls`) and make it refuse the next
// operation of a kind (`testing::refuseNext`).

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Vemo/VemoConnection.h"

namespace nethrel {

class NetworkAgent;

using Uuid = std::array<uint8_t, 16>;
// A fresh random UUID (version 4).
Uuid makeRandomUuid();
// "8-4-4-4-12" upper-case hex.
std::string uuidString(const Uuid& uuid);

// The key of the requesting process's identifier in a start's options.
inline constexpr const char* kStartOptionPID = "NqNetworkAgentStartOptionPID";

// What comes with a request to start an agent.
struct StartOptions {
  // The requesting process, as the message layer saw it: for log lines only (a pid may be reused).
  int64_t pid = -1;
  // The requesting peer, only when the kernel vouches that the message came from the process that
  // made the connection; the null object otherwise (and for starts made in this process).
  vemo::connection requester;

  // True when the vouched-for requester holds `entitlement` with a value that is not logically
  // false; false without a requester.
  bool requesterHolds(std::string_view entitlement) const;
  // {"NqNetworkAgentStartOptionPID" = <pid>}, for log lines.
  std::string description() const;
};

// A class of agents: its domain and type, and how to make one from its agent data.
class AgentClass {
 public:
  using Maker = std::shared_ptr<NetworkAgent> (*)(const std::vector<uint8_t>& data);
  AgentClass(std::string domain, std::string type, Maker fromData = nullptr)
      : fDomain(std::move(domain)), fType(std::move(type)), fFromData(fromData) {}
  const std::string& domain() const { return fDomain; }
  const std::string& type() const { return fType; }
  // Null when the class has no maker or the data does not fit.
  std::shared_ptr<NetworkAgent> agentFromData(const std::vector<uint8_t>& data) const {
    return fFromData ? fFromData(data) : nullptr;
  }

 private:
  std::string fDomain;
  std::string fType;
  Maker fFromData;
};

// One agent. The flags may be set on any thread; the registry sees them when they are published
// (register, update). Starts arrive on the framework's queue.
class NetworkAgent {
 public:
  NetworkAgent() : fUuid(makeRandomUuid()) {}
  virtual ~NetworkAgent() = default;
  NetworkAgent(const NetworkAgent&) = delete;
  NetworkAgent& operator=(const NetworkAgent&) = delete;

  virtual const AgentClass& agentClass() const = 0;
  virtual std::string agentDescription() const = 0;
  virtual std::vector<uint8_t> copyAgentData() const { return {}; }
  virtual bool isPersistent() const { return false; }
  virtual bool allowStartAgentForOptions(const StartOptions&) { return true; }
  virtual bool startAgentWithOptions(const StartOptions&) { return false; }

  bool isActive() const { return fActive; }
  void setActive(bool v) { fActive = v; }
  bool isKernelActivated() const { return fKernelActivated; }
  void setKernelActivated(bool v) { fKernelActivated = v; }
  bool isUserActivated() const { return fUserActivated; }
  void setUserActivated(bool v) { fUserActivated = v; }
  bool isVoluntary() const { return fVoluntary; }
  void setVoluntary(bool v) { fVoluntary = v; }
  bool isNetworkProvider() const { return fNetworkProvider; }
  void setNetworkProvider(bool v) { fNetworkProvider = v; }
  bool isSpecificUseOnly() const { return fSpecificUseOnly; }
  void setSpecificUseOnly(bool v) { fSpecificUseOnly = v; }

  Uuid agentUUID() const;
  std::string agentUUIDString() const { return uuidString(agentUUID()); }
  void setAgentUUID(const Uuid& uuid);

 private:
  std::atomic<bool> fActive{false};
  std::atomic<bool> fKernelActivated{false};
  std::atomic<bool> fUserActivated{false};
  std::atomic<bool> fVoluntary{false};
  std::atomic<bool> fNetworkProvider{false};
  std::atomic<bool> fSpecificUseOnly{false};
  mutable std::mutex fUuidLock;
  Uuid fUuid;
};

// The registration of one agent of a class. Every operation answers whether the framework took
// it. Destruction unregisters, and waits for a start the registry is delivering to the agent, so
// what the agent points at may go right after.
class AgentRegistration {
 public:
  explicit AgentRegistration(const AgentClass& agentClass);
  ~AgentRegistration();
  AgentRegistration(const AgentRegistration&) = delete;
  AgentRegistration& operator=(const AgentRegistration&) = delete;

  // Publishes the agent as it is now; false when already registered.
  bool registerNetworkAgent(std::shared_ptr<NetworkAgent> agent);
  bool unregisterNetworkAgent();
  // Publishes the agent's current flags; false when not registered.
  bool updateNetworkAgent(const NetworkAgent& agent);
  bool addNetworkAgentToInterfaceNamed(const std::string& name);
  bool removeNetworkAgentFromInterfaceNamed(const std::string& name);
  bool isRegistered() const;

  struct State;

 private:
  bool registerLocked(std::shared_ptr<NetworkAgent> agent);
  std::shared_ptr<State> fState;
};

// Keys and values of a condition or result dictionary, as text ("ConditionType" or "Result"
// first, then by key; numbers in decimal, booleans "true"/"false").
using PolicyFields = std::vector<std::pair<std::string, std::string>>;

// One routing policy: applied policies of lower order win.
struct Policy {
  uint32_t order = 0;
  std::vector<std::string> conditions;  // empty: all traffic
  std::vector<std::pair<std::string, std::string>> result;
  // The condition dictionaries of a policy added from them, one per entry of `conditions`.
  std::vector<PolicyFields> conditionFields = {};
};

// A named set of policies; what `apply` installs stays until the next `apply` or the session's end.
class PolicySession {
 public:
  explicit PolicySession(std::string name);
  ~PolicySession();
  PolicySession(const PolicySession&) = delete;
  PolicySession& operator=(const PolicySession&) = delete;

  const std::string& name() const { return fName; }
  bool removeAllPolicies();
  bool addPolicy(Policy policy);
  // A policy from a conditions array ([{"ConditionType": "RemoteAddressSubnet", "Address": ...},
  // {"ConditionType": "BoundInterface", "InterfaceName": ...}, {"ConditionType":
  // "LocalAddressSubnet", "Address": ...}]) and a result dictionary ({"Result": "Skip",
  // "SkipOrder": 0} or {"Result": "IPTunnel", "TunnelInterface": ...}). Refused when the array
  // holds something other than dictionaries or the result has no "Result".
  bool addPolicy(uint32_t order, TsArrayRef conditions, TsDictionaryRef result);
  // Installs the staged policies; with a tunnel backend bound (NethrelExtension.h) it installs
  // them too, and its refusal leaves the applied policies as they were.
  bool apply();

  struct State;

 private:
  std::string fName;
  std::shared_ptr<State> fState;
};

// The framework's queue: starts run there.
const dispatch::QueueRef& agentQueue();

// Delivers a start to the registered agent of `type`, or for "" (unscoped traffic) to the agent
// that the applied "UseNetAgent" policy of lowest order names. False when there is none, the agent
// refuses (allowStartAgentForOptions) or its start answers false.
bool startAgent(const std::string& type, const StartOptions& options);

// The classes {domain, type} of the registered agents added to the interface `name`, in
// registration order.
std::vector<std::pair<std::string, std::string>> agentClassesOnInterface(const std::string& name);
// Called after an agent was registered, unregistered, added to or removed from an interface, on
// the thread that made the change and outside the registry's lock; it should only post. One
// handler per process (path evaluation installs it); an empty function removes it.
void setInterfaceChangeHandler(std::function<void()> handler);

// The registry as lines: one per registered agent (type, UUID, last published flags, interfaces,
// agent data) and one per applied policy.
std::vector<std::string> dumpRegistry();

namespace testing {

enum class Operation {
  kRegister,
  kUnregister,
  kUpdate,
  kAddToInterface,
  kRemoveFromInterface,
  kRemoveAllPolicies,
  kAddPolicy,
  kApplyPolicies,
  kStart,
};
const char* operationName(Operation op);

struct Call {
  Operation op;
  std::string subject;  // the agent type, or the policy session's name
  std::string detail;   // the interface, the policy, the start's options
  bool refused = false;
  std::string text() const;  // "<operation> <subject>[ <detail>][ refused]"
};

std::vector<Call> calls();
void clearCalls();
// The next operation of this kind is refused (answers false, changes nothing).
void refuseNext(Operation op);
// Forgets refusals not used yet.
void clearRefusals();

}  // namespace testing

}  // namespace nethrel
