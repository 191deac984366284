/*
 * Keeps one process-wide registry of network agents and policy sessions, and finds the agent that
 * a start request means. Agents enter through an AgentRegistration, which publishes a copy of
 * their properties; sessions stage policies that count only once applied. A start looks the agent
 * up by type or, with an empty type, through the applied policy of lowest order. One lock guards
 * the registry, while backends, the interface handler and the start of an agent run outside it.
 * Where an agent's start lock is needed too, it is taken before the registry's lock.
 */
#include "Platform/Nethrel/NethrelAgents.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>

#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Nethrel/NethrelExtensionBackend.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace nethrel {

Uuid makeRandomUuid() {
  Uuid u{};
  size_t got = 0;
  // getrandom may give fewer bytes than asked, so the loop continues from where it stopped. An
  // error, an interrupted call included, ends it and leaves the filling to the generator below.
  while (got < u.size()) {
    ssize_t n = ::getrandom(u.data() + got, u.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < u.size()) {  // no kernel randomness: still distinct within the process
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> held(lock);
    // Overwrites all 16 bytes, including those the kernel did give.
    for (auto& b : u) b = static_cast<uint8_t>(generator());
  }
  // Marks a random (version 4) UUID: the high half of byte 6 becomes 4, so 0xAB turns into 0x4B,
  // and the top two bits of byte 8 become 10, so 0xFF turns into 0xBF.
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

std::string uuidString(const Uuid& u) {
  // 32 hex digits, 4 dashes and the final null. The digits are upper case, which matters because
  // startAgent compares these texts exactly.
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return out;
}

bool StartOptions::requesterHolds(std::string_view entitlement) const {
  // Without a requester no entitlement is held, whatever the pid says. One that is present but
  // false does not count either.
  if (!requester) return false;
  vemo::object value = requester.copyEntitlement(entitlement);
  return value && !vemo::is_logically_false(value);
}

std::string StartOptions::description() const {
  return std::string("{\"") + kStartOptionPID + "\" = " + std::to_string(pid) + "}";
}

Uuid NetworkAgent::agentUUID() const {
  std::lock_guard<std::mutex> held(fUuidLock);
  return fUuid;
}

void NetworkAgent::setAgentUUID(const Uuid& uuid) {
  std::lock_guard<std::mutex> held(fUuidLock);
  fUuid = uuid;
}

// ---------------------------------------------------------------------------------------------
// The registry.

struct AgentRegistration::State {
  // The State is shared by the registration, the registry's map and a start in progress, so it can
  // outlive the registration object.
  AgentClass agentClass;
  // Held while a start is delivered to the agent; the registration's end takes it too.
  std::mutex startLock;
  // The rest under the registry's lock.
  uint64_t serial = 0;
  std::shared_ptr<NetworkAgent> agent;  // set while registered
  std::vector<std::string> interfaces;
  // Last published.
  std::string uuid;
  std::string description;
  std::vector<uint8_t> data;
  bool active = false, kernelActivated = false, userActivated = false, voluntary = false, networkProvider = false,
       specificUseOnly = false;
  explicit State(const AgentClass& c) : agentClass(c) {}
};

struct PolicySession::State {
  std::string name;
  uint64_t serial = 0;
  // addPolicy and removeAllPolicies touch only this list. `applied` changes only when apply
  // succeeds, and starts and the dump read that one.
  std::vector<Policy> staged;
  std::vector<Policy> applied;
  std::shared_ptr<ExtensionBackend> installedWith;  // the tunnel backend that holds `applied`
};

namespace {

using testing::Call;
using testing::Operation;

struct Registry {
  std::mutex lock;
  // Agents and sessions draw from one rising counter, so walking either map goes from the oldest
  // entry to the newest.
  uint64_t nextSerial = 1;
  std::map<uint64_t, std::shared_ptr<AgentRegistration::State>> agents;  // registered, by registration order
  std::map<uint64_t, std::weak_ptr<PolicySession::State>> sessions;
  std::vector<Call> calls;
  std::deque<Operation> refusals;

  // Under the lock: records the call and answers whether it is refused.
  bool refuse(Operation op, std::string subject, std::string detail) {
    // Each queued refusal is used up by one call of its kind: after refuseNext(kAddPolicy) twice,
    // the next two addPolicy calls are refused and the third goes through.
    auto it = std::find(refusals.begin(), refusals.end(), op);
    bool refused = it != refusals.end();
    if (refused) refusals.erase(it);
    // The record is made before the caller's own checks, so a call that fails those appears here
    // as not refused.
    record(Call{op, std::move(subject), std::move(detail), refused});
    return refused;
  }
  // The record keeps the latest calls only: a long-running daemon publishes without end.
  static constexpr size_t kMaxCalls = 4096;
  void record(Call call) {
    // At 4096 calls the oldest 2048 go in one step, so the vector is not shifted on each new call.
    if (calls.size() >= kMaxCalls) calls.erase(calls.begin(), calls.begin() + kMaxCalls / 2);
    calls.push_back(std::move(call));
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: used from any thread until exit
  return *r;
}

// Copies what the agent says of itself; lookups and dumps read these copies, so a change in the
// agent shows only after updateNetworkAgent. Runs under the registry's lock, so the agent's
// getters must not call the registry.
void publish(AgentRegistration::State& s, const NetworkAgent& agent) {
  s.uuid = agent.agentUUIDString();
  s.description = agent.agentDescription();
  s.data = agent.copyAgentData();
  s.active = agent.isActive();
  s.kernelActivated = agent.isKernelActivated();
  s.userActivated = agent.isUserActivated();
  s.voluntary = agent.isVoluntary();
  s.networkProvider = agent.isNetworkProvider();
  s.specificUseOnly = agent.isSpecificUseOnly();
}

std::string policyText(const Policy& p) {
  std::string text = "order=" + std::to_string(p.order) + " conditions=[";
  for (size_t i = 0; i < p.conditions.size(); ++i) text += (i ? ", " : "") + p.conditions[i];
  text += "] result={";
  for (size_t i = 0; i < p.result.size(); ++i) text += (i ? ", " : "") + p.result[i].first + "=" + p.result[i].second;
  return text + "}";
}

// The first field with the key wins. No value means the key is absent, which differs from an empty
// text.
std::optional<std::string> resultValue(const Policy& p, const std::string& key) {
  for (const auto& [k, v] : p.result)
    if (k == key) return v;
  return std::nullopt;
}

const char* tf(bool b) { return b ? "true" : "false"; }

std::string valueText(TsTypeRef v) {
  switch (TsGetTypeID(v)) {
    case kTsTypeIDString:
      return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
    case kTsTypeIDBoolean:
      return tf(v == kTsBooleanTrue);
    case kTsTypeIDNumber: {
      int64_t n = 0;
      // A number that does not convert to 64 bits falls through to the general description below.
      if (TsNumberGetInt64(static_cast<TsNumberRef>(v), &n)) return std::to_string(n);
      break;
    }
    default:
      break;
  }
  return TsDescription(v);
}

// `first` leads, the other keys follow in order.
PolicyFields dictionaryFields(TsDictionaryRef dict, const std::string& first) {
  PolicyFields fields;
  TsDictionaryApply(dict, [&](TsStringRef key, TsTypeRef value) {
    fields.emplace_back(std::string(TsStringGetView(key)), valueText(value));
  });
  // Sorting makes the text independent of the dictionary's own order. With "Result" as `first`,
  // the keys NetAgentUUID, Result, Alpha come out as Result, Alpha, NetAgentUUID.
  std::sort(fields.begin(), fields.end(), [&](const auto& a, const auto& b) {
    if ((a.first == first) != (b.first == first)) return a.first == first;
    return a.first < b.first;
  });
  return fields;
}

std::string fieldsText(const PolicyFields& fields) {
  std::string text = "{";
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? ", " : "") + fields[i].first + "=" + fields[i].second;
  return text + "}";
}

std::mutex& handlerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::function<void()>& handler() {
  static auto* h = new std::function<void()>;
  return *h;
}

// Outside the registry's lock: the handler may ask the registry.
void interfacesChanged() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> held(handlerLock());
    // Copied so that it runs without the lock and may itself set another handler. A handler
    // replaced at that moment can therefore still be called once more.
    h = handler();
  }
  if (h) h();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> agentClassesOnInterface(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  std::vector<std::pair<std::string, std::string>> out;
  // Answers in registration order with one entry per agent, so two agents of the same class on the
  // interface give two equal pairs.
  for (const auto& [serial, s] : r.agents)
    if (std::find(s->interfaces.begin(), s->interfaces.end(), name) != s->interfaces.end())
      out.emplace_back(s->agentClass.domain(), s->agentClass.type());
  return out;
}

void setInterfaceChangeHandler(std::function<void()> h) {
  std::lock_guard<std::mutex> held(handlerLock());
  handler() = std::move(h);
}

AgentRegistration::AgentRegistration(const AgentClass& agentClass) : fState(std::make_shared<State>(agentClass)) {}

AgentRegistration::~AgentRegistration() {
  bool wasOnInterface = false;
  {
    // Waits for a start in progress, so the agent gets no start through this registration once the
    // destructor has returned. The order, start lock and then registry lock, is the one startAgent
    // uses; reversing it could deadlock. An agent must not destroy its registration from within
    // its own start.
    std::lock_guard<std::mutex> starting(fState->startLock);
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    if (fState->agent) r.agents.erase(fState->serial);
    wasOnInterface = fState->agent && !fState->interfaces.empty();
    fState->agent.reset();
  }
  // Called after both locks are released, and only if the agent was on an interface.
  if (wasOnInterface) interfacesChanged();
}

bool AgentRegistration::registerNetworkAgent(std::shared_ptr<NetworkAgent> agent) {
  if (!registerLocked(std::move(agent))) return false;
  interfacesChanged();
  return true;
}

bool AgentRegistration::registerLocked(std::shared_ptr<NetworkAgent> agent) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  // Asked first so that the attempt is recorded even when there is no agent, in which case its
  // detail is empty.
  if (r.refuse(Operation::kRegister, fState->agentClass.type(), agent ? agent->agentUUIDString() : "")) return false;
  // A registration holds one agent at a time; a second needs an unregister first.
  if (!agent || fState->agent) return false;
  fState->agent = std::move(agent);
  // A new serial on each registration puts an agent that returns behind those already there. Its
  // interfaces start empty and have to be added again.
  fState->serial = r.nextSerial++;
  fState->interfaces.clear();
  publish(*fState, *fState->agent);
  r.agents[fState->serial] = fState;
  return true;
}

bool AgentRegistration::unregisterNetworkAgent() {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    if (r.refuse(Operation::kUnregister, fState->agentClass.type(), "")) return false;
    // Unlike the destructor, this does not wait for a start in progress. That start keeps its own
    // reference to the agent and runs on, and an agent may unregister itself from inside it.
    if (!fState->agent) return false;
    r.agents.erase(fState->serial);
    fState->agent.reset();
    fState->interfaces.clear();
  }
  interfacesChanged();
  return true;
}

