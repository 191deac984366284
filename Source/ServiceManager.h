#pragma once
// The registry of the daemon's long-lived services and the owner of their life cycle: one
// bootstrap-and-start run at start-up, one staged shutdown at the end.
//
// A service registers one adapter when it is created:
//
//   ServiceManager::instance()->registerService(
//       std::make_unique<ServiceManager::ShutdownService<WdVemoServer>>(server));
//
// Shutdown runs the stages in ascending order. Each stage calls `shutdown` on its services
// (Notify phase; work that must finish first holds a GroupHold of the notify group), waits at
// most 12 s, opens the gate so the work scheduled with dispatchAfterGate* runs (Perform phase)
// and waits at most 12 s again. Every wait only logs and proceeds when it times out.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/GroupHold.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

// Shutdown stages, in the order they run.
enum ShutdownStage : uint8_t {
  kShutdownBegin = 0,
  kVemoServices = 1,
  kQmiServices = 2,
  kBaseband = 3,
  kShutdownEnd = 4,
  kLoggingSystem = 5,
};

// "kShutdownBegin" ... "kLoggingSystem"; "???" above 5.
const char* shutdownStageName(uint8_t stage);

// A counted membership of a dispatch group (Platform/Dispatch/GroupHold.h).
using GroupHold = dispatch::GroupHold;

// The three groups of one stage run, passed to every `shutdown` call of that stage. Each is
// entered while this object exists.
class ShutdownStageGroups {
 public:
  ShutdownStageGroups(dispatch::GroupRef notify, dispatch::GroupRef gate,
                      dispatch::GroupRef perform);
  ~ShutdownStageGroups();
  ShutdownStageGroups(const ShutdownStageGroups&) = delete;
  ShutdownStageGroups& operator=(const ShutdownStageGroups&) = delete;

  const dispatch::GroupRef& notifyGroup() const { return fNotify; }
  const dispatch::GroupRef& gateGroup() const { return fGate; }
  const dispatch::GroupRef& performGroup() const { return fPerform; }
  // Keeps the stage's Notify phase open for as long as the hold lives.
  GroupHold holdNotify() const { return GroupHold(fNotify); }

  // Runs `task` on `queue` once the gate opens; the stage's Perform wait covers it.
  void dispatchAfterGate(const dispatch::QueueRef& queue, dispatch::Work task) const;
  // The same, and the task gets a hold of the perform group: a copy it keeps keeps the stage's
  // Perform phase open until its asynchronous work drops it.
  void dispatchAfterGateWithGroup(const dispatch::QueueRef& queue,
                                  std::function<void(GroupHold)> task) const;

 private:
  dispatch::GroupRef fNotify;
  dispatch::GroupRef fGate;
  dispatch::GroupRef fPerform;
};

class ServiceManager : public hvu::SharedLoggable<ServiceManager>,
                       public hvu::Singleton<ServiceManager, ServiceManager,
                                             hvu::PthreadMutexGuardPolicy<ServiceManager>> {
 public:
  // One adapter per registered service. Operations are called on the manager's queue, which
  // blocks during the bounded waits: never wait on it from bootstrap or shutdown work.
  class Service {
   public:
    virtual ~Service() = default;
    virtual std::string getName() const = 0;
    virtual std::vector<uint8_t> getShutdownStages() const = 0;
    // Bootstrap work keeps a GroupHold of `group` while it is outstanding.
    virtual void bootstrap(const dispatch::GroupRef& group) = 0;
    // Called after every bootstrap finished or timed out.
    virtual void start() = 0;
    // Called once per stage it named, during the stage's Notify phase.
    virtual void shutdown(uint8_t stage, ShutdownStageGroups& groups) = 0;
  };

  // A service that only takes part in shutdown. T provides getName, getShutdownStages and
  // shutdown(stage, groups).
  template <typename T>
  class ShutdownService : public Service {
   public:
    explicit ShutdownService(std::shared_ptr<T> object) : fObject(std::move(object)) {}
    std::string getName() const override { return fObject->getName(); }
    std::vector<uint8_t> getShutdownStages() const override { return fObject->getShutdownStages(); }
    void bootstrap(const dispatch::GroupRef&) override {}
    void start() override {}
    void shutdown(uint8_t stage, ShutdownStageGroups& groups) override {
      fObject->shutdown(stage, groups);
    }

   protected:
    std::shared_ptr<T> fObject;
  };

  // A service that also bootstraps: T additionally provides bootstrap(GroupHold).
  template <typename T>
  class FullService : public ShutdownService<T> {
   public:
    explicit FullService(std::shared_ptr<T> object) : ShutdownService<T>(std::move(object)) {}
    void bootstrap(const dispatch::GroupRef& group) override {
      this->fObject->bootstrap(GroupHold(group));
    }
  };

  // A named function run in the Perform phase of one stage, on the default global queue.
  class FunctorShutdownService : public Service {
   public:
    FunctorShutdownService(std::string name, uint8_t stage, std::function<void()> function);
    std::string getName() const override { return fName; }
    std::vector<uint8_t> getShutdownStages() const override { return {fStage}; }
    void bootstrap(const dispatch::GroupRef&) override {}
    void start() override {}
    void shutdown(uint8_t stage, ShutdownStageGroups& groups) override;

   private:
    std::string fName;
    uint8_t fStage;
    std::function<void()> fFunction;
  };

  // The process-wide manager: ServiceManager::instance() (hvu::Singleton), created on first use
  // through create().
  //
  // A new manager. Its logger ("ServiceManager", domain "svcmgr") is attached from a task on the
  // manager's queue, to `server` or, when null, to the daemon's log server, so creating the
  // manager never calls into the log server on the creating thread (the log server's creation
  // creates the manager).
  static std::shared_ptr<ServiceManager> create(hvu::LogServerPtr server = nullptr);

  // Each returns at once; the work runs on the manager's queue in the order it was posted.
  void registerService(std::unique_ptr<Service> service);
  void registerShutdownFunctor(std::string name, uint8_t stage, std::function<void()> function);
  // Empties when every service was bootstrapped (or timed out) and started.
  dispatch::GroupRef bootstrap();
  // Empties when every stage has finished.
  dispatch::GroupRef shutdown();

  const std::string& getName() const { return fLogger.getName(); }

  // For tests: called on the manager's queue with each adapter's name as it is appended, so the
  // registration order shows even where no run follows. Null (the default) calls nothing.
  using RegistrationHook = void (*)(const std::string& name);
  static void setRegistrationHookForTesting(RegistrationHook hook);

  // Each wait of the manager is bounded by this.
  static constexpr dispatch::Nanos kWaitLimit = std::chrono::seconds(12);

  ~ServiceManager() override;

 private:
  ServiceManager();
  // Posts `run` to the queue; the group empties when it has finished.
  dispatch::GroupRef postRun(void (ServiceManager::*run)());
  void bootstrap_sync();
  void shutdown_sync();

  void log(hvu::LogLevel level, const std::string& text, const char* metadata = nullptr) const;

  std::vector<std::unique_ptr<Service>> fServices;
};
