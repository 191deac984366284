#pragma once
// The daemon's arbiter of airplane mode. Components do not set the mode: they hold named
// assertions. An enter assertion asks for airplane mode, a forbid assertion keeps it from being
// entered. Each change of the live assertions re-evaluates the mode, logs the decision with
// every name, and publishes the mode as "/wd/props/airplane_mode". Everything runs on the queue
// "AirplaneMode" (logger "rm.airplane").
//
//   AirplaneMode::Handle held = AirplaneMode::instance()->createEnterAssertion("QcxSettings");
//   held.reset();   // the assertion ends when its last holder lets go
//
// The lists keep weak references only. Nothing in the daemon adds a forbid assertion; tests do.

#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"

class AirplaneMode : public hvu::SharedLoggable<AirplaneMode>,
                     public hvu::Singleton<AirplaneMode, AirplaneMode, hvu::PthreadMutexGuardPolicy<AirplaneMode>> {
 public:
  // An assertion: its name, held for as long as the assertion is to hold.
  using Handle = std::shared_ptr<std::string>;

  // A new object, its bootstrap posted (the singleton's creator; tests make their own).
  static std::shared_ptr<AirplaneMode> create();
  ~AirplaneMode() override;

  std::string getName() const { return "AirplaneMode"; }

  // Any thread. The handle's release re-evaluates ("cleanup") while the object exists.
  Handle createHandle(std::string name);
  // Any thread: the handle at once; the assertion joins the list on the queue ("enter-assertion").
  Handle createEnterAssertion(std::string name);
  // Tests only: nothing in the daemon forbids airplane mode.
  Handle createForbidAssertionForTesting(std::string name);

  // Waits for the queue (never call from it).
  bool isAirplaneModeOn() const;

 private:
  AirplaneMode();
  // A handle now; on the queue its weak reference joins the enter (or forbid) list.
  Handle addAssertion(std::string name, bool forbid);
  void bootstrap_sync();
  void evaluate_sync(const char* reason);
  std::string assertionListsText_sync() const;
  void dumpState_sync();
  void setAirplaneMode_sync(bool on);
  static void prune(std::vector<std::weak_ptr<std::string>>& list);

  hvu::RestModule fRestModule;
  rest::property_source_t<rest::airplane_mode> fAirplaneModeSource;
  bool fAirplaneMode = false;
  std::vector<std::weak_ptr<std::string>> fEnterAssertions;
  std::vector<std::weak_ptr<std::string>> fForbidAssertions;
};
