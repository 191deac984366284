#include "ZIV/Modules/Subscriber/SubscriberServices.h"

#include <mutex>

namespace subscriber {

SimState getSimState(SubscriberInterface& subscriber, int32_t slot) { return subscriber.getSimState(slot); }

std::string copyIccid(SimModel& model) { return model.copyIccid(); }

}  // namespace subscriber

PellackInterface::PellackInterface() : fQueue(dispatch::createSerialQueue("PellackInterface")) {}

PellackInterface::~PellackInterface() = default;

namespace {

struct PellackHolder {
  std::mutex lock;
  std::shared_ptr<PellackInterface> instance;
};

PellackHolder& holder() {
  static auto* h = new PellackHolder;  // never destroyed: reachable from any thread at exit
  return *h;
}

}  // namespace

void PellackInterface::deleteAllUserProfiles(uint32_t /*setting*/, std::function<void(bool succeeded)> done) {
  if (done) done(false);
}

std::shared_ptr<PellackInterface> getPellackInterface() {
  PellackHolder& h = holder();
  std::lock_guard<std::mutex> held(h.lock);
  return h.instance;
}

void installPellackInterfaceForTesting(std::shared_ptr<PellackInterface> pellack) {
  PellackHolder& h = holder();
  std::lock_guard<std::mutex> held(h.lock);
  h.instance = std::move(pellack);
}

std::optional<PellackProfileDetails> callInterfaceSync(PellackInterface& pellack, uint32_t slot) {
  return pellack.queue()->syncResult([&] { return pellack.copyProfileDetails(slot); });
}
