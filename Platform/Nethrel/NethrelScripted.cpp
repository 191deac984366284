/*
 * Replaces the tunnel's interface and session backends with ones that record each operation and
 * can refuse it on request. The backend and the objects it creates share one State, guarded by its
 * lock. A test sets the child id, start script and refusals first, runs the code under test, then
 * sends notifications or completes waiting MOBIKE and DPD requests itself. Sinks and completion
 * callbacks run on the calling thread with the lock released, so they may call back into the
 * backend.
 */
#include "Platform/Nethrel/NethrelScripted.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace nethrel::testing {

using hvu::ts::TsSharedRef;

// Held by shared pointer in the backend and in each interface and session, so one that outlives
// the backend can still record its calls.
struct ScriptedBackend::State {
  mutable std::mutex lock;
  std::vector<TunnelCall> calls;
  // One entry refuses one call of that operation, whichever interface or session makes it.
  std::deque<TunnelOp> refusals;
  uint32_t childId = 1;
  std::vector<Notification> startScript;
  bool mobile = false;
  uint32_t nextInterface = 0;
  // The flag is shared with the session object, which clears it when it is invalidated or
  // destroyed. Entries stay in the list after that, so a reader must check the flag before using
  // the sink.
  struct Live {
    std::shared_ptr<SessionSink> sink;
    std::shared_ptr<bool> alive;  // under `lock`
  };
  std::vector<Live> sessions;
  // Requests of all sessions wait here in the order they were made, and a completion takes the
  // oldest.
  std::deque<SessionBackend::MobikeDone> mobike;
  std::deque<SessionBackend::DpdDone> dpd;
  // Keyed by session name; a later call for the same name replaces the whole list.
  std::map<std::string, std::vector<Policy>> applied;
  std::vector<std::pair<TsSharedRef<TsDictionaryRef>, TsSharedRef<TsDictionaryRef>>> configurations;

  // Returns true when the call is refused, the opposite of what most backend methods return. With
  // refusals {kSetMTU, kAddAddress, kSetMTU}, the first and second MTU calls are refused and the
  // third goes through, whatever address calls come between. A refused call is recorded too,
  // marked as such.
  bool record(TunnelOp op, std::string subject, std::string detail) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = std::find(refusals.begin(), refusals.end(), op);
    const bool refused = it != refusals.end();
    if (refused) refusals.erase(it);
    calls.push_back({op, std::move(subject), std::move(detail), refused});
    return refused;
  }
};

namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

class ScriptedInterface : public InterfaceBackend {
 public:
  ScriptedInterface(std::shared_ptr<ScriptedBackend::State> state, std::string name)
      : fState(std::move(state)), fName(std::move(name)) {}
  std::string name() const override { return fName; }
  bool setMtu(uint32_t mtu) override { return ok(TunnelOp::kSetMTU, std::to_string(mtu)); }
  bool setDelegate(const std::string& name) override { return ok(TunnelOp::kSetDelegateInterface, name); }
  bool addAddress(const std::string& address, uint32_t prefixLength) override {
    return ok(TunnelOp::kAddAddress, address + "/" + std::to_string(prefixLength));
  }
  bool setDnsServers(const std::vector<std::string>& servers) override {
    return ok(TunnelOp::kSetDNSServers, join(servers));
  }
  bool setRankNever() override { return ok(TunnelOp::kSetRankNever, ""); }
  bool setTrafficClass(uint32_t trafficClass) override {
    return ok(TunnelOp::kSetTrafficClass, std::to_string(trafficClass));
  }
  bool removeAllAddresses() override { return ok(TunnelOp::kRemoveAllAddresses, ""); }
  bool updateAdHocService() override { return ok(TunnelOp::kUpdateAdHocService, ""); }
  // There is no result to report, so a queued refusal only marks the record.
  void release() override { fState->record(TunnelOp::kRelease, fName, ""); }

 private:
  // Turns record()'s "refused" into the "succeeded" that the interface methods return.
  bool ok(TunnelOp op, std::string detail) { return !fState->record(op, fName, std::move(detail)); }
  std::shared_ptr<ScriptedBackend::State> fState;
  std::string fName;
};

class ScriptedSession : public SessionBackend {
 public:
  // Registers the session at once, so notifications can reach its sink before start() is called.
  ScriptedSession(std::shared_ptr<ScriptedBackend::State> state, std::string name, std::shared_ptr<SessionSink> sink)
      : fState(std::move(state)), fName(std::move(name)), fSink(std::move(sink)), fAlive(std::make_shared<bool>(true)) {
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->sessions.push_back({fSink, fAlive});
  }
  // A session dropped without invalidate() also stops receiving notifications, but no call is
  // recorded for it.
  ~ScriptedSession() override { gone(); }

