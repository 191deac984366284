#pragma once
// The embedded-SIM provisioning interface, from its holder: none is ever created on this device,
// so callers find it empty; a test installs a fake. Safe from any thread.
//
//   if (auto pellack = getPellackInterface()) pellack->deleteAllUserProfiles(setting, done);

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class PellackInterface {
 public:
  virtual ~PellackInterface() = default;
  // Deletes every user profile for the embedded-SIM setting (1 or 2); `done` runs later, on
  // another queue, with the outcome.
  virtual void deleteAllUserProfiles(uint32_t setting, std::function<void(bool succeeded)> done) = 0;
};

namespace pellack_detail {
struct Holder {
  std::mutex lock;
  std::shared_ptr<PellackInterface> instance;
};
inline Holder& holder() {
  static auto* h = new Holder;  // never destroyed: reachable from any thread at exit
  return *h;
}
}  // namespace pellack_detail

// The interface under its holder's mutex; empty when none was created.
inline std::shared_ptr<PellackInterface> getPellackInterface() {
  auto& h = pellack_detail::holder();
  std::lock_guard<std::mutex> held(h.lock);
  return h.instance;
}
// Tests; null empties the holder again.
inline void installPellackInterfaceForTesting(std::shared_ptr<PellackInterface> pellack) {
  auto& h = pellack_detail::holder();
  std::lock_guard<std::mutex> held(h.lock);
  h.instance = std::move(pellack);
}