bool AgentRegistration::updateNetworkAgent(const NetworkAgent& agent) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  if (r.refuse(Operation::kUpdate, fState->agentClass.type(), "")) return false;
  if (!fState->agent) return false;
  // Only the published copy comes from `agent`. Starts still go to the registered object, even
  // when this is a different one.
  publish(*fState, agent);
  return true;
}

bool AgentRegistration::addNetworkAgentToInterfaceNamed(const std::string& name) {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    if (r.refuse(Operation::kAddToInterface, fState->agentClass.type(), name)) return false;
    if (!fState->agent || name.empty()) return false;
    auto& list = fState->interfaces;
    // Being there already counts as success, but nothing changed, so the handler is not called.
    if (std::find(list.begin(), list.end(), name) != list.end()) return true;
    list.push_back(name);
  }
  interfacesChanged();
  return true;
}

bool AgentRegistration::removeNetworkAgentFromInterfaceNamed(const std::string& name) {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    if (r.refuse(Operation::kRemoveFromInterface, fState->agentClass.type(), name)) return false;
    auto& list = fState->interfaces;
    auto it = std::find(list.begin(), list.end(), name);
    // An unregistered agent and an interface it is not on both fail, again without calling the
    // handler.
    if (!fState->agent || it == list.end()) return false;
    list.erase(it);
  }
  interfacesChanged();
  return true;
}