  uint32_t start() override {
    // A refused start returns 0 and sends nothing from the script.
    if (fState->record(TunnelOp::kStartConnection, fName, "")) return 0;
    uint32_t childId;
    std::vector<Notification> script;
    {
      // Copied under the lock so that the script can be sent without it. A sink that calls back
      // into the backend would otherwise deadlock.
      std::lock_guard<std::mutex> guard(fState->lock);
      childId = fState->childId;
      script = fState->startScript;
    }
    // The script arrives before start() returns, so the receiver sees these notifications before
    // it learns the child id. Each one carries its own child id, not the one returned here.
    for (const auto& n : script) fSink->notify(n.childId, n.type, n.data.get());
    return childId;
  }
  void invalidate() override {
    fState->record(TunnelOp::kInvalidateSession, fName, "");
    // Happens whether or not the call was marked refused.
    gone();
  }
  bool isMobile() override {
    if (fState->record(TunnelOp::kIsMobile, fName, "")) return false;
    std::lock_guard<std::mutex> guard(fState->lock);
    return fState->mobile;
  }
  int32_t initiateMobike(const std::string& interfaceName, uint32_t retries, uint32_t retryTimeoutMs,
                         MobikeDone done) override {
    // A refused request returns an error at once and its callback is never kept, so it cannot be
    // completed later. The detail for interface "en0", 3 retries and 2000 ms reads "en0 3x2000".
    if (fState->record(TunnelOp::kInitiateMOBIKE, fName,
                       interfaceName + " " + std::to_string(retries) + "x" + std::to_string(retryTimeoutMs)))
      return kNthReasonSessionMissing;
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->mobike.push_back(std::move(done));
    return 0;
  }
  bool sendDpd(uint32_t retries, uint32_t retryTimeoutMs, DpdDone done) override {
    // Refusal works as for MOBIKE: false is returned and the callback is dropped without being
    // called.
    if (fState->record(TunnelOp::kSendDPD, fName, std::to_string(retries) + "x" + std::to_string(retryTimeoutMs)))
      return false;
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->dpd.push_back(std::move(done));
    return true;
  }

 private:
  void gone() {
    std::lock_guard<std::mutex> guard(fState->lock);
    *fAlive = false;
  }
  std::shared_ptr<ScriptedBackend::State> fState;
  std::string fName;
  std::shared_ptr<SessionSink> fSink;
  std::shared_ptr<bool> fAlive;
};

// Nested containers too: the caller may change its dictionaries after handing them over.
TsSharedRef<TsDictionaryRef> deepCopy(TsDictionaryRef d) {
  return TsSharedRef<TsDictionaryRef>::adopt(
      static_cast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(d, kTsPropertyListImmutable)));
}

TsSharedRef<TsStringRef> str(const std::string& s) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(s));
}

TsSharedRef<TsNumberRef> num(int64_t n) { return TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(n)); }

}  // namespace

// These words form the texts that callTexts() returns, so changing one changes what tests compare
// with. Without a default case, compiler switch warnings can point out an operation that has no
// name.
const char* tunnelOpName(TunnelOp op) {
  switch (op) {
    case TunnelOp::kCreateInterface: return "create-interface";
    case TunnelOp::kSetMTU: return "set-mtu";
    case TunnelOp::kSetDelegateInterface: return "set-delegate";
    case TunnelOp::kAddAddress: return "add-address";
    case TunnelOp::kSetDNSServers: return "set-dns";
    case TunnelOp::kSetRankNever: return "set-rank-never";
    case TunnelOp::kSetTrafficClass: return "set-traffic-class";
    case TunnelOp::kRemoveAllAddresses: return "remove-all-addresses";
    case TunnelOp::kUpdateAdHocService: return "update-ad-hoc-service";
    case TunnelOp::kRelease: return "release";
    case TunnelOp::kCreateSession: return "create-session";
    case TunnelOp::kStartConnection: return "start";
    case TunnelOp::kInvalidateSession: return "invalidate";
    case TunnelOp::kIsMobile: return "is-mobile";
    case TunnelOp::kInitiateMOBIKE: return "mobike";
    case TunnelOp::kSendDPD: return "dpd";
    case TunnelOp::kApplyPolicies: return "apply-policies";
  }
  return "?";
}

