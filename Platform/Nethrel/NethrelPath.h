#pragma once
// Path evaluation of the network extension framework, as this system provides it: an evaluator
// answers the path that traffic with its parameters would take now, and tells its observers
// when that path changes. The kernel's links, addresses and routes come from Platform/Numbrel's
// rtnetlink watcher, the agents from the in-process registry (NethrelAgents.h).
//
//   nethrel::PathParameters parameters;
//   parameters.requiredInterface = "pdp_ip0";
//   parameters.requiredAgent = nethrel::AgentRequirement{"Cellular", "Internet"};
//   auto evaluator = nethrel::PathEvaluator::create(parameters);
//   auto id = evaluator->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, context,
//       [](const nethrel::PathEvaluator& e, const nethrel::Path& path, void* context) { ... });
//   evaluator->removeObserver(id);
//
// A path with a required interface is satisfied while that interface exists, is up (IFF_UP with a
// carrier, IFF_RUNNING) and has an
// IPv4 or a global IPv6 address; with a required agent too, it also needs an agent of that
// domain and type registered and added to the interface, and then uses it. The default path (no
// parameters) follows the interface of the lowest-metric IPv4 default route whose link is up,
// else the IPv6 one; it uses the agents added to that interface.
//
// Every delivery runs on the layer's serial queue "nethrel.path": the initial one (when asked
// for) right after addObserver, later ones each time the evaluator's path changes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Nethrel/NethrelAgents.h"

namespace nethrel {

enum class PathStatus : int { kInvalid = 0, kSatisfied = 1, kUnsatisfied = 2, kSatisfiable = 3 };

// Interface types, as the framework numbers them.
inline constexpr int kInterfaceTypeOther = 0;
inline constexpr int kInterfaceTypeWifi = 1;
inline constexpr int kInterfaceTypeCellular = 2;
inline constexpr int kInterfaceTypeWired = 3;
inline constexpr int kInterfaceTypeLoopback = 4;

// Observation options (the framework's bits).
inline constexpr uint32_t kObservingNew = 1;
inline constexpr uint32_t kObservingInitial = 4;

struct AgentRequirement {
  std::string domain;
  std::string type;
};

struct PathParameters {
  // None: the default path. An empty name is an interface that never exists.
  std::optional<std::string> requiredInterface;
  std::optional<AgentRequirement> requiredAgent;
};

struct Path {
  PathStatus status = PathStatus::kInvalid;
  std::string interfaceName;  // empty: no interface
  int interfaceIndex = 0;
  int interfaceType = kInterfaceTypeOther;
  std::vector<std::pair<std::string, std::string>> agents;  // {domain, type} the path uses

  bool usesInterfaceType(int type) const { return !interfaceName.empty() && interfaceType == type; }
  bool usesAgentClass(const AgentClass& c) const;
  // "status=satisfied interface=pdp_ip0 (index 7, type 2) agents=[Cellular/Internet]"
  std::string description() const;
  bool operator==(const Path& other) const = default;
};

class PathEvaluator : public std::enable_shared_from_this<PathEvaluator> {
 public:
  using ObservationId = uint64_t;
  using Observer = std::function<void(const PathEvaluator& evaluator, const Path& path, void* context)>;

  // An evaluator of the path for no endpoint with `parameters`; its path is evaluated at once.
  static std::shared_ptr<PathEvaluator> create(PathParameters parameters);
  ~PathEvaluator();
  PathEvaluator(const PathEvaluator&) = delete;
  PathEvaluator& operator=(const PathEvaluator&) = delete;

  const PathParameters& parameters() const { return fParameters; }
  Path path() const;

  // Only the key path "path" is observable (0 for another). With kObservingInitial the current
  // path is delivered once at once (on the layer's queue).
  ObservationId addObserver(const std::string& keyPath, uint32_t options, void* context, Observer observer);
  // No delivery of `id` starts after this returns. It does not wait for one that is running, so
  // it may be called under a lock that the observer takes; an owner that goes away waits with
  // waitForDeliveries() (outside that lock).
  void removeObserver(ObservationId id);

  struct Observation;

 private:
  explicit PathEvaluator(PathParameters parameters);
  friend struct PathEvaluation;

  PathParameters fParameters;
  mutable std::mutex fLock;
  Path fPath;
  std::vector<std::shared_ptr<Observation>> fObservations;
  ObservationId fNextId = 1;
};

// The layer's queue, where every delivery runs.
const dispatch::QueueRef& pathQueue();
// Returns once every delivery that has started has ended; on the layer's queue itself it returns
// at once.
void waitForDeliveries();

namespace testing {
// Marks an interface as Wi-Fi (or no longer) whatever the kernel says: a private network
// namespace has no wireless device. Paths are evaluated again.
void setWifiInterface(const std::string& name, bool wifi);
// Evaluates every evaluator's path again, as a kernel or registry change would.
void reevaluate();
}  // namespace testing

}  // namespace nethrel