bool AgentRegistration::isRegistered() const {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  return fState->agent != nullptr;
}

PolicySession::PolicySession(std::string name) : fName(std::move(name)), fState(std::make_shared<State>()) {
  fState->name = fName;
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  fState->serial = r.nextSerial++;
  // The map holds the session weakly; the PolicySession object owns its state.
  r.sessions[fState->serial] = fState;
}

PolicySession::~PolicySession() {
  // The session's policies go with it.
  std::shared_ptr<ExtensionBackend> installedWith;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    r.sessions.erase(fState->serial);
    installedWith = std::move(fState->installedWith);
  }
  // An empty list under the session's serial takes its policies out of the backend that holds
  // them. A session never applied to a backend has nothing to withdraw.
  if (installedWith) installedWith->applyPolicies(fState->serial, fName, {});
}

bool PolicySession::removeAllPolicies() {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  if (r.refuse(Operation::kRemoveAllPolicies, fName, "")) return false;
  // Policies in force stay so until the next apply. Remove all, add and apply thus replace the set
  // in one step.
  fState->staged.clear();
  return true;
}

bool PolicySession::addPolicy(Policy policy) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  if (r.refuse(Operation::kAddPolicy, fName, policyText(policy))) return false;
  fState->staged.push_back(std::move(policy));
  return true;
}

