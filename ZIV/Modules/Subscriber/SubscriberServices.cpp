#include "ZIV/Modules/Subscriber/SubscriberServices.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"

namespace subscriber_interface_detail {
Slot& slot() {
  static auto* s = new Slot;  // never destroyed: reachable from any thread at exit
  return *s;
}
}  // namespace subscriber_interface_detail

std::shared_ptr<SubscriberInterface> getSubscriberInterface() {
  auto& s = subscriber_interface_detail::slot();
  std::lock_guard<std::mutex> held(s.lock);
  if (!s.instance) s.instance.reset();  // drops a stale count along with the empty pointer
  return s.instance;
}

void installSubscriberInterfaceForTesting(std::shared_ptr<SubscriberInterface> subscriber) {
  auto& s = subscriber_interface_detail::slot();
  std::lock_guard<std::mutex> held(s.lock);
  s.instance = std::move(subscriber);
}

namespace subscriber {

namespace {

std::string identity(SubscriberInterface& s, int32_t kind) {
  std::string out;
  if (!s.copyIdentity(kind, out)) return {};
  return out;
}

Bytes gid(SubscriberInterface& s, int32_t which) {
  Bytes out;
  if (!s.copyGidFile(which, out)) return {};
  return out;
}

bool copyText(const std::string& text, char* buffer, size_t size) {
  if (!buffer || text.size() >= size) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

bool copyBytes(const Bytes& bytes, uint8_t* buffer, size_t size, size_t* length) {
  if (!buffer || !length || bytes.empty() || bytes.size() >= size) return false;
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = 0;
  *length = bytes.size();
  return true;
}

}  // namespace

SimState getSimState(SubscriberInterface& s, int32_t slot) { return s.getSimState(slot); }

int64_t simStateCode(SimState state) {
  switch (state) {
    case kSimStateNoSim: return 0;
    case kSimStateLocked: return 2;
    case kSimStateBlocked: return 1;
    case kSimStateReady: return 8;
    case kSimStatePermanentlyBlocked: return 10;
    case kSimStateDead: return 9;
    case kSimStateInsertedBlank: return 14;
    case kSimStateUnknown:
    case kSimStateDetected:
    case kSimStateAutoUnlock: break;
  }
  return 12;
}

int64_t getSimStateCode(SubscriberInterface& s) { return simStateCode(getSimState(s, kSimCardGw)); }
int32_t getSimCardType(SubscriberInterface& s, int32_t slot) { return s.getSimCardType(slot); }
int32_t getSimTrayStatus(SubscriberInterface& s) { return s.getSimTrayStatus(); }
void unlockPin(SubscriberInterface& s, std::string pin) { s.unlockPin(pin); }
void unlockPuk(SubscriberInterface& s, const std::string& puk, const std::string& newPin) { s.unlockPuk(puk, newPin); }

uint64_t getPinPukRetryCounts(SubscriberInterface& s) {
  uint32_t pin = 0;
  uint32_t puk = 0;
  s.getPinPukRetryCounts(pin, puk);
  return (static_cast<uint64_t>(puk) << 32) | pin;
}

void changePin(SubscriberInterface& s, const std::string& oldPin, const std::string& newPin) {
  s.changePin(oldPin, newPin);
}
void saveSimLock(SubscriberInterface& s, bool enabled, const std::string& pin) { s.saveSimLock(enabled, pin); }
void fetchSimLock(SubscriberInterface& s) { s.fetchSimLock(); }
std::string copyUniqueId(SubscriberInterface& s) { return s.copyUniqueId(); }
TsDictionaryRef copyMobileEquipmentInfo(SubscriberInterface& s) { return s.copyMobileEquipmentInfo(); }
std::string copyIccid(SimModel& model) { return model.copyIccid(); }
std::string copyIccid(SubscriberInterface& s) { return identity(s, kIdentityIccid); }
std::string copyImsi(SubscriberInterface& s) { return identity(s, kIdentityImsi); }
std::string copyImsiMcc(SubscriberInterface& s) { return splitImsi(copyImsi(s)).first; }
std::string copyImsiMnc(SubscriberInterface& s) { return splitImsi(copyImsi(s)).second; }
std::string copyLastKnownMcc(SubscriberInterface& s) { return splitImsi(identity(s, kIdentityLastKnownImsi)).first; }
Bytes copyGid1(SubscriberInterface& s) { return gid(s, 1); }
Bytes copyGid2(SubscriberInterface& s) { return gid(s, 2); }

void authenticate(SubscriberInterface& s, int32_t code, const Bytes& bytes, std::function<void(bool)> done) {
  s.authenticate(code, bytes, std::move(done));
}
void requestUiccAuthentication(SubscriberInterface& s, const std::string& client, SimAuthType type,
                               const AuthInfoMap& input, AuthCompletion done) {
  s.requestUiccAuthentication(client, type, input, std::move(done));
}
ImsInfoRef copyImsInfo(SubscriberInterface& s, int32_t a, int32_t b, int32_t c, int32_t d) {
  return s.copyImsInfo(a, b, c, d);
}
void authenticateForClient(SubscriberInterface& s, const std::string& client, const Bytes& rand,
                           const Bytes& challenge, AuthCompletion done) {
  s.authenticateForClient(client, rand, challenge, std::move(done));
}
bool getAuthInfo(SubscriberInterface& s, Bytes& first, Bytes& sres, Bytes& kc) { return s.getAuthInfo(first, sres, kc); }
int32_t getSimReadinessForCalls(SubscriberInterface& s) { return s.getSimReadinessForCalls(); }
bool resetCsim(SubscriberInterface& s, std::function<void(bool)> done) { return s.resetCsim(std::move(done)); }
bool queryImsParameters(SubscriberInterface& s, int32_t which, std::string& out) {
  return s.queryImsParameters(which, out);
}

std::pair<std::string, std::string> splitImsi(const std::string& imsi) {
  if (imsi.size() < 3) return {};
  std::string mcc = imsi.substr(0, 3);
  const unsigned mccNumber = static_cast<unsigned>(std::strtoul(mcc.c_str(), nullptr, 10));
  std::string mnc;
  if (isThreeDigitMncForImsi(mccNumber, imsi.c_str())) {
    if (imsi.size() >= 6) mnc = imsi.substr(3, 3);
  } else if (imsi.size() >= 5) {
    mnc = imsi.substr(3, 2);
  }
  return {std::move(mcc), std::move(mnc)};
}

bool copyImsiMcc(SubscriberInterface& s, char* buffer, size_t size) { return copyText(copyImsiMcc(s), buffer, size); }
bool copyImsiMnc(SubscriberInterface& s, char* buffer, size_t size) { return copyText(copyImsiMnc(s), buffer, size); }
bool copyLastKnownMcc(SubscriberInterface& s, char* buffer, size_t size) {
  return copyText(copyLastKnownMcc(s), buffer, size);
}
bool copyGid1(SubscriberInterface& s, uint8_t* buffer, size_t size, size_t* length) {
  return copyBytes(copyGid1(s), buffer, size, length);
}
bool copyGid2(SubscriberInterface& s, uint8_t* buffer, size_t size, size_t* length) {
  return copyBytes(copyGid2(s), buffer, size, length);
}

size_t maxAuthChallengeLength() { return 16; }

bool isNetworkSelectionMenuAvailable(RegistrationInterface& registration) {
  return registration.isNetworkSelectionMenuEnabled();
}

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
