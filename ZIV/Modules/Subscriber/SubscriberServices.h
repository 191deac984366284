#pragma once
// What the carrier-settings requests ask of the subscriber side, each empty on this device until
// its owner, or a test, installs one:
//   - the SIM state of a slot, through the subscriber interface (getSubscriberInterface,
//     Source/Base/SettingsServices.h);
//   - the ICCID of the radio module's SIM model (ZIVRadioModule::getSimModel, none here);
//   - the embedded-SIM provisioning interface (getPellackInterface, never created here).
//
//   if (auto pellack = getPellackInterface()) {
//     std::optional<PellackProfileDetails> profile = callInterfaceSync(*pellack, slot);
//   }

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/SettingsServices.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Source/RadioModuleEventTypes.h"

// The radio module's SIM model.
class SimModel {
 public:
  virtual ~SimModel() = default;
  // The inserted SIM's ICCID; empty when it has none.
  virtual std::string copyIccid() = 0;
};

namespace subscriber {
// The SIM state of `slot` (kSimCardGw 0, kSimCard1x 1).
SimState getSimState(SubscriberInterface& subscriber, int32_t slot);
// The SIM model's ICCID; empty when it has none.
std::string copyIccid(SimModel& model);
}  // namespace subscriber

// The embedded-SIM provisioning interface. Its operations run on its own serial queue
// ("PellackInterface"), which callers reach through callInterfaceSync.
class PellackInterface {
 public:
  PellackInterface();
  virtual ~PellackInterface();
  PellackInterface(const PellackInterface&) = delete;
  PellackInterface& operator=(const PellackInterface&) = delete;

  // The profile record of a subscription slot, when there is one. Called on queue() only.
  virtual std::optional<PellackProfileDetails> copyProfileDetails(uint32_t slot) = 0;
  // Deletes every user profile for the embedded-SIM setting (1 or 2); `done` runs later, on
  // another queue, with the outcome. An interface that cannot answers false at once.
  virtual void deleteAllUserProfiles(uint32_t setting, std::function<void(bool succeeded)> done);

  const dispatch::QueueRef& queue() const { return fQueue; }

 private:
  dispatch::QueueRef fQueue;
};

// The process's interface, read under its holder's mutex; empty on this device.
std::shared_ptr<PellackInterface> getPellackInterface();
// Tests; null empties the holder again.
void installPellackInterfaceForTesting(std::shared_ptr<PellackInterface> pellack);

// The interface's profile record of `slot`, asked on its queue and waited for. Not to be called
// from that queue.
std::optional<PellackProfileDetails> callInterfaceSync(PellackInterface& pellack, uint32_t slot);
