/*
 * Works out which interface traffic would use and tells observers when the answer changes. Kernel
 * changes, interface changes and test requests meet in schedule(), which queues one evaluateAll()
 * on a serial queue. That takes one snapshot, recomputes the path of each live evaluator and
 * delivers those that differ. One process-wide lock guards the evaluator list, Wi-Fi marks and
 * flags, and each evaluator has its own lock for its path and observers. The two are not held
 * together, and neither is held while an observer runs.
 */
#include "Platform/Nethrel/NethrelPath.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Numbrel/NumbrelWatcher.h"
#include "Platform/Tessaline/TsLog.h"

namespace nethrel {

// Shared between the evaluator's list and deliveries under way, so a delivery that is already
// queued still has a valid object, and can read its active flag, after the observer was removed.
struct PathEvaluator::Observation {
  ObservationId id = 0;
  uint32_t options = 0;
  void* context = nullptr;
  Observer observer;
  bool active = true;  // under the evaluator's lock
};

namespace {

// What the kernel holds, as paths need it.
struct Snapshot {
  struct Link {
    std::string name;
    uint32_t flags = 0;
    bool ipv4 = false;
    bool globalIpv6 = false;
    // Up and with a carrier: a route over a link without one carries nothing.
    bool isUp() const { return (flags & IFF_UP) && (flags & IFF_RUNNING); }
  };
  std::map<int, Link> links;
  struct DefaultRoute {
    uint32_t kind;
    int ifindex;
    uint32_t metric;
  };
  std::vector<DefaultRoute> defaultRoutes;

  static Snapshot take() {
    std::vector<numbrel::Change> changes;
    if (const int error = numbrel::copyCurrentState(&changes))
      ts::logf(ts::kLogWarning, "Nethrel: the kernel's interfaces could not be read (%s)", std::strerror(error));
    Snapshot s;
    // Links go in first, in a pass of their own, because addresses and routes refer to them by
    // index. The second pass drops an entry whose link is not in the map.
    for (const auto& c : changes)
      if (c.kind == numbrel::kChangeLink) s.links[c.ifindex] = {c.name, c.linkFlags};
    for (const auto& c : changes) {
      auto link = s.links.find(c.ifindex);
      if (link == s.links.end()) continue;
      if (c.kind == numbrel::kChangeAddress4) link->second.ipv4 = true;
      // Universe scope leaves out link-local addresses. A tentative address has not passed
      // duplicate address detection yet and a failed one never will, so neither makes the
      // interface usable.
      if (c.kind == numbrel::kChangeAddress6 && c.scope == RT_SCOPE_UNIVERSE &&
          !(c.addressFlags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)))
        link->second.globalIpv6 = true;
      // Unreachable and blackhole defaults have other route types, and routes in other tables do
      // not serve ordinary traffic, so none of them is a candidate.
      if (c.isDefaultRoute() && c.table == RT_TABLE_MAIN && c.routeType == RTN_UNICAST)
        s.defaultRoutes.push_back({c.kind, c.ifindex, c.metric});
    }
    return s;
  }

  const Link* link(int index) const {
    auto it = links.find(index);
    return it == links.end() ? nullptr : &it->second;
  }
  int indexOf(const std::string& name) const {
    for (const auto& [index, l] : links)
      if (l.name == name) return index;
    // Kernel interface indexes start at 1, so 0 is free to mean no interface.
    return 0;
  }
  // The interface of the lowest-metric default route of `kind` whose link is up; 0: none.
  int defaultInterface(uint32_t kind) const {
    const DefaultRoute* best = nullptr;
    for (const auto& r : defaultRoutes) {
      const Link* l = link(r.ifindex);
      if (r.kind != kind || !l || !l->isUp()) continue;
      // The strict comparison keeps the first route on a tie: of metrics 600, 100 and 100 the
      // second route wins.
      if (!best || r.metric < best->metric) best = &r;
    }
    return best ? best->ifindex : 0;
  }
};

bool kernelSaysWireless(const std::string& name) {
  // The name must leave room for its terminating zero, which comes from the zeroed request and is
  // not copied.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  iwreq request{};
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  // This ioctl succeeds for devices that answer the wireless extensions and fails for others, so
  // its result alone is the answer.
  const bool wireless = ::ioctl(fd, SIOCGIWNAME, &request) == 0;
  ::close(fd);
  return wireless;
}

}  // namespace

// The process's evaluators and what feeds them.
struct PathEvaluation {
  std::mutex lock;
  std::vector<std::weak_ptr<PathEvaluator>> evaluators;
  std::set<std::string> wifiMarks;
  // True from the schedule() that queues an evaluation until that evaluation starts.
  bool pending = false;
  bool started = false;