bool PolicySession::addPolicy(uint32_t order, TsArrayRef conditions, TsDictionaryRef result) {
  Policy policy;
  policy.order = order;
  // The result must be a dictionary; the conditions may be null, or an array holding only
  // dictionaries.
  bool wellFormed = TsGetTypeID(result) == kTsTypeIDDictionary &&
                    (conditions == nullptr || TsGetTypeID(conditions) == kTsTypeIDArray);
  for (TsIndex i = 0; wellFormed && i < TsArrayGetCount(conditions); ++i) {
    TsTypeRef condition = TsArrayGetValueAtIndex(conditions, i);
    if (TsGetTypeID(condition) != kTsTypeIDDictionary) {
      wellFormed = false;
      break;
    }
    PolicyFields fields = dictionaryFields(static_cast<TsDictionaryRef>(condition), "ConditionType");
    // Each condition is kept in two forms: the text that policyText prints and the separate
    // fields.
    policy.conditions.push_back(fieldsText(fields));
    policy.conditionFields.push_back(std::move(fields));
  }
  if (wellFormed) policy.result = dictionaryFields(result, "Result");
  // dictionaryFields puts "Result" in front when it exists, so looking at the first field is
  // enough.
  wellFormed = wellFormed && !policy.result.empty() && policy.result.front().first == "Result";
  if (!wellFormed) {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    // Recorded directly rather than through refuse, so a malformed policy is marked refused
    // without using up a queued refusal.
    r.record(Call{Operation::kAddPolicy, fName, "order=" + std::to_string(order) + " malformed", true});
    return false;
  }
  return addPolicy(std::move(policy));
}

bool PolicySession::apply() {
  Registry& r = registry();
  std::vector<Policy> staged;
  std::shared_ptr<ExtensionBackend> previous;
  {
    std::lock_guard<std::mutex> held(r.lock);
    if (r.refuse(Operation::kApplyPolicies, fName, "")) return false;
    // Works on a copy, because other threads may change the staged list once the lock is released.
    // The staged list is not emptied, so a later addPolicy and apply extend the set.
    staged = fState->staged;
    previous = fState->installedWith;
  }
  // Outside the registry's lock: a backend may take a while (the system's rules).
  std::shared_ptr<ExtensionBackend> backend = extensionBackend();
  // If the backend declines, the session keeps its former applied list and backend. Without a
  // backend the policies take effect in the registry alone.
  if (backend && !backend->applyPolicies(fState->serial, fName, staged)) return false;
  // When the backend has changed, the old one lets go only after the new one has accepted, so a
  // refusal leaves the old rules standing.
  if (previous && previous != backend) previous->applyPolicies(fState->serial, fName, {});
  std::lock_guard<std::mutex> held(r.lock);
  fState->applied = std::move(staged);
  fState->installedWith = std::move(backend);
  return true;
}

const dispatch::QueueRef& agentQueue() {
  static const auto* queue = new dispatch::QueueRef(dispatch::createSerialQueue("nethrel.agents"));
  return *queue;
}

