#include "ZIV/Modules/CallModule/AlternateCallList.h"

#include <sys/types.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Assertions/PruvelVemoAssertion.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/TraceFacades.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"
#include "ZIV/Modules/CallModule/CallValues.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/ProviderConnections.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

using UuidBytes = AlternateCallList::UuidBytes;
using AlternateCall = AlternateCallList::AlternateCall;

constexpr uint32_t kCallModule = 5;   // "clm": the Part's messages
constexpr uint32_t kDumpModule = 28;  // "alt": the state dump
#define ALT_LOG(...) HVU_LOG(makeModuleLogger(kCallModule), 40, __VA_ARGS__)

constexpr int kOk = 0;
constexpr int kNoSuchEntry = 2;
constexpr int kOutOfResources = 12;
constexpr int kAlreadyRegistered = 17;
constexpr int kInvalidArgument = 22;

constexpr uint32_t kStatusMask = 0xf;
constexpr uint32_t kStatusActive = 0, kStatusHeld = 1, kStatusDialing = 3, kStatusRinging = 4,
                   kStatusDisconnected = 5, kStatusWaiting = 7;
constexpr uint32_t kAudioConferenceBit = 1u << 24;
constexpr uint32_t kVideoBit = 1u << 28;

constexpr int32_t kEventStatus = 115;
constexpr int32_t kEventRequestAnswer = 117;
constexpr int32_t kEventRequestDisconnect = 118;

using ProviderKey = std::pair<uint32_t, uint32_t>;  // (call type, provider)
const ProviderKey kVideoProvider{4, 1};
const ProviderKey kAudioConferenceProvider{16, 2};
constexpr const char* kVideoLaunchNotification = "com.vorlane.private.telephony.vistacall_launchnotification";
constexpr const char* kAudioLaunchNotification = "com.vorlane.private.telephony.vistacall_audio_launchnotification";
constexpr const char* kAssertionClient = "alt-call-model";

struct Provider {
  UuidBytes fUuid{};
  uint32_t fCallType = 0;
  uint32_t fProvider = 0;
  vemo::object fConnection;
};

struct PendingDial {
  std::string fAddress;
  std::string fSource;
  uint32_t fCallType = 0;
  uint32_t fProvider = 0;
  AlternateCallList::EventBlock fEvents;
};

// Guarded by the list lock.
struct Calls {
  std::map<UuidBytes, AlternateCall> fCalls;  // bytewise UUID order
  std::vector<vemo::object> fWatched;         // reporters with an invalidation callback
};
// Guarded by the provider lock. One index by (call type, provider), compared as a pair, and
// one by UUID: each provider is found by either.
struct Providers {
  std::map<ProviderKey, Provider> fByKind;
  std::map<UuidBytes, ProviderKey> fByUuid;
  std::vector<PendingDial> fPending;
  std::vector<vemo::object> fWatched;
};

QrsMutex& listLock() {
  static QrsMutex* lock = new QrsMutex("Alternate CallList Lock");  // never destroyed
  return *lock;
}
const bool kListLockMade = (listLock(), true);  // made during static initialisation
Calls& calls() {
  static Calls* c = new Calls;
  return *c;
}
std::mutex& providerLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
Providers& providers() {
  static Providers* p = new Providers;
  return *p;
}

void dumpTheList() { AlternateCallList::dumpState(); }
const bool kBound = (bindAlternateCallListDump(&dumpTheList), true);

std::string textOf(const UuidBytes& uuid) {
  TsUUIDBytes raw{};
  std::memcpy(raw.byte, uuid.data(), uuid.size());
  return uuidToString(uuidFromBytes(raw));
}

uid_t userOf(const vemo::object& connection) {
  return connection.isConnection() ? vemo::connection(connection).uid() : static_cast<uid_t>(-1);
}

bool contains(const std::vector<vemo::object>& watched, const vemo::object& connection) {
  for (const vemo::object& c : watched) {
    if (c == connection) return true;
  }
  return false;
}
void forget(std::vector<vemo::object>& watched, const vemo::object& connection) {
  std::erase_if(watched, [&](const vemo::object& c) { return c == connection; });
}

