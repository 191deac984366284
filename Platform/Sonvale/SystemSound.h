#pragma once
// The system sounds of the device. No sound device is opened on Linux: every start and stop is
// recorded with the dispatch clock's time (a TestClock's while one is installed), so callers'
// timing can be checked.
//
//   sonvale::startSystemSound(0);
//   sonvale::stopSystemSound(0, 1);
//   for (const auto& c : sonvale::testing::calls()) ...

#include <cstdint>
#include <vector>

namespace sonvale {

void startSystemSound(uint32_t soundId);
void stopSystemSound(uint32_t soundId, int flag);

namespace testing {
struct Call {
  bool start;
  uint32_t soundId;
  int flag;          // 0 for a start
  int64_t atNanos;   // dispatch::Time::now()
};
std::vector<Call> calls();
void clear();
}  // namespace testing

}  // namespace sonvale
