#include "ZIV/Modules/CallModule/AlternateCallList.h"

#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/TraceFacades.h"

namespace {

QrsMutex& listLock() {
  static QrsMutex* lock = new QrsMutex("Alternate CallList Lock");  // never destroyed
  return *lock;
}

void dumpTheList() { AlternateCallList::getInstance().dumpState(); }

const bool kBound = (bindAlternateCallListDump(&dumpTheList), true);

}  // namespace

AlternateCallList& AlternateCallList::getInstance() {
  static AlternateCallList* list = new AlternateCallList;  // never destroyed
  return *list;
}

void AlternateCallList::dumpState() const {
  (void)kBound;
  hvu::StaticLogger log = makeNamedLogger("AlternateCallList");
  QrsMutex::Guard held(listLock());
  HVU_LOG(log, 40, "Current call count=%lu", static_cast<unsigned long>(callCount()));
  HVU_LOG(log, 40, "Total providers: [%lu]", 0ul);
}

void AlternateCallList::endAllCalls() { fEndAllCallsCount.fetch_add(1); }
bool AlternateCallList::hasVideoCall() const { return fHasVideoCallForTesting.load(); }
void AlternateCallList::setHasVideoCallForTesting(bool video) { fHasVideoCallForTesting.store(video); }
int AlternateCallList::endAllCallsCountForTesting() const { return fEndAllCallsCount.load(); }

void AlternateCallList::record(std::string line) {
  std::lock_guard<std::mutex> held(fRecordLock);
  fRecord.push_back(std::move(line));
}
std::vector<std::string> AlternateCallList::copyRecordForTesting() const {
  std::lock_guard<std::mutex> held(fRecordLock);
  return fRecord;
}
void AlternateCallList::clearRecordForTesting() {
  std::lock_guard<std::mutex> held(fRecordLock);
  fRecord.clear();
}

namespace {
constexpr int kNoSuchCall = 2;
constexpr int kNotSupported = 45;
std::string hexOf(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}
}  // namespace

int AlternateCallList::answerWaitingEndingHeld() {
  record("answerWaitingEndingHeld");
  return kNoSuchCall;
}
int AlternateCallList::answerWaitingEndingActive(const std::string& source) {
  record("answerWaitingEndingActive " + source);
  return kNoSuchCall;
}
int AlternateCallList::updateCall(const UuidBytes&, int64_t status, double, double, const vemo::object&) {
  record("updateCall " + std::to_string(status));
  return kNoSuchCall;
}
int AlternateCallList::dial(const std::string& address, const std::string& source, uint32_t callTypes,
                            uint32_t provider, EventBlock) {
  record("dial " + address + " " + source + " " + std::to_string(callTypes) + " " + std::to_string(provider));
  return kNoSuchCall;
}
bool AlternateCallList::getNextCallInfo(int32_t* cookie, uint32_t callTypes, AlternateCall*) {
  record("getNextCallInfo " + std::to_string(cookie ? *cookie : 0) + " " + std::to_string(callTypes));
  return false;
}
std::vector<AlternateCallList::AlternateCall> AlternateCallList::getAllCalls() {
  record("getAllCalls");
  return {};
}
int AlternateCallList::answerCall(const UuidBytes&, const std::string& source) {
  record("answerCall " + source);
  return kNoSuchCall;
}
int AlternateCallList::endCall(const UuidBytes&) {
  record("endCall");
  return kNoSuchCall;
}
int AlternateCallList::registerServiceProvider(uint32_t callTypes, uint32_t provider, const vemo::object&,
                                               UuidBytes*) {
  record("registerServiceProvider " + std::to_string(callTypes) + " " + std::to_string(provider));
  return kNotSupported;
}
void AlternateCallList::postPendingDialRequests(uint32_t callTypes, uint32_t provider) {
  record("postPendingDialRequests " + std::to_string(callTypes) + " " + std::to_string(provider));
}
int AlternateCallList::unregisterServiceProvider(const UuidBytes&, const vemo::object&) {
  record("unregisterServiceProvider");
  return kNoSuchCall;
}
int AlternateCallList::add(const std::string& address, const std::string& name, const std::string& source,
                           uint32_t flags, double start, int32_t externalId, const vemo::object&, UuidBytes*) {
  record("add " + address + " " + name + " " + source + " " + hexOf(flags) + " " +
         std::to_string(static_cast<int64_t>(start)) + " " + std::to_string(externalId));
  return kNoSuchCall;
}
int AlternateCallList::setAnswered(const UuidBytes&, bool answered) {
  record(std::string("setAnswered ") + (answered ? "true" : "false"));
  return kNoSuchCall;
}
bool AlternateCallList::getAnswered(const UuidBytes&, bool*) {
  record("getAnswered");
  return false;
}
