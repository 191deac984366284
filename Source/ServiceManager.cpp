#include "Source/ServiceManager.h"

#include <atomic>
#include <map>

#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ModuleLoggers.h"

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
  dispatchAfterGateWithGroup(queue, [task = std::move(task)](GroupHold) { task(); });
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

// The logger is bound to its server by the first task on the queue (create).
ServiceManager::ServiceManager()
    : SharedLoggable("ServiceManager", "svcmgr", /*server=*/nullptr) {}

ServiceManager::~ServiceManager() = default;

std::shared_ptr<ServiceManager> ServiceManager::create(hvu::LogServerPtr server) {
  std::shared_ptr<ServiceManager> manager = make_shared_ptr(new ServiceManager);
  // Every later task of the manager runs after this one, so its logger is settled by then.
  manager->execute([m = manager.get(), server = std::move(server)] {
    // Waits, when called during the log server's creation, until that creation is done.
    hvu::LogServerPtr target = server ? server : daemonLogServer();
    m->attachLogServer(target);
  });
  return manager;
}

void ServiceManager::log(hvu::LogLevel level, const std::string& text, const char* metadata) const {
  if (!fLogger.enabled(level)) return;
  hvu::LogMessageBuffer buffer(text);
  if (metadata) buffer << hvu::MetaData(metadata);
  fLogger.forceLog(level, std::move(buffer));
}

namespace {
// Constant-initialised, so a hook set by a static initialiser of another unit stays.
std::atomic<ServiceManager::RegistrationHook> gRegistrationHook{nullptr};
}  // namespace

void ServiceManager::setRegistrationHookForTesting(RegistrationHook hook) { gRegistrationHook.store(hook); }

void ServiceManager::registerService(std::unique_ptr<Service> service) {
  // Work items are copyable functions; the shared holder carries the unique owner across.
  auto holder = std::make_shared<std::unique_ptr<Service>>(std::move(service));
  execute([this, holder] {
    if (RegistrationHook hook = gRegistrationHook.load()) hook((*holder)->getName());
    fServices.push_back(std::move(*holder));
  });
}

void ServiceManager::registerShutdownFunctor(std::string name, uint8_t stage,
                                             std::function<void()> function) {
  registerService(
      std::make_unique<FunctorShutdownService>(std::move(name), stage, std::move(function)));
}

dispatch::GroupRef ServiceManager::postRun(void (ServiceManager::*run)()) {
  dispatch::GroupRef done = dispatch::Group::create();
  GroupHold hold(done);  // entered before the run is posted, left once it has finished
  execute([this, run, hold]() mutable {
    (this->*run)();
    hold.reset();
  });
  return done;
}

dispatch::GroupRef ServiceManager::bootstrap() { return postRun(&ServiceManager::bootstrap_sync); }

dispatch::GroupRef ServiceManager::shutdown() { return postRun(&ServiceManager::shutdown_sync); }

void ServiceManager::bootstrap_sync() {
  assertSynchronized();
  log(50, "Bootstrap in progress", "bootstrap");
  dispatch::GroupRef group = dispatch::Group::create();
  // Services registered from here on are appended behind this run: not bootstrapped, not started.
  const size_t count = fServices.size();
  for (size_t i = 0; i < count; ++i) fServices[i]->bootstrap(group);
  if (!group->wait(kWaitLimit)) log(70, "Bootstrap: TIME-OUT! proceeding anyway");
  log(50, "All services ready; Starting!", "start");
  for (size_t i = 0; i < count; ++i) fServices[i]->start();
}

void ServiceManager::shutdown_sync() {
  assertSynchronized();
  log(50, "Shutdown in progress", "shutdown");
  std::map<uint8_t, std::vector<Service*>> stages;
  for (const auto& service : fServices) {
    for (uint8_t stage : service->getShutdownStages()) stages[stage].push_back(service.get());
  }
  for (const auto& [stage, services] : stages) {
    const std::string name = shutdownStageName(stage);
    const std::string timeout = "   - Shutdown stage " + name + ": Perform :: TIME-OUT! proceeding anyway";
    log(50, "---- Shutdown stage " + name + ": Notify :: " +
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
    if (!notify->wait(kWaitLimit)) log(70, timeout);
    log(50, "  -- Shutdown stage " + name + ": Perform :: ");
    gate->leave();
    perform->leave();
    if (!perform->wait(kWaitLimit)) log(70, timeout);
    log(50, "  -- Shutdown stage " + name + ": Done.");
  }
}
