#include "ZIV/Modules/Common/Source/Common/ModuleController.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/ModuleSwitchingEvents.h"
#include "Source/Events/StateDumpEvents.h"

namespace {

hvu::StaticLogger loggerOf(const std::string& controller, const char* method) {
  return makeLogger(controller + ":" + method);
}

}  // namespace

// ---- ModuleController ----

const char* ModuleController::asString(ControllerState state) {
  switch (state) {
    case kStateDeactivating:
      return "deactivating";
    case kStateActivating:
      return "activating";
    case kStateIdle:
      return "idle";
  }
  return "???";
}

ModuleController::ModuleController(std::string name, WirelessTechnologyList supported)
    : Monitor(name), fName(std::move(name)), fSupportedTechnologies(supported) {}

ModuleController::ModuleController(std::string name, WirelessTechnologyList supported,
                                   const hvu::concurrency::Monitor& shared)
    : Monitor(name, &shared), fName(std::move(name)), fSupportedTechnologies(supported) {}

ModuleController::~ModuleController() = default;

void ModuleController::start() {
  std::shared_ptr<ModuleController> self = shared_from_this();
  executeBlock([self] { self->registerForGlobalEvents(); });
}

void ModuleController::registerForGlobalEvents() { registerForGlobalEvents_sync(); }

void ModuleController::registerForGlobalEvents_sync() {
  assertSynchronized();
  std::weak_ptr<ModuleController> weak = weak_from_this();
  std::weak_ptr<void> owner = weak;
  event::dumpState.connect(
      [weak] {
        if (std::shared_ptr<ModuleController> self = weak.lock()) {
          self->executeBlock([self] { self->dumpState(); });
        }
      },
      owner);
  // These two move to the queue themselves, after entering the switch's group.
  event::switching.connect(
      [weak](WirelessTechnologyList technologies, const dispatch::GroupRef& group) {
        if (std::shared_ptr<ModuleController> self = weak.lock()) self->handleSwitching(technologies, group);
      },
      owner);
  event::switchComplete.connect(
      [weak](WirelessTechnologyList technologies, const dispatch::GroupRef& group) {
        if (std::shared_ptr<ModuleController> self = weak.lock()) self->handleSwitchComplete(technologies, group);
      },
      owner);
}

void ModuleController::setState(ControllerState state) {
  assertSynchronized();
  HVU_LOG(makeNamedLogger("arch"), 40, "%s: Changing state from %s to %s", fName.c_str(), asString(fControllerState),
          asString(state));
  fControllerState = state;
}

void ModuleController::addToActiveTechnologyMask(WirelessTechnologyList technologies) {
  assertSynchronized();
  HVU_LOG(loggerOf(fName, "addToActiveTechnologyMask"), 40, "Adding %s", ::asString(technologies).c_str());
  fActiveTechnologies = fActiveTechnologies | technologies;
}

void ModuleController::removeFromActiveTechnologyMask(WirelessTechnologyList technologies) {
  assertSynchronized();
  HVU_LOG(loggerOf(fName, "removeFromActiveTechnologyMask"), 40, "Removing %s", ::asString(technologies).c_str());
  fActiveTechnologies = fActiveTechnologies & ~technologies;
}

// ---- SimpleController ----

// What differs between the two halves of a switch.
struct SimpleController::Step {
  const char* fMethod;  // the logger's second part
  const char* fLine;    // "To %s, <verb> %s"
  ControllerState fBusyState;
  bool fAdds;
  void (ModuleController::*fRun)(WirelessTechnologyList, dispatch::GroupRef);
  void (ModuleController::*fUpdateMask)(WirelessTechnologyList);
};

const SimpleController::Step SimpleController::kDeactivation = {
    "handleSwitching_sync", "To %s, removed %s", kStateDeactivating, false, &SimpleController::deactivate,
    &ModuleController::removeFromActiveTechnologyMask};
const SimpleController::Step SimpleController::kActivation = {
    "handleSwitchComplete_sync", "To %s, added %s", kStateActivating, true, &SimpleController::activate,
    &ModuleController::addToActiveTechnologyMask};

void SimpleController::handleSwitching(WirelessTechnologyList technologies, dispatch::GroupRef group) {
  post(kDeactivation, technologies, std::move(group));
}

void SimpleController::handleSwitchComplete(WirelessTechnologyList technologies, dispatch::GroupRef group) {
  post(kActivation, technologies, std::move(group));
}

void SimpleController::handleSwitching_sync(WirelessTechnologyList technologies, const dispatch::GroupRef& group) {
  assertSynchronized();
  step_sync(kDeactivation, technologies, group);
}

void SimpleController::handleSwitchComplete_sync(WirelessTechnologyList technologies,
                                                 const dispatch::GroupRef& group) {
  assertSynchronized();
  step_sync(kActivation, technologies, group);
}

void SimpleController::post(const Step& step, WirelessTechnologyList technologies, dispatch::GroupRef group) {
  group->enter();
  std::shared_ptr<ModuleController> self = shared_from_this();
  notifyOnCompletion(getWorkGroup(), dispatch::Priority::kDefault, [self, &step, technologies, group] {
    static_cast<SimpleController*>(self.get())->step_sync(step, technologies, group);
    group->leave();
  });
}

void SimpleController::step_sync(const Step& step, WirelessTechnologyList technologies,
                                 const dispatch::GroupRef& group) {
  assertSynchronized();
  if (fControllerState != kStateIdle) {
    // A de/activation posted before this one began first; it holds the work group, so this step
    // runs once it has ended, on the masks it left.
    post(step, technologies, group);
    return;
  }
  const WirelessTechnologyList changed = step.fAdds ? technologies & ~fActiveTechnologies & fSupportedTechnologies
                                                    : fActiveTechnologies & ~technologies & fSupportedTechnologies;
  if (changed.empty()) return;
  HVU_LOG(loggerOf(fName, step.fMethod), 40, step.fLine, ::asString(technologies).c_str(),
          ::asString(changed).c_str());
  setState(step.fBusyState);
  group->enter();
  getWorkGroup()->enter();
  dispatch::GroupRef done = dispatch::Group::create();
  (this->*step.fRun)(changed, done);
  std::shared_ptr<ModuleController> self = shared_from_this();
  notifyOnCompletion(done, dispatch::Priority::kDefault, [self, &step, changed, group] {
    self->setState(kStateIdle);
    ((*self).*step.fUpdateMask)(changed);
    group->leave();
    self->getWorkGroup()->leave();
  });
}

// ---- ModulePersonality ----

ModulePersonality::ModulePersonality(const std::string& name, const std::string& type)
    : fName(hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(name))),
      fType(hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(type))),
      fIdentity(hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(type + ":" + name))) {}

std::string getPersonalityTransport(TsDictionaryRef parameters) {
  TsStringRef transport = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(parameters, "transport"));
  return transport ? std::string(TsStringGetView(transport)) : std::string();
}
