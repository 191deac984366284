#include "ZIV/Modules/CallModule/CallController.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Source/Base/RadioStartServices.h"

namespace {

std::mutex gLock;
std::vector<CallUUID>& calls() {
  static auto* list = new std::vector<CallUUID>;
  return *list;
}
uint32_t gDialStringPending = 0;

const bool kBound = [] {
  bindCallControlCreator(&CallController::create);
  return true;
}();

}  // namespace

std::shared_ptr<CallController> CallController::create() {
  (void)kBound;
  static std::mutex lock;
  static auto* controller = new std::shared_ptr<CallController>;  // never destroyed
  std::lock_guard<std::mutex> held(lock);
  if (!*controller) *controller = std::make_shared<CallController>();
  return *controller;
}

CallUUID uuidFromBytes(const uint8_t* bytes) {
  CallUUID uuid{};
  std::memcpy(uuid.data(), bytes, uuid.size());
  return uuid;
}

bool CallController::hasCallWithUUID(const CallUUID& uuid) {
  std::lock_guard<std::mutex> lock(gLock);
  return std::find(calls().begin(), calls().end(), uuid) != calls().end();
}

void CallController::addCallForTesting(const CallUUID& uuid) {
  std::lock_guard<std::mutex> lock(gLock);
  calls().push_back(uuid);
}

void CallController::removeAllCallsForTesting() {
  std::lock_guard<std::mutex> lock(gLock);
  calls().clear();
}

uint32_t getDialStringPendingFlags() {
  std::lock_guard<std::mutex> lock(gLock);
  return gDialStringPending;
}

void setDialStringPendingFlags(uint32_t bits) {
  std::lock_guard<std::mutex> lock(gLock);
  gDialStringPending |= bits;
}

void clearDialStringPendingFlags(uint32_t bits) {
  std::lock_guard<std::mutex> lock(gLock);
  gDialStringPending &= ~bits;
}
