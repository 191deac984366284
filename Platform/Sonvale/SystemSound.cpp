#include "Platform/Sonvale/SystemSound.h"

#include <mutex>

#include "Platform/Dispatch/Dispatch.h"

namespace sonvale {
namespace {
std::mutex gLock;
std::vector<testing::Call> gCalls;
constexpr size_t kMaxKept = 4096;  // a long-running daemon keeps only the latest

void record(testing::Call call) {
  std::lock_guard<std::mutex> g(gLock);
  if (gCalls.size() >= kMaxKept) gCalls.erase(gCalls.begin(), gCalls.begin() + kMaxKept / 2);
  gCalls.push_back(call);
}
}  // namespace

void startSystemSound(uint32_t soundId) { record({true, soundId, 0, dispatch::Time::now().nanos()}); }

void stopSystemSound(uint32_t soundId, int flag) { record({false, soundId, flag, dispatch::Time::now().nanos()}); }

namespace testing {
std::vector<Call> calls() {
  std::lock_guard<std::mutex> g(gLock);
  return gCalls;
}
void clear() {
  std::lock_guard<std::mutex> g(gLock);
  gCalls.clear();
}
}  // namespace testing

}  // namespace sonvale