// Setting an MTU of 1280 on "ipsec0" reads "set-mtu ipsec0 1280", with " refused" added if it was
// turned down. An empty detail is left out with its space, as in "release ipsec0".
std::string TunnelCall::text() const {
  std::string t = std::string(tunnelOpName(op)) + " " + subject;
  if (!detail.empty()) t += " " + detail;
  if (refused) t += " refused";
  return t;
}

Notification status(uint32_t childId, uint32_t type) { return {childId, type, {}}; }

// Same as the overload above, but with a dictionary that holds just the reason code.
Notification status(uint32_t childId, uint32_t type, int32_t reason) {
  auto data = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(data, "ReasonCode", num(reason));
  return {childId, type, TsSharedRef<TsTypeRef>(data.get())};
}

// Sent with child id 0 and an array as data, while childConfiguration() uses the same type with
// the caller's child id and a dictionary. An empty name or netmask leaves its key out; the address
// is always written.
Notification ikeConfiguration(const std::vector<ConfigItem>& items) {
  auto array = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const ConfigItem& item : items) {
    auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    if (!item.name.empty()) TsDictionarySetValueForKey(dict, "Name", str(item.name));
    TsDictionarySetValueForKey(dict, "Address", str(item.address));
    if (!item.netmask.empty()) TsDictionarySetValueForKey(dict, "Netmask", str(item.netmask));
    TsArrayAppendValue(array, dict);
  }
  return {0, kNthNotifyConfiguration, TsSharedRef<TsTypeRef>(array.get())};
}

// Each text is "type start end protocol", separated by spaces. With "IPv4 A" the end becomes A and
// the protocol stays 0. A protocol needs the end written out, because in "IPv4 A 17" the 17 would
// be read as the end address.
Notification childConfiguration(uint32_t childId, const std::vector<std::string>& local,
                                const std::vector<std::string>& remote) {
  auto selectors = [](const std::vector<std::string>& texts) {
    auto array = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    for (const std::string& text : texts) {
      std::istringstream in(text);
      std::string type, start, end;
      int64_t protocol = 0;
      in >> type >> start >> end >> protocol;
      auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
      TsDictionarySetValueForKey(dict, "TSType", str(type));
      TsDictionarySetValueForKey(dict, "TSStartAddress", str(start));
      TsDictionarySetValueForKey(dict, "TSEndAddress", str(end.empty() ? start : end));
      TsDictionarySetValueForKey(dict, "TSProtocol", num(protocol));
      TsArrayAppendValue(array, dict);
    }
    return array;
  };
  auto data = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(data, "TrafficSelectorsLocal", selectors(local));
  TsDictionarySetValueForKey(data, "TrafficSelectorsRemote", selectors(remote));
  return {childId, kNthNotifyConfiguration, TsSharedRef<TsTypeRef>(data.get())};
}

ScriptedBackend::ScriptedBackend() : fState(std::make_shared<State>()) {}
ScriptedBackend::~ScriptedBackend() = default;

std::vector<TunnelCall> ScriptedBackend::calls() const {
  std::lock_guard<std::mutex> guard(fState->lock);
  return fState->calls;
}

std::vector<std::string> ScriptedBackend::callTexts() const {
  std::vector<std::string> out;
  // Works on the copy that calls() returns, so the lock is not held while the texts are built.
  for (const auto& c : calls()) out.push_back(c.text());
  return out;
}

void ScriptedBackend::clearCalls() {
  std::lock_guard<std::mutex> guard(fState->lock);
  // Only the record is emptied; refusals, waiting requests, configurations and applied policies
  // stay.
  fState->calls.clear();
}

// Call it twice to refuse the next two calls of the same operation.
void ScriptedBackend::refuseNext(TunnelOp op) {
  std::lock_guard<std::mutex> guard(fState->lock);
  fState->refusals.push_back(op);
}

void ScriptedBackend::setChildId(uint32_t childId) {
  std::lock_guard<std::mutex> guard(fState->lock);
  fState->childId = childId;
}

void ScriptedBackend::setStartScript(std::vector<Notification> script) {
  std::lock_guard<std::mutex> guard(fState->lock);
  // Replaces the earlier script and is used by each later start, since start() copies it rather
  // than using it up.
  fState->startScript = std::move(script);
}

void ScriptedBackend::setMobile(bool mobile) {
  std::lock_guard<std::mutex> guard(fState->lock);
  fState->mobile = mobile;
}

