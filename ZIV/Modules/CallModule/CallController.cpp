#include "ZIV/Modules/CallModule/CallController.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex gLock;
std::vector<CallUUID>& calls() {
  static auto* list = new std::vector<CallUUID>;
  return *list;
}
uint32_t gDialStringPending = 0;

}  // namespace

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
