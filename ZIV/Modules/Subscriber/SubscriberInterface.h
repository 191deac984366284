#pragma once
// The daemon's one interface to the SIM: state, PIN and PUK, identities, mobile-equipment
// information, SIM authentication for EAP and IMS, and a few SIM services. Callers reach it
// through the process-wide slot (getSubscriberInterface, always empty on this device) or as the
// radio module's SIM model, and call it through the subscriber:: functions of
// SubscriberServices.h. Every operation has a neutral answer, so an implementation (or a test
// double) overrides only what it serves; a completion the interface does not keep is dropped.
// None of these logs a PIN, a PUK or an authentication value.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"

namespace subscriber {
using Bytes = std::vector<uint8_t>;
// Authentication items by kind (Rand 0 ... Auts 9), exchanged with the SIM.
using AuthInfoMap = std::map<UiccAuthKey, Bytes>;
using AuthCompletion = std::function<void(const AuthInfoMap& result)>;

// Identity kinds of copyIdentity.
inline constexpr int32_t kIdentityIccid = 0;
inline constexpr int32_t kIdentityImsi = 3;
inline constexpr int32_t kIdentityLastKnownImsi = 34;  // its MCC part is the last-known MCC
}  // namespace subscriber

class SubscriberInterface {
 public:
  virtual ~SubscriberInterface() = default;

  // The SIM state of a slot (0 the GW slot, 1 the 1x slot).
  virtual subscriber::SimState getSimState(int32_t /*slot*/) { return subscriber::kSimStateUnknown; }
  virtual int32_t getSimCardType(int32_t /*slot*/) { return 0; }
  virtual int32_t getSimTrayStatus() { return 0; }
  virtual void unlockPin(const std::string& /*pin*/) {}
  virtual void unlockPuk(const std::string& /*puk*/, const std::string& /*newPin*/) {}
  virtual void getPinPukRetryCounts(uint32_t& pin, uint32_t& puk) { pin = puk = 0; }
  virtual void changePin(const std::string& /*oldPin*/, const std::string& /*newPin*/) {}
  virtual void saveSimLock(bool /*enabled*/, const std::string& /*pin*/) {}
  virtual void fetchSimLock() {}  // the state reaches clients as an event
  virtual std::string copyUniqueId() { return {}; }
  // An owned dictionary for the caller, or null.
  virtual TsDictionaryRef copyMobileEquipmentInfo() { return nullptr; }
  // The identity of `kind` (subscriber::kIdentity...); false when there is none.
  virtual bool copyIdentity(int32_t /*kind*/, std::string& /*out*/) { return false; }
  // The bytes of GID file 1 or 2; false when it cannot be read.
  virtual bool copyGidFile(int32_t /*which*/, subscriber::Bytes& /*out*/) { return false; }
  // A SIM operation with `code` on `bytes`; `done` gets the success flag.
  virtual void authenticate(int32_t /*code*/, const subscriber::Bytes& /*bytes*/, std::function<void(bool)> /*done*/) {}
  virtual void requestUiccAuthentication(const std::string& /*client*/, subscriber::SimAuthType /*type*/,
                                         const subscriber::AuthInfoMap& /*input*/, subscriber::AuthCompletion /*done*/) {}
  virtual subscriber::ImsInfoRef copyImsInfo(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/, int32_t /*d*/) {
    return nullptr;
  }
  virtual void authenticateForClient(const std::string& /*client*/, const subscriber::Bytes& /*rand*/,
                                     const subscriber::Bytes& /*challenge*/, subscriber::AuthCompletion /*done*/) {}
  // The last authentication's three values; false when there was none.
  virtual bool getAuthInfo(subscriber::Bytes& /*first*/, subscriber::Bytes& /*sres*/, subscriber::Bytes& /*kc*/) {
    return false;
  }
  virtual int32_t getSimReadinessForCalls() { return 0; }
  // Asks the SIM side to reset the CSIM application; `done` runs later, on another queue, with
  // the outcome. False (and `done` dropped) when the request cannot be made.
  virtual bool resetCsim(std::function<void(bool succeeded)> /*done*/) { return false; }
  virtual bool queryImsParameters(int32_t /*which*/, std::string& /*out*/) { return false; }
};

namespace subscriber_interface_detail {
struct Slot {
  std::mutex lock;
  std::shared_ptr<SubscriberInterface> instance;
};
Slot& slot();
}  // namespace subscriber_interface_detail

// A copy of the process-wide interface, taken under the slot's mutex; empty on this device.
std::shared_ptr<SubscriberInterface> getSubscriberInterface();
// Tests; null empties the slot again.
void installSubscriberInterfaceForTesting(std::shared_ptr<SubscriberInterface> subscriber);