bool makeUuid(UuidBytes* out) {
  TsUUIDRef uuid = TsUUIDCreate();
  if (!uuid) return false;
  const TsUUIDBytes raw = TsUUIDGetUUIDBytes(uuid);
  TsRelease(uuid);
  std::memcpy(out->data(), raw.byte, out->size());
  return true;
}

int64_t roundedDuration(const AlternateCall& call) { return std::llround(call.fLastTime - call.fStartTime); }

AlternateCallRecord recordOf(const AlternateCall& call, uint32_t flags) {
  AlternateCallRecord r;
  r.fStartTime = call.fStartTime;
  r.fCallFlags = flags;
  r.fExternalId = call.fExternalId;
  r.fAddress = call.fAddress;
  r.fSource = call.fSource;
  r.fMobileCountryCode = call.fMobileCountryCode;
  r.fIsoCountryCode = call.fIsoCountryCode;
  return r;
}

// To every registered client. Bits 8-15 are cleared in what is sent; the stored word stays.
void notifyClients(int32_t event, const UuidBytes& uuid, const AlternateCall& call) {
  CallNotificationsHandler::create()->sendAlternateCallNotification(
      vemo::object(), static_cast<HvEvent>(event), recordOf(call, call.fFlags & ~0xff00u), roundedDuration(call),
      uuid);
}

// The provider that serves a call of these flags, if any.
std::optional<ProviderKey> providerKindOf(uint32_t flags) {
  if (flags & kVideoBit) return kVideoProvider;
  if (flags & kAudioConferenceBit) return kAudioConferenceProvider;
  return std::nullopt;
}

// To the provider of the call's kind. A disconnect request goes out as a status event with the
// status disconnected, which `call` then holds.
void notifyProvider(int32_t event, const UuidBytes& uuid, AlternateCall& call) {
  vemo::object target;
  {
    std::lock_guard<std::mutex> held(providerLock());
    std::optional<ProviderKey> kind = providerKindOf(call.fFlags);
    auto it = kind ? providers().fByKind.find(*kind) : providers().fByKind.end();
    if (it != providers().fByKind.end()) target = it->second.fConnection;
  }
  if (target.isNull()) {
    ALT_LOG("No service provider for call [%s]", textOf(uuid).c_str());
    return;
  }
  if (event == kEventRequestDisconnect) {
    call.fFlags = (call.fFlags & ~kStatusMask) | kStatusDisconnected;
    event = kEventStatus;
  }
  CallNotificationsHandler::create()->sendAlternateCallNotification(
      target, static_cast<HvEvent>(event), recordOf(call, call.fFlags), roundedDuration(call), uuid);
}

bool isUpdateStatus(int64_t status) {
  return status == kStatusActive || status == kStatusHeld || status == kStatusDialing || status == kStatusRinging;
}
uint32_t statusOf(const AlternateCall& call) { return call.fFlags & kStatusMask; }

// The reporter went away: its calls go, without events.
void removeCallsOf(const vemo::object& connection) {
  QrsMutex::Guard held(listLock());
  const size_t removed =
      std::erase_if(calls().fCalls, [&](const auto& entry) { return entry.second.fConnection == connection; });
  forget(calls().fWatched, connection);
  ALT_LOG("Connection invalidated, call found: %s", removed ? "true" : "false");
}

// The provider went away: it goes with the dial requests waiting for it, and so does the
// connection the registration listed.
void removeProvidersOf(const vemo::object& connection) {
  std::vector<UuidBytes> gone;
  {
    std::lock_guard<std::mutex> held(providerLock());
    Providers& p = providers();
    for (auto it = p.fByKind.begin(); it != p.fByKind.end();) {
      if (!(it->second.fConnection == connection)) {
        ++it;
        continue;
      }
      const ProviderKey kind = it->first;
      ALT_LOG("Unregistering service provider [%d, %d]", kind.first, kind.second);
      std::erase_if(p.fPending, [&](const PendingDial& d) { return ProviderKey{d.fCallType, d.fProvider} == kind; });
      gone.push_back(it->second.fUuid);
      p.fByUuid.erase(it->second.fUuid);
      it = p.fByKind.erase(it);
    }
    forget(p.fWatched, connection);
  }
  for (const UuidBytes& uuid : gone) unregisterProviderConnection(uuid.data(), uuid.size());
}