bool ScriptedBackend::notify(const Notification& n) {
  std::shared_ptr<SessionSink> sink;
  {
    std::lock_guard<std::mutex> guard(fState->lock);
    // Searches from the newest session back. Of A, B and C created in that order, with C
    // invalidated, B gets the notification. With no live session the call returns false.
    for (auto it = fState->sessions.rbegin(); it != fState->sessions.rend() && !sink; ++it)
      if (*it->alive) sink = it->sink;
  }
  if (!sink) return false;
  sink->notify(n.childId, n.type, n.data.get());
  return true;
}

bool ScriptedBackend::completeMobike(bool success, int32_t reasonCode) {
  SessionBackend::MobikeDone done;
  {
    std::lock_guard<std::mutex> guard(fState->lock);
    if (fState->mobike.empty()) return false;
    done = std::move(fState->mobike.front());
    // Removed from the queue before the callback runs, so a callback that starts another MOBIKE
    // request adds it behind the ones still waiting.
    fState->mobike.pop_front();
  }
  done(success, reasonCode);
  return true;
}

// Takes the oldest waiting request, whichever session made it, and returns false if there is none.
bool ScriptedBackend::completeDpd(bool success) {
  SessionBackend::DpdDone done;
  {
    std::lock_guard<std::mutex> guard(fState->lock);
    if (fState->dpd.empty()) return false;
    done = std::move(fState->dpd.front());
    fState->dpd.pop_front();
  }
  done(success);
  return true;
}

size_t ScriptedBackend::pendingMobike() const {
  std::lock_guard<std::mutex> guard(fState->lock);
  return fState->mobike.size();
}

size_t ScriptedBackend::pendingDpd() const {
  std::lock_guard<std::mutex> guard(fState->lock);
  return fState->dpd.size();
}

// One pair of IKE and first child dictionaries for each session that was not refused, in order of
// creation.
std::vector<std::pair<TsSharedRef<TsDictionaryRef>, TsSharedRef<TsDictionaryRef>>>
ScriptedBackend::sessionConfigurations() const {
  std::lock_guard<std::mutex> guard(fState->lock);
  return fState->configurations;
}

std::vector<Policy> ScriptedBackend::appliedPolicies(const std::string& sessionName) const {
  std::lock_guard<std::mutex> guard(fState->lock);
  auto it = fState->applied.find(sessionName);
  // An empty list can mean that nothing was applied under this name or that the last call applied
  // no policies; calls() tells the two apart.
  return it == fState->applied.end() ? std::vector<Policy>{} : it->second;
}

bool ScriptedBackend::record(TunnelOp op, std::string subject, std::string detail) {
  return fState->record(op, std::move(subject), std::move(detail));
}

std::unique_ptr<InterfaceBackend> ScriptedBackend::createInterface(int) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(fState->lock);
    // The name is built before the call is recorded, so a refused creation is also listed under
    // it.
    name = "ipsec" + std::to_string(fState->nextInterface);
  }
  if (fState->record(TunnelOp::kCreateInterface, name, "")) return nullptr;
  {
    std::lock_guard<std::mutex> guard(fState->lock);
    // Advanced only on success: if "ipsec0" is refused, the next attempt is "ipsec0" again.
    ++fState->nextInterface;
  }
  return std::make_unique<ScriptedInterface>(fState, name);
}

std::unique_ptr<SessionBackend> ScriptedBackend::createSession(const std::string& name, TsDictionaryRef ike,
                                                               TsDictionaryRef firstChild, InterfaceBackend& vif,
                                                               std::shared_ptr<SessionSink> sink) {
  // The detail is the name of the interface the session runs over. A refused creation keeps no
  // configuration and drops the sink.
  if (fState->record(TunnelOp::kCreateSession, name, vif.name())) return nullptr;
  {
    std::lock_guard<std::mutex> guard(fState->lock);
    fState->configurations.emplace_back(deepCopy(ike),
                                        deepCopy(firstChild));
  }
  return std::make_unique<ScriptedSession>(fState, name, std::move(sink));
}

bool ScriptedBackend::applyPolicies(uint64_t, const std::string& name, const std::vector<Policy>& policies) {
  // Only the number of policies goes into the record, their content into applied. A refused call
  // leaves the previously applied list in place.
  if (fState->record(TunnelOp::kApplyPolicies, name, std::to_string(policies.size()))) return false;
  std::lock_guard<std::mutex> guard(fState->lock);
  fState->applied[name] = policies;
  return true;
}

std::shared_ptr<ScriptedBackend> useScriptedBackend() {
  auto backend = std::make_shared<ScriptedBackend>();
  // Installs the backend for the code under test, while the returned pointer lets the test steer
  // the same object.
  setExtensionBackend(backend);
  return backend;
}

}  // namespace nethrel::testing
