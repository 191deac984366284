#include "ZIV/Source/AirplaneMode.h"

#include <algorithm>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/StateDumpEvents.h"

namespace {

constexpr hvu::LogLevel kDecisionLevel = 40;

std::string names(const std::vector<std::weak_ptr<std::string>>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    std::shared_ptr<std::string> name = list[i].lock();
    out += name ? *name : std::string("<expired>");
  }
  return out;
}

}  // namespace

AirplaneMode::AirplaneMode() : SharedLoggable("AirplaneMode", "rm.airplane"), fRestModule(getQueue(), "AirplaneMode") {}

AirplaneMode::~AirplaneMode() = default;

std::shared_ptr<AirplaneMode> AirplaneMode::create() {
  std::shared_ptr<AirplaneMode> mode = make_shared_ptr(new AirplaneMode);
  mode->execute([mode] { mode->bootstrap_sync(); });
  return mode;
}

void AirplaneMode::bootstrap_sync() {
  assertSynchronized();
  hvu::connect(*this, event::dumpState, &AirplaneMode::dumpState_sync);
  fRestModule.connect(restEndpoint());
  fAirplaneModeSource.bind(fRestModule);
  fAirplaneModeSource.publish(fAirplaneMode);
}

AirplaneMode::Handle AirplaneMode::createHandle(std::string name) {
  std::weak_ptr<AirplaneMode> weak = weak_from_this();
  return Handle(new std::string(std::move(name)), [weak](std::string* held) {
    delete held;
    if (std::shared_ptr<AirplaneMode> self = weak.lock()) {
      self->execute([self] { self->evaluate_sync("cleanup"); });
    }
  });
}

AirplaneMode::Handle AirplaneMode::addAssertion(std::string name, bool forbid) {
  Handle handle = createHandle(std::move(name));
  std::shared_ptr<AirplaneMode> self = shared_from_this();
  std::weak_ptr<std::string> entry = handle;
  execute([self, entry, forbid] {
    (forbid ? self->fForbidAssertions : self->fEnterAssertions).push_back(entry);
    self->evaluate_sync(forbid ? "forbid-assertion" : "enter-assertion");
  });
  return handle;
}

AirplaneMode::Handle AirplaneMode::createEnterAssertion(std::string name) { return addAssertion(std::move(name), false); }

AirplaneMode::Handle AirplaneMode::createForbidAssertionForTesting(std::string name) {
  return addAssertion(std::move(name), true);
}

bool AirplaneMode::isAirplaneModeOn() const {
  return executeSync([this] { return fAirplaneMode; });
}

void AirplaneMode::prune(std::vector<std::weak_ptr<std::string>>& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<std::string>& w) { return w.expired(); }),
             list.end());
}

void AirplaneMode::evaluate_sync(const char* reason) {
  assertSynchronized();
  prune(fEnterAssertions);
  prune(fForbidAssertions);
  const bool enter = !fEnterAssertions.empty();
  const bool forbid = !fForbidAssertions.empty();
  const char* prefix;
  bool next;
  if (fAirplaneMode) {
    prefix = !enter ? "Exiting airplane mode; " : forbid ? "Forced airplane mode ON; " : "Keeping airplane mode ON; ";
    next = enter;
  } else {
    prefix = !enter ? "Keeping airplane mode OFF; " : forbid ? "Forced airplane mode OFF; " : "Entering airplane mode; ";
    next = enter && !forbid;
  }
  HVU_LOG_STREAM(fLogger, kDecisionLevel) << prefix << assertionListsText_sync() << " [" << reason << "]";
  if (next != fAirplaneMode) setAirplaneMode_sync(next);
}

std::string AirplaneMode::assertionListsText_sync() const {
  assertSynchronized();
  return " enter-assertions: [" + names(fEnterAssertions) + "];" + " forbid-assertions: [" + names(fForbidAssertions) +
         "]";
}

void AirplaneMode::dumpState_sync() {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, kDecisionLevel) << assertionListsText_sync();
}

void AirplaneMode::setAirplaneMode_sync(bool on) {
  assertSynchronized();
  fAirplaneMode = on;
  fAirplaneModeSource.publish(on);
}