// False when the request server refused the callback.
bool watch(const vemo::object& connection, void (*onGone)(const vemo::object&)) {
  return WdVemoServer::addInvalidationCallback(vemo::connection(connection),
                                               [onGone](const vemo::connection& gone) { onGone(gone); });
}

void countryOfNetwork(int32_t* mcc, std::string* iso) {
  *mcc = 0;
  iso->clear();
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
  if (!registration) return;
  const uint32_t code = registration->getMobileCountryCode();
  *mcc = static_cast<int32_t>(code);
  *iso = IsoMccCache::instance().copyIsoForMcc(code);
}

}  // namespace

bool AlternateCallList::add(const std::string& address, const std::string& name, const std::string& source,
                            uint32_t flags, double start, int32_t externalId, const vemo::object& connection,
                            UuidBytes* uuid) {
  AlternateCall call;
  countryOfNetwork(&call.fMobileCountryCode, &call.fIsoCountryCode);
  if (!makeUuid(&call.fUuid)) {
    ALT_LOG("AlternateCallList::add: Bad UUID. Returning");
    return false;
  }
  if (uuid) *uuid = call.fUuid;
  call.fAddress = address;
  call.fName = name;
  call.fSource = source;
  call.fFlags = flags;
  call.fExternalId = externalId;
  call.fConnection = connection;
  call.fStartTime = start;
  call.fLastTime = start;
  const bool client = connection.isConnection();
  bool inserted = false;
  bool newlyWatched = false;
  {
    QrsMutex::Guard held(listLock());
    Calls& c = calls();
    size_t ofUser = 0;
    if (client) {
      const uid_t user = userOf(connection);
      for (const auto& [id, existing] : c.fCalls) {
        if (existing.fConnection.isConnection() && userOf(existing.fConnection) == user) ++ofUser;
      }
    }
    if (ofUser >= kMaxCallsPerUser) {
      ALT_LOG("Refusing call to %s: its user holds %zu calls already", address.c_str(), ofUser);
    } else {
      inserted = c.fCalls.emplace(call.fUuid, call).second;
    }
    if (client && !contains(c.fWatched, connection)) {
      c.fWatched.push_back(connection);
      newlyWatched = true;
    }
    if (inserted) {
      notifyClients(kEventStatus, call.fUuid, call);
      ALT_LOG("Created new call [%s]", textOf(call.fUuid).c_str());
    } else {
      ALT_LOG("Failed to create new call to: %s", address.c_str());
    }
  }
  // Outside the lock: a connection already gone calls back at once, and that takes the lock.
  if (newlyWatched) watch(connection, &removeCallsOf);
  if (inserted && client) WdVemoServer::addAssertion(PruvelVemoAssertion::getName(), connection, kAssertionClient);
  return inserted;
}

bool AlternateCallList::updateCall(const UuidBytes& uuid, int64_t status, double start, double end,
                                   const vemo::object& connection) {
  bool released = false;
  vemo::object reporter;
  {
    QrsMutex::Guard held(listLock());
    auto it = calls().fCalls.find(uuid);
    // Only the client that reported the call may change it.
    if (it == calls().fCalls.end() || !(it->second.fConnection == connection)) {
      ALT_LOG("Update failed for invalid call [%s]", textOf(uuid).c_str());
      return false;
    }
    if (!isUpdateStatus(status) && status != kStatusDisconnected) return false;
    AlternateCall& call = it->second;
    call.fFlags = (call.fFlags & ~kStatusMask) | static_cast<uint32_t>(status);
    call.fStartTime = start;
    call.fLastTime = end;
    const AlternateCall copy = call;
    if (status == kStatusDisconnected) {
      ALT_LOG("Disconnected call [%s]", textOf(uuid).c_str());
      reporter = call.fConnection;
      released = true;
      calls().fCalls.erase(it);
    } else {
      ALT_LOG("Updating call [%s] to %d", textOf(uuid).c_str(), static_cast<int>(status));
    }
    notifyClients(kEventStatus, uuid, copy);
  }
  if (released && reporter.isConnection()) WdVemoServer::removeAssertion(PruvelVemoAssertion::getName(), reporter);
  return true;
}