bool startAgent(const std::string& type, const StartOptions& options) {
  Registry& r = registry();
  std::shared_ptr<AgentRegistration::State> target;
  {
    std::lock_guard<std::mutex> held(r.lock);
    // Notes the request itself; whether the agent started is not recorded.
    r.record(Call{Operation::kStart, type, options.description(), false});
    std::string uuid;
    if (type.empty()) {
      const Policy* best = nullptr;
      for (const auto& [serial, weak] : r.sessions) {
        auto session = weak.lock();
        if (!session) continue;
        for (const Policy& p : session->applied) {
          if (resultValue(p, "Result") != std::optional<std::string>("UseNetAgent")) continue;
          // The strict comparison keeps the first of equals: with orders 20, 10 and 10 the second
          // policy wins, and between sessions the older one. `best` stays valid because applied
          // lists change only under the lock held here.
          if (!best || p.order < best->order) {
            best = &p;
            uuid = resultValue(p, "NetAgentUUID").value_or("");
          }
        }
      }
      if (!best) return false;
    }
    for (const auto& [serial, state] : r.agents) {
      // With no type given, the agent is found by the published UUID that the policy names,
      // otherwise by its type. Either way the earliest registered match is taken.
      if (type.empty() ? state->uuid == uuid : state->agentClass.type() == type) {
        target = state;
        break;
      }
    }
  }
  if (!target) return false;
  // The registry's lock has been released by now, which keeps the order of the two locks. Starts
  // through one registration run one at a time.
  std::lock_guard<std::mutex> starting(target->startLock);
  std::shared_ptr<NetworkAgent> agent;
  {
    std::lock_guard<std::mutex> held(r.lock);
    agent = target->agent;  // unregistered meanwhile: none
  }
  // The agent has the last word on the options. The registry's lock is not held here, so it may
  // call the registry while it starts.
  if (!agent || !agent->allowStartAgentForOptions(options)) return false;
  return agent->startAgentWithOptions(options);
}

std::vector<std::string> dumpRegistry() {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  std::vector<std::string> lines;
  size_t policies = 0;
  // Counts applied policies only; staged ones do not appear anywhere in the dump.
  for (const auto& [serial, weak] : r.sessions)
    if (auto s = weak.lock()) policies += s->applied.size();
  lines.push_back("Nethrel registry: " + std::to_string(r.agents.size()) + " agents, " + std::to_string(policies) +
                  " policies");
  for (const auto& [serial, s] : r.agents) {
    std::string line = "Agent " + s->agentClass.domain() + "/" + s->agentClass.type() + " uuid=" + s->uuid +
                       " description=" + s->description + " active=" + tf(s->active) +
                       " kernelActivated=" + tf(s->kernelActivated) + " userActivated=" + tf(s->userActivated) +
                       " voluntary=" + tf(s->voluntary) + " networkProvider=" + tf(s->networkProvider) +
                       " specificUseOnly=" + tf(s->specificUseOnly) + " interfaces=[";
    for (size_t i = 0; i < s->interfaces.size(); ++i) line += (i ? ", " : "") + s->interfaces[i];
    line += "] data=";
    // Two hex digits and the final null for each byte, so the bytes 1 and 255 print as "01ff".
    char hex[3];
    for (uint8_t b : s->data) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      line += hex;
    }
    lines.push_back(std::move(line));
  }
  for (const auto& [serial, weak] : r.sessions) {
    auto s = weak.lock();
    if (!s) continue;
    for (const Policy& p : s->applied) lines.push_back("Policy " + s->name + " " + policyText(p));
  }
  return lines;
}

namespace testing {

const char* operationName(Operation op) {
  switch (op) {
    case Operation::kRegister: return "register";
    case Operation::kUnregister: return "unregister";
    case Operation::kUpdate: return "update";
    case Operation::kAddToInterface: return "add-to-interface";
    case Operation::kRemoveFromInterface: return "remove-from-interface";
    case Operation::kRemoveAllPolicies: return "remove-all-policies";
    case Operation::kAddPolicy: return "add-policy";
    case Operation::kApplyPolicies: return "apply-policies";
    case Operation::kStart: return "start";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// A refused addition of an agent of type T to interface en0 reads "add-to-interface T en0
// refused"; an empty detail is left out.
std::string Call::text() const {
  std::string t = std::string(operationName(op)) + " " + subject;
  if (!detail.empty()) t += " " + detail;
  if (refused) t += " refused";
  return t;
}

std::vector<Call> calls() {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  return r.calls;
}

void clearCalls() {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  // Queued refusals stay; clearRefusals drops those.
  r.calls.clear();
}

void refuseNext(Operation op) {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  r.refusals.push_back(op);
}

void clearRefusals() {
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  r.refusals.clear();
}

}  // namespace testing

}  // namespace nethrel