  static PathEvaluation& instance() {
    static auto* e = new PathEvaluation;  // never destroyed: the watcher may call until exit
    return *e;
  }

  // Under `lock`.
  void startLocked() {
    if (started) return;
    started = true;
    numbrel::RtnetlinkWatcher::shared()->subscribe(numbrel::kChangeAll, [](const numbrel::Change&) {
      instance().schedule();
    });
    setInterfaceChangeHandler([] { instance().schedule(); });
  }

  // Bursts of changes make one evaluation.
  void schedule() {
    {
      std::lock_guard<std::mutex> held(lock);
      if (pending) return;
      pending = true;
    }
    pathQueue()->async([] { instance().evaluateAll(); });
  }

  // The order decides: a test mark beats the kernel, even for a name without a link, and wireless
  // is asked before the name prefix. What is left counts as wired. The lock covers only the marks,
  // not the ioctl.
  int interfaceType(const std::string& name, const Snapshot::Link* l) {
    {
      std::lock_guard<std::mutex> held(lock);
      if (wifiMarks.count(name)) return kInterfaceTypeWifi;
    }
    if (!l) return kInterfaceTypeOther;
    if (kernelSaysWireless(name)) return kInterfaceTypeWifi;
    if (l->flags & IFF_LOOPBACK) return kInterfaceTypeLoopback;
    if (name.rfind("pdp_ip", 0) == 0) return kInterfaceTypeCellular;
    return kInterfaceTypeWired;
  }

  Path compute(const PathParameters& p, const Snapshot& s) {
    Path path;
    int index = 0;
    if (p.requiredInterface) {
      index = p.requiredInterface->empty() ? 0 : s.indexOf(*p.requiredInterface);
      // The required name is kept even if no such link exists, so the path can still be described.
      // Its index then stays 0.
      path.interfaceName = *p.requiredInterface;
    } else {
      index = s.defaultInterface(numbrel::kChangeRoute4);
      if (!index) index = s.defaultInterface(numbrel::kChangeRoute6);
    }
    const Snapshot::Link* l = s.link(index);
    if (l) {
      path.interfaceName = l->name;
      path.interfaceIndex = index;
      path.agents = agentClassesOnInterface(l->name);
    }
    if (!path.interfaceName.empty()) path.interfaceType = interfaceType(path.interfaceName, l);
    // A required interface also needs an address; the default path needs only an up link. A
    // required interface that is up but has just a tentative IPv6 address is therefore
    // unsatisfied.
    bool satisfied = l && l->isUp() && (!p.requiredInterface || l->ipv4 || l->globalIpv6);
    if (p.requiredAgent) {
      const AgentRequirement& want = *p.requiredAgent;
      // Leaves only the agents that match both domain and type, so an empty list here means the
      // requirement is not met.
      std::erase_if(path.agents, [&](const auto& a) { return a.first != want.domain || a.second != want.type; });
      satisfied = satisfied && !path.agents.empty();
    }
    path.status = satisfied ? PathStatus::kSatisfied : PathStatus::kUnsatisfied;
    return path;
  }

  // On the layer's queue.
  void evaluateAll() {
    std::vector<std::shared_ptr<PathEvaluator>> live;
    {
      std::lock_guard<std::mutex> held(lock);
      // Cleared before the snapshot is taken. A change that arrives during the evaluation then
      // queues another one; clearing it at the end would lose that change.
      pending = false;
      std::erase_if(evaluators, [](const auto& w) { return w.expired(); });
      for (auto& w : evaluators)
        if (auto e = w.lock()) live.push_back(std::move(e));
    }
    if (live.empty()) return;
    const Snapshot snapshot = Snapshot::take();
    for (auto& evaluator : live) {
      const Path path = compute(evaluator->fParameters, snapshot);
      std::vector<std::shared_ptr<PathEvaluator::Observation>> observations;
      {
        std::lock_guard<std::mutex> held(evaluator->fLock);
        if (path == evaluator->fPath) continue;
        evaluator->fPath = path;
        for (auto& o : evaluator->fObservations)
          if (o->options & kObservingNew) observations.push_back(o);
      }
      for (auto& o : observations) deliver(*evaluator, o, path);
    }
  }

  static void deliver(const PathEvaluator& evaluator, const std::shared_ptr<PathEvaluator::Observation>& o,
                      const Path& path) {
    {
      std::lock_guard<std::mutex> held(evaluator.fLock);
      // Checked under the lock, but the observer is called after the lock is released, so it may
      // call path() or removeObserver() on the same evaluator without deadlock.
      if (!o->active) return;
    }
    o->observer(evaluator, path, o->context);
  }
};