bool AlternateCallList::copyCall(const UuidBytes& uuid, bool remove, const std::string* newSource,
                                 AlternateCall* out) {
  QrsMutex::Guard held(listLock());
  auto it = calls().fCalls.find(uuid);
  if (it == calls().fCalls.end()) return false;
  if (newSource) it->second.fSource = *newSource;
  if (out) *out = it->second;
  if (remove) calls().fCalls.erase(it);
  return true;
}

bool AlternateCallList::getNextCallInfo(int32_t* cookie, uint32_t, AlternateCall* out) {
  if (!cookie) return false;
  const int64_t index = static_cast<int64_t>(*cookie) >> 16;
  QrsMutex::Guard held(listLock());
  const auto& all = calls().fCalls;
  // The next cookie must fit as well.
  if (index < 0 || index >= static_cast<int64_t>(all.size()) || index + 1 > 0x7fff) return false;
  auto it = std::next(all.begin(), static_cast<std::ptrdiff_t>(index));
  if (out) *out = it->second;
  *cookie = static_cast<int32_t>((index + 1) << 16);
  return true;
}

std::vector<AlternateCall> AlternateCallList::getAllCalls() {
  QrsMutex::Guard held(listLock());
  std::vector<AlternateCall> out;
  for (const auto& [uuid, call] : calls().fCalls) out.push_back(call);
  return out;
}

size_t AlternateCallList::callCount() {
  QrsMutex::Guard held(listLock());
  return calls().fCalls.size();
}

bool AlternateCallList::hasVideoCall() {
  QrsMutex::Guard held(listLock());
  for (const auto& [uuid, call] : calls().fCalls) {
    if (call.fFlags & kVideoBit) return true;
  }
  return false;
}

int AlternateCallList::registerServiceProvider(uint32_t callTypes, uint32_t provider, const vemo::object& connection,
                                               UuidBytes* providerUuid) {
  int result = kOk;
  bool newlyWatched = false;
  if (callTypes == 0 || provider == 0) {
    result = kInvalidArgument;
  } else {
    std::lock_guard<std::mutex> held(providerLock());
    Providers& p = providers();
    const ProviderKey kind{callTypes, provider};
    size_t ofUser = 0;
    if (connection.isConnection()) {
      for (const auto& [key, entry] : p.fByKind) {
        if (entry.fConnection.isConnection() && userOf(entry.fConnection) == userOf(connection)) ++ofUser;
      }
    }
    UuidBytes uuid{};
    if (p.fByKind.count(kind)) {
      result = kAlreadyRegistered;
    } else if (ofUser >= kMaxProvidersPerUser || !makeUuid(&uuid)) {
      result = kOutOfResources;
    } else {
      if (providerUuid) *providerUuid = uuid;
      p.fByKind.emplace(kind, Provider{uuid, callTypes, provider, connection});
      p.fByUuid.emplace(uuid, kind);
      if (connection.isConnection() && !contains(p.fWatched, connection)) {
        p.fWatched.push_back(connection);
        newlyWatched = true;
      }
    }
  }
  // Outside the lock: a connection already gone calls back at once, and that takes the lock.
  if (newlyWatched && !watch(connection, &removeProvidersOf)) result = kOutOfResources;  // the entry stays
  if (result == kOk) {
    ALT_LOG("Registered service provider [%d, %d]", callTypes, provider);
  } else {
    ALT_LOG("Failed to register service provider - reason: %d", result);
  }
  return result;
}

int AlternateCallList::unregisterServiceProvider(const UuidBytes& uuid, const vemo::object& connection) {
  std::lock_guard<std::mutex> held(providerLock());
  Providers& p = providers();
  auto byUuid = p.fByUuid.find(uuid);
  auto entry = byUuid == p.fByUuid.end() ? p.fByKind.end() : p.fByKind.find(byUuid->second);
  // Only the provider itself may unregister.
  if (entry == p.fByKind.end() || !(entry->second.fConnection == connection)) {
    ALT_LOG("Failed to unregister service provider - reason: %d]", kNoSuchEntry);
    return kNoSuchEntry;
  }
  const ProviderKey kind = entry->first;
  ALT_LOG("Unregistered service provider [%d, %d]", kind.first, kind.second);
  std::erase_if(p.fPending, [&](const PendingDial& d) { return ProviderKey{d.fCallType, d.fProvider} == kind; });
  p.fByKind.erase(entry);
  p.fByUuid.erase(byUuid);
  return kOk;
}

