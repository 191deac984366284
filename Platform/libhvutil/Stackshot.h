#pragma once
// A stackshot, as far as Linux gives one: a text file with every thread's backtrace.
//
//   hvu::installStackshotSupport("/var/wireless/Library/Logs/Wreckfile/");   // once, early
//   std::string path = HvUtilWriteStackshotWithExcCode("Wendmire VEMO Server Stall", 0xc51c5111);
//
// The file goes into the folder (a device path under the platform root, made 0750 when missing):
// reason, code in hex, pid, time, then per thread its id, name and symbolised frames. Each other
// thread is asked through a reserved real-time signal for its own frames and waited for at most
// kStackshotThreadWait; one that does not answer is listed as such. Symbols are those the
// program exports (it links with -rdynamic).

#include <chrono>
#include <cstdint>
#include <string>

namespace hvu {

inline constexpr std::chrono::milliseconds kStackshotThreadWait{1000};

// Reserves the signal, loads what `backtrace` needs outside any handler, sets the folder.
// Later calls only change the folder.
void installStackshotSupport(const std::string& folder);

}  // namespace hvu

// The host path of the file written, or "" when it could not be written.
std::string HvUtilWriteStackshotWithExcCode(const char* reason, uint32_t code);