bool Path::usesAgentClass(const AgentClass& c) const {
  return std::any_of(agents.begin(), agents.end(),
                     [&](const auto& a) { return a.first == c.domain() && a.second == c.type(); });
}

std::string Path::description() const {
  // Indexed by the numeric value of PathStatus, so the order must follow the enum.
  static const char* const kStatus[] = {"invalid", "satisfied", "unsatisfied", "satisfiable"};
  const int s = static_cast<int>(status);
  std::string out = std::string("status=") + (s >= 0 && s < 4 ? kStatus[s] : "?");
  out += " interface=" + (interfaceName.empty() ? std::string("none") : interfaceName);
  if (!interfaceName.empty())
    out += " (index " + std::to_string(interfaceIndex) + ", type " + std::to_string(interfaceType) + ")";
  out += " agents=[";
  for (size_t i = 0; i < agents.size(); ++i) out += (i ? ", " : "") + agents[i].first + "/" + agents[i].second;
  return out + "]";
}

PathEvaluator::PathEvaluator(PathParameters parameters) : fParameters(std::move(parameters)) {}

PathEvaluator::~PathEvaluator() = default;

std::shared_ptr<PathEvaluator> PathEvaluator::create(PathParameters parameters) {
  // std::make_shared cannot reach the private constructor, hence the plain new.
  auto evaluator = std::shared_ptr<PathEvaluator>(new PathEvaluator(std::move(parameters)));
  PathEvaluation& e = PathEvaluation::instance();
  {
    std::lock_guard<std::mutex> held(e.lock);
    e.startLocked();
    e.evaluators.push_back(evaluator);
  }
  // Evaluated after joining the list: a change from now on is seen by a later evaluation.
  const Path path = e.compute(evaluator->fParameters, Snapshot::take());
  std::lock_guard<std::mutex> held(evaluator->fLock);
  // compute() yields only satisfied or unsatisfied, so kInvalid means not evaluated yet. An
  // evaluation on the queue may have stored a newer path since the snapshot above, and that one
  // must stay.
  if (evaluator->fPath.status == PathStatus::kInvalid) evaluator->fPath = path;  // unless one came meanwhile
  return evaluator;
}

Path PathEvaluator::path() const {
  std::lock_guard<std::mutex> held(fLock);
  return fPath;
}

PathEvaluator::ObservationId PathEvaluator::addObserver(const std::string& keyPath, uint32_t options, void* context,
                                                        Observer observer) {
  // Ids start at 1, so 0 cannot be mistaken for a registration.
  if (keyPath != "path" || !observer) return 0;
  auto o = std::make_shared<Observation>();
  o->options = options;
  o->context = context;
  o->observer = std::move(observer);
  {
    std::lock_guard<std::mutex> held(fLock);
    o->id = fNextId++;
    fObservations.push_back(o);
  }
  if (options & kObservingInitial) {
    // The block keeps the evaluator alive and reads the path when it runs, not when it is queued,
    // so the observer gets the value current at delivery.
    pathQueue()->async([self = shared_from_this(), o] { PathEvaluation::deliver(*self, o, self->path()); });
  }
  return o->id;
}

void PathEvaluator::removeObserver(ObservationId id) {
  std::lock_guard<std::mutex> held(fLock);
  std::erase_if(fObservations, [&](const std::shared_ptr<Observation>& o) {
    if (o->id != id) return false;
    // Erasing alone would not stop a delivery that already holds a pointer to this observation;
    // the flag does.
    o->active = false;
    return true;
  });
}

const dispatch::QueueRef& pathQueue() {
  static const auto* queue = new dispatch::QueueRef(dispatch::createSerialQueue("nethrel.path"));
  return *queue;
}

void waitForDeliveries() {
  // Waiting on a serial queue from within that queue would deadlock.
  if (pathQueue()->isCurrent()) return;
  pathQueue()->sync([] {});
}

namespace testing {

void setWifiInterface(const std::string& name, bool wifi) {
  PathEvaluation& e = PathEvaluation::instance();
  {
    std::lock_guard<std::mutex> held(e.lock);
    if (wifi)
      e.wifiMarks.insert(name);
    else
      e.wifiMarks.erase(name);
  }
  // Called after the block above has released the lock, since schedule() takes the same
  // non-recursive mutex.
  e.schedule();
}

void reevaluate() { PathEvaluation::instance().schedule(); }

}  // namespace testing

}  // namespace nethrel