int AlternateCallList::dial(const std::string& address, const std::string& source, uint32_t callTypes,
                            uint32_t provider, EventBlock events) {
  if (callTypes == 0 || provider == 0) return kInvalidArgument;
  const ProviderKey kind{callTypes, provider};
  bool registered = false;
  {
    std::lock_guard<std::mutex> held(providerLock());
    registered = providers().fByKind.count(kind) != 0;
  }
  if (registered) {
    CallNotificationsHandler::create()->sendCallServiceRequestDial(
        address, source, static_cast<CallType>(callTypes), static_cast<CallServiceProvider>(provider),
        [events](HvEvent event, const vemo::dict& notification) {
          if (events) events(toWire(event), notification);
        });
    ALT_LOG("Requested dial request for destination: %s", address.c_str());
    return kOk;
  }
  if (kind != kVideoProvider && kind != kAudioConferenceProvider) {
    ALT_LOG("No service provider for [%d, %d]", callTypes, provider);
    return kNoSuchEntry;
  }
  {
    std::lock_guard<std::mutex> held(providerLock());
    if (providers().fPending.size() >= kMaxPendingDialRequests) {
      ALT_LOG("Too many pending dial requests; dropping the one for service provider [%d, %d]", callTypes, provider);
      return kOutOfResources;
    }
    providers().fPending.push_back(PendingDial{address, source, callTypes, provider, std::move(events)});
    ALT_LOG("Adding pending call for service provider [%d, %d]", callTypes, provider);
  }
  const char* launch = kind == kVideoProvider ? kVideoLaunchNotification : kAudioLaunchNotification;
  TsNotifyPost(launch);
  ALT_LOG("Posting notification: %s, and processing any pending dial requests", launch);
  postPendingDialRequests();
  return kOk;
}

void AlternateCallList::postPendingDialRequests() {
  std::vector<PendingDial> ready;
  {
    std::lock_guard<std::mutex> held(providerLock());
    Providers& p = providers();
    for (auto it = p.fPending.begin(); it != p.fPending.end();) {
      if (p.fByKind.count({it->fCallType, it->fProvider})) {
        ALT_LOG("Found service provider [%d, %d], for pending dial request", it->fCallType, it->fProvider);
        ready.push_back(std::move(*it));
        it = p.fPending.erase(it);
      } else {
        ALT_LOG("Found no service provider: [%d, %d] for pending dial request", it->fCallType, it->fProvider);
        ++it;
      }
    }
  }
  for (PendingDial& d : ready) dial(d.fAddress, d.fSource, d.fCallType, d.fProvider, std::move(d.fEvents));
}

int AlternateCallList::answerCall(const UuidBytes& uuid, const std::string& source) {
  AlternateCall copy;
  if (!copyCall(uuid, false, &source, &copy)) {
    ALT_LOG("Failed to answer invalid call [%s]", textOf(uuid).c_str());
    return kNoSuchEntry;
  }
  ALT_LOG("Requesting to answer call [%s]", textOf(uuid).c_str());
  notifyProvider(kEventRequestAnswer, uuid, copy);
  return kOk;
}

int AlternateCallList::setAnswered(const UuidBytes& uuid, bool answered) {
  QrsMutex::Guard held(listLock());
  auto it = calls().fCalls.find(uuid);
  if (it == calls().fCalls.end()) {
    ALT_LOG("Failed to set answered on invalid call [%s]", textOf(uuid).c_str());
    return kNoSuchEntry;
  }
  it->second.fAnswered = answered;
  ALT_LOG("Setting answered on call [%s] to [%d]", textOf(uuid).c_str(), answered ? 1 : 0);
  return kOk;
}

bool AlternateCallList::getAnswered(const UuidBytes& uuid, bool* answered) {
  AlternateCall copy;
  if (!copyCall(uuid, false, nullptr, &copy)) return false;
  ALT_LOG("Getting answered on call [%s]. Value is [%d]", textOf(uuid).c_str(), copy.fAnswered ? 1 : 0);
  if (answered) *answered = copy.fAnswered;
  return true;
}

