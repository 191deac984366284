#pragma once
// The call-through layer to the SIM (SubscriberInterface.h), and the subscriber side's stand-ins
// that the carrier-settings requests ask:
//   - subscriber:: functions, each calling one interface operation. They take the interface by
//     reference, so a caller first tests what getSubscriberInterface (or the radio module's SIM
//     model) gave and takes its own fallback when it is empty (always, on this device);
//   - the radio module's SIM model (ZIVRadioModule::getSimModel, none here): a SubscriberInterface
//     that also tells its ICCID;
//   - the embedded-SIM provisioning interface (getPellackInterface, never created here).
//
//   if (auto s = getSubscriberInterface()) {
//     int64_t code = subscriber::getSimStateCode(*s);
//   }
//   if (auto pellack = getPellackInterface()) {
//     std::optional<PellackProfileDetails> profile = callInterfaceSync(*pellack, slot);
//   }

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Source/RadioModuleEventTypes.h"

class RegistrationInterface;

// The radio module's SIM model.
class SimModel : public SubscriberInterface {
 public:
  // The inserted SIM's ICCID; empty when it has none.
  virtual std::string copyIccid() = 0;
};

namespace subscriber {

SimState getSimState(SubscriberInterface& s, int32_t slot);
// The client's SIM-state code of slot 0: 12 unknown, 0 no SIM, 2 locked, 1 blocked, 8 ready,
// 10 permanently blocked, 9 dead, 14 inserted blank (12 for any other state).
int64_t getSimStateCode(SubscriberInterface& s);
int64_t simStateCode(SimState state);
int32_t getSimCardType(SubscriberInterface& s, int32_t slot);
int32_t getSimTrayStatus(SubscriberInterface& s);
void unlockPin(SubscriberInterface& s, std::string pin);
void unlockPuk(SubscriberInterface& s, const std::string& puk, const std::string& newPin);
// PIN retries in the low 32 bits, PUK retries in the high 32 bits.
uint64_t getPinPukRetryCounts(SubscriberInterface& s);
void changePin(SubscriberInterface& s, const std::string& oldPin, const std::string& newPin);
void saveSimLock(SubscriberInterface& s, bool enabled, const std::string& pin);
void fetchSimLock(SubscriberInterface& s);
std::string copyUniqueId(SubscriberInterface& s);
TsDictionaryRef copyMobileEquipmentInfo(SubscriberInterface& s);
// The SIM model's ICCID; empty when it has none.
std::string copyIccid(SimModel& model);
// Identity kind 0 or 3; empty when there is none.
std::string copyIccid(SubscriberInterface& s);
std::string copyImsi(SubscriberInterface& s);
std::string copyImsiMcc(SubscriberInterface& s);
std::string copyImsiMnc(SubscriberInterface& s);
std::string copyLastKnownMcc(SubscriberInterface& s);
Bytes copyGid1(SubscriberInterface& s);
Bytes copyGid2(SubscriberInterface& s);
void authenticate(SubscriberInterface& s, int32_t code, const Bytes& bytes, std::function<void(bool)> done);
void requestUiccAuthentication(SubscriberInterface& s, const std::string& client, SimAuthType type,
                               const AuthInfoMap& input, AuthCompletion done);
ImsInfoRef copyImsInfo(SubscriberInterface& s, int32_t a, int32_t b, int32_t c, int32_t d);
void authenticateForClient(SubscriberInterface& s, const std::string& client, const Bytes& rand,
                           const Bytes& challenge, AuthCompletion done);
bool getAuthInfo(SubscriberInterface& s, Bytes& first, Bytes& sres, Bytes& kc);
int32_t getSimReadinessForCalls(SubscriberInterface& s);
bool resetCsim(SubscriberInterface& s, std::function<void(bool)> done);
bool queryImsParameters(SubscriberInterface& s, int32_t which, std::string& out);

// (MCC, MNC) of an IMSI: both empty under 3 characters; the MNC has 3 digits where the MCC's
// table says so (and the IMSI has 6 characters), else 2 (with 5), else it is empty.
std::pair<std::string, std::string> splitImsi(const std::string& imsi);

// Buffer forms: the text and its zero are written only when the text is shorter than `size`;
// otherwise the buffer is left as it was. Whether it was written.
bool copyImsiMcc(SubscriberInterface& s, char* buffer, size_t size);
bool copyImsiMnc(SubscriberInterface& s, char* buffer, size_t size);
bool copyLastKnownMcc(SubscriberInterface& s, char* buffer, size_t size);
// The GID bytes, their count in `*length` and a zero after them; false, the buffer and the count
// untouched, when the file is empty or the bytes and their zero do not fit in `size`.
bool copyGid1(SubscriberInterface& s, uint8_t* buffer, size_t size, size_t* length);
bool copyGid2(SubscriberInterface& s, uint8_t* buffer, size_t size, size_t* length);

// The number of leading challenge bytes used as RAND: 16.
size_t maxAuthChallengeLength();
// The registration model's network-selection menu switch.
bool isNetworkSelectionMenuAvailable(RegistrationInterface& registration);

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
