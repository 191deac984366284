#pragma once
// Module controllers: components that serve a set of wireless technologies and switch them when
// the daemon changes technologies. Whoever switches fires "switching" with the new list and a
// group, waits for the group, then fires "switchComplete" the same way:
//
//   auto g = dispatch::Group::create();
//   event::switching(WirelessTechnologyList(kWirelessTechnologyLte), g);
//   g->wait(dispatch::Time::forever());   // every controller has deactivated what it drops
//
// A SimpleController deactivates the supported technologies that the new list drops on
// "switching" and activates those it adds on "switchComplete"; the group stays entered until
// its subclass has finished (deactivate/activate keep their group entered meanwhile) and the
// active mask has changed. Each de/activation runs inside the controller's work group, which the
// next switch waits to be empty: a switch that arrives during one is taken up once it ended.
//
// Controllers are shared objects (std::make_shared); start() subscribes them to "dumpState",
// "switching" and "switchComplete" for as long as they live. Their state changes only on their
// monitor's queue.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Monitor.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

class ModuleController : public hvu::concurrency::Monitor, public std::enable_shared_from_this<ModuleController> {
 public:
  enum ControllerState : int32_t {
    kStateDeactivating = 0,
    kStateActivating = 1,
    kStateIdle = 2,
  };
  // "deactivating", "activating", "idle"; "???" for any other value.
  static const char* asString(ControllerState state);

  // A controller on a monitor queue of its own, named after it.
  ModuleController(std::string name, WirelessTechnologyList supported);
  // The same, its queue serialised with `shared`'s.
  ModuleController(std::string name, WirelessTechnologyList supported, const hvu::concurrency::Monitor& shared);
  ~ModuleController() override;

  // Subscribes the controller to the three events (on its queue).
  virtual void start();
  virtual void handleSwitching(WirelessTechnologyList technologies, dispatch::GroupRef group) = 0;
  virtual void handleSwitchComplete(WirelessTechnologyList technologies, dispatch::GroupRef group) = 0;
  virtual const std::string& getName() const { return fName; }

  // On the controller's queue: "%s: Changing state from %s to %s" (logger "arch"), then stores it.
  void setState(ControllerState state);
  // On the controller's queue: "Adding %s" / "Removing %s", then the mask changes.
  void addToActiveTechnologyMask(WirelessTechnologyList technologies);
  void removeFromActiveTechnologyMask(WirelessTechnologyList technologies);

  // Read on the controller's queue.
  ControllerState getState() const { return fControllerState; }
  WirelessTechnologyList getSupportedTechnologies() const { return fSupportedTechnologies; }
  WirelessTechnologyList getActiveTechnologies() const { return fActiveTechnologies; }

 protected:
  // The subclass starts (stops) serving `technologies` and keeps `group` entered until it is done.
  virtual void activate(WirelessTechnologyList technologies, dispatch::GroupRef group) = 0;
  virtual void deactivate(WirelessTechnologyList technologies, dispatch::GroupRef group) = 0;
  virtual void registerForGlobalEvents();
  virtual void registerForGlobalEvents_sync();
  virtual void dumpState() = 0;

  std::string fName;
  ControllerState fControllerState = kStateIdle;
  WirelessTechnologyList fSupportedTechnologies;
  WirelessTechnologyList fActiveTechnologies;
};

class SimpleController : public ModuleController {
 public:
  using ModuleController::ModuleController;

  void handleSwitching(WirelessTechnologyList technologies, dispatch::GroupRef group) override;
  void handleSwitchComplete(WirelessTechnologyList technologies, dispatch::GroupRef group) override;

 protected:
  void handleSwitching_sync(WirelessTechnologyList technologies, const dispatch::GroupRef& group);
  void handleSwitchComplete_sync(WirelessTechnologyList technologies, const dispatch::GroupRef& group);

 private:
  struct Step;
  static const Step kDeactivation;
  static const Step kActivation;
  // Enters the switch's group and runs the step on the queue once the work group is empty.
  void post(const Step& step, WirelessTechnologyList technologies, dispatch::GroupRef group);
  void step_sync(const Step& step, WirelessTechnologyList technologies, const dispatch::GroupRef& group);
};

// The record that names a module instance.
struct ModulePersonality {
  ModulePersonality(const std::string& name, const std::string& type);

  hvu::ts::TsStringSharedRef fName;
  hvu::ts::TsStringSharedRef fType;
  hvu::ts::TsStringSharedRef fIdentity;  // "<type>:<name>"
};

// The "transport" text of a module's creation parameters; empty when it is missing or not a
// string.
std::string getPersonalityTransport(TsDictionaryRef parameters);