int AlternateCallList::endCall(const UuidBytes& uuid) {
  AlternateCall copy;
  if (!copyCall(uuid, false, nullptr, &copy)) {
    ALT_LOG("Failed to end invalid call [%s]", textOf(uuid).c_str());
    return kNoSuchEntry;
  }
  ALT_LOG("Requesting to end call [%s]", textOf(uuid).c_str());
  notifyProvider(kEventRequestDisconnect, uuid, copy);
  return kOk;
}

int AlternateCallList::endAllCalls() {
  QrsMutex::Guard held(listLock());
  auto& all = calls().fCalls;
  for (auto& [uuid, call] : all) notifyProvider(kEventRequestDisconnect, uuid, call);
  ALT_LOG("Ended total of %d calls", static_cast<int>(all.size()));
  return all.empty() ? kNoSuchEntry : kOk;
}

int AlternateCallList::answerWaitingEndingActive(const std::string& source) {
  QrsMutex::Guard held(listLock());
  auto& all = calls().fCalls;
  for (auto& [uuid, call] : all) {
    const uint32_t status = statusOf(call);
    if (status == kStatusWaiting) {
      ALT_LOG("Requesting to answer waiting call [%s] (ending active)", textOf(uuid).c_str());
      if (!source.empty()) call.fSource = source;
      notifyProvider(kEventRequestAnswer, uuid, call);
    } else if (isUpdateStatus(status)) {
      ALT_LOG("Ending active call [%s]", textOf(uuid).c_str());
      notifyProvider(kEventRequestDisconnect, uuid, call);
    }
  }
  return all.empty() ? kNoSuchEntry : kOk;
}

int AlternateCallList::answerWaitingEndingHeld() {
  QrsMutex::Guard held(listLock());
  auto& all = calls().fCalls;
  for (auto& [uuid, call] : all) {
    const uint32_t status = statusOf(call);
    if (status == kStatusHeld) {
      ALT_LOG("Ending held call [%s]", textOf(uuid).c_str());
      notifyProvider(kEventRequestDisconnect, uuid, call);
    } else if (status == kStatusWaiting) {
      ALT_LOG("Requesting to answer waiting call [%s] (ending held)", textOf(uuid).c_str());
      notifyProvider(kEventRequestAnswer, uuid, call);
    }
  }
  return all.empty() ? kNoSuchEntry : kOk;
}

int AlternateCallList::moveWaitingToRinging() {
  QrsMutex::Guard held(listLock());
  auto& all = calls().fCalls;
  for (auto& [uuid, call] : all) {
    if (statusOf(call) != kStatusWaiting) continue;
    call.fFlags = (call.fFlags & ~kStatusMask) | kStatusRinging;
    ALT_LOG("Moving waiting to ringing for call [%s]", textOf(uuid).c_str());
    notifyClients(kEventStatus, uuid, call);
  }
  return all.empty() ? kNoSuchEntry : kOk;
}

void AlternateCallList::dumpState() {
  (void)kBound;
  (void)kListLockMade;
  hvu::StaticLogger log = makeModuleLogger(kDumpModule);
  QrsMutex::Guard held(listLock());
  HVU_LOG(log, 40, "Current call count=%lu", static_cast<unsigned long>(calls().fCalls.size()));
  for (const auto& [uuid, call] : calls().fCalls) {
    HVU_LOG(log, 40, "call [%s]: flags= 0x%x", textOf(uuid).c_str(), call.fFlags);
  }
  std::lock_guard<std::mutex> providersHeld(providerLock());
  const Providers& p = providers();
  HVU_LOG(log, 40, "Total providers: [%lu]", static_cast<unsigned long>(p.fByKind.size()));
  for (const auto& [kind, entry] : p.fByKind) {
    HVU_LOG(log, 40, "Provider [%s]: callType=%u, provider=%u", textOf(entry.fUuid).c_str(), entry.fCallType,
            entry.fProvider);
  }
  for (const PendingDial& d : p.fPending) {
    HVU_LOG(log, 40, "Pending call request: callType=%u, provider=%u", d.fCallType, d.fProvider);
  }
}

namespace alternate_call_list::testing {
void reset() {
  QrsMutex::Guard held(listLock());
  calls().fCalls.clear();
  calls().fWatched.clear();
  std::lock_guard<std::mutex> providersHeld(providerLock());
  providers() = Providers();
}
}  // namespace alternate_call_list::testing
