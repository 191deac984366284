#include "Source/ServiceManager.h"

#include <map>
#include <mutex>

#include "Platform/libhvutil/LogTag.h"

// ---------------------------------------------------------------------------------------------
// Logging: the manager's logger "ServiceManager" (domain "svcmgr").

struct ServiceManager::Logging {
  void log(unsigned level, const std::string& text, const char* metadata = nullptr) {
    (void)level;
    (void)text;
    (void)metadata;
  }
};

// ---------------------------------------------------------------------------------------------

const char* shutdownStageName(uint8_t stage) {
  switch (stage) {
    case kShutdownBegin: return "kShutdownBegin";
    case kVemoServices: return "kVemoServices";
    case kQmiServices: return "kQmiServices";
    case kBaseband: return "kBaseband";
    case kShutdownEnd: return "kShutdownEnd";
    case kLoggingSystem: return "kLoggingSystem";
    default: return "???";
  }
}

GroupHold::GroupHold(dispatch::GroupRef group) : fGroup(std::move(group)) {
  if (fGroup) fGroup->enter();
}

GroupHold::GroupHold(const GroupHold& other) : fGroup(other.fGroup) {
  if (fGroup) fGroup->enter();
}

GroupHold::GroupHold(GroupHold&& other) noexcept : fGroup(std::move(other.fGroup)) {
  other.fGroup.reset();
}

GroupHold& GroupHold::operator=(GroupHold other) noexcept {
  std::swap(fGroup, other.fGroup);
  return *this;
}

GroupHold::~GroupHold() { reset(); }

void GroupHold::reset() {
  if (dispatch::GroupRef g = std::move(fGroup)) g->leave();
  fGroup.reset();
}

ShutdownStageGroups::ShutdownStageGroups(dispatch::GroupRef notify, dispatch::GroupRef gate,
                                         dispatch::GroupRef perform)
    : fNotify(std::move(notify)), fGate(std::move(gate)), fPerform(std::move(perform)) {
  fNotify->enter();
  fGate->enter();
  fPerform->enter();
}

ShutdownStageGroups::~ShutdownStageGroups() {
  fNotify->leave();
  fGate->leave();
  fPerform->leave();
}

void ShutdownStageGroups::dispatchAfterGate(const dispatch::QueueRef& queue,
                                            dispatch::Work task) const {
  fPerform->enter();
  dispatch::GroupRef perform = fPerform;
  fGate->notify(queue, [task = std::move(task), perform] {
    task();
    perform->leave();
  });
}

void ShutdownStageGroups::dispatchAfterGateWithGroup(const dispatch::QueueRef& queue,
                                                     std::function<void(GroupHold)> task) const {
  fPerform->enter();
  dispatch::GroupRef perform = fPerform;
  fGate->notify(queue, [task = std::move(task), perform] {
    task(GroupHold(perform));
    perform->leave();
  });
}

ServiceManager::FunctorShutdownService::FunctorShutdownService(std::string name, uint8_t stage,
                                                               std::function<void()> function)
    : fName(std::move(name)), fStage(stage), fFunction(std::move(function)) {}

void ServiceManager::FunctorShutdownService::shutdown(uint8_t, ShutdownStageGroups& groups) {
  groups.dispatchAfterGate(dispatch::globalQueue(dispatch::Priority::kDefault), fFunction);
}

// ---------------------------------------------------------------------------------------------

ServiceManager::ServiceManager()
    : SharedSynchronizable("ServiceManager"), fLogging(std::make_unique<Logging>()) {}

ServiceManager::~ServiceManager() = default;

std::shared_ptr<ServiceManager> ServiceManager::create() {
  return make_shared_ptr(new ServiceManager);
}

std::shared_ptr<ServiceManager> ServiceManager::instance() {
  static std::mutex sLock;
  static std::shared_ptr<ServiceManager>* sInstance = nullptr;  // never destroyed
  std::lock_guard<std::mutex> held(sLock);
  if (!sInstance) sInstance = new std::shared_ptr<ServiceManager>(create());
  return *sInstance;
}

void ServiceManager::registerService(std::unique_ptr<Service> service) {
  // Work items are copyable functions; the shared holder carries the unique owner across.
  auto holder = std::make_shared<std::unique_ptr<Service>>(std::move(service));
  execute([this, holder] { fServices.push_back(std::move(*holder)); });
}

void ServiceManager::registerShutdownFunctor(std::string name, uint8_t stage,
                                             std::function<void()> function) {
  registerService(
      std::make_unique<FunctorShutdownService>(std::move(name), stage, std::move(function)));
}

dispatch::GroupRef ServiceManager::bootstrap() {
  dispatch::GroupRef done = dispatch::Group::create();
  GroupHold hold(done);
  execute([this, hold]() mutable {
    bootstrap_sync();
    hold.reset();
  });
  return done;
}

dispatch::GroupRef ServiceManager::shutdown() {
  dispatch::GroupRef done = dispatch::Group::create();
  GroupHold hold(done);
  execute([this, hold]() mutable {
    shutdown_sync();
    hold.reset();
  });
  return done;
}

void ServiceManager::bootstrap_sync() {
  assertSynchronized();
  fLogging->log(50, "Bootstrap in progress", "bootstrap");
  dispatch::GroupRef group = dispatch::Group::create();
  // Services registered from here on are appended behind this run: not bootstrapped, not started.
  const size_t count = fServices.size();
  for (size_t i = 0; i < count; ++i) fServices[i]->bootstrap(group);
  if (!group->wait(kWaitLimit)) fLogging->log(70, "Bootstrap: TIME-OUT! proceeding anyway");
  fLogging->log(50, "All services ready; Starting!", "start");
  for (size_t i = 0; i < count; ++i) fServices[i]->start();
}

void ServiceManager::shutdown_sync() {
  assertSynchronized();
  fLogging->log(50, "Shutdown in progress", "shutdown");
  std::map<uint8_t, std::vector<Service*>> stages;
  for (const auto& service : fServices) {
    for (uint8_t stage : service->getShutdownStages()) stages[stage].push_back(service.get());
  }
  for (const auto& [stage, services] : stages) {
    const std::string name = shutdownStageName(stage);
    const std::string timeout = "   - Shutdown stage " + name + ": Perform :: TIME-OUT! proceeding anyway";
    fLogging->log(50, "---- Shutdown stage " + name + ": Notify :: " +
                          std::to_string(services.size()) + " interested parties");
    dispatch::GroupRef notify = dispatch::Group::create();
    dispatch::GroupRef perform = dispatch::Group::create();
    dispatch::GroupRef gate = dispatch::Group::create();
    gate->enter();
    perform->enter();
    {
      ShutdownStageGroups groups(notify, gate, perform);
      for (Service* service : services) service->shutdown(stage, groups);
    }
    if (!notify->wait(kWaitLimit)) fLogging->log(70, timeout);
    fLogging->log(50, "  -- Shutdown stage " + name + ": Perform :: ");
    gate->leave();
    perform->leave();
    if (!perform->wait(kWaitLimit)) fLogging->log(70, timeout);
    fLogging->log(50, "  -- Shutdown stage " + name + ": Done.");
  }
}
