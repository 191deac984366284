#pragma once
// Options shared by the command-line tools: "--timeout SECONDS" and "--count N".

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace tooloptions {

// A number of seconds from 0 to 1e6.
inline bool parseSeconds(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (errno || !end || *end || !std::isfinite(v) || v < 0 || v > 1e6) return false;
  out = v;
  return true;
}

inline dispatch::Nanos toNanos(double seconds) {
  return dispatch::Nanos(static_cast<int64_t>(seconds * 1e9));
}

enum class Taken { kNo, kYes, kBad };

// Takes "--timeout S" or "--count N" at argv[i] (moving i past its value).
inline Taken takeTimeoutOrCount(int argc, char** argv, int& i, std::optional<double>& timeout,
                                std::optional<long>& count) {
  std::string a = argv[i];
  if (a == "--timeout" && i + 1 < argc) {
    double s;
    if (!parseSeconds(argv[++i], s)) return Taken::kBad;
    timeout = s;
    return Taken::kYes;
  }
  if (a == "--count" && i + 1 < argc) {
    char* end = nullptr;
    long n = std::strtol(argv[++i], &end, 10);
    if (!end || *end || n < 0) return Taken::kBad;
    count = n;
    return Taken::kYes;
  }
  return Taken::kNo;
}

// How long a tool that prints what arrives goes on: "until 3 came or 20 s passed", "until
// interrupted (Ctrl-C), or 5 s passed".
inline std::string untilText(const std::optional<long>& count, const std::optional<double>& timeout) {
  std::string until = count ? "until " + std::to_string(*count) + " came" : "until interrupted (Ctrl-C)";
  if (timeout) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", *timeout);
    until += std::string(count ? " or " : ", or ") + seconds + " s passed";
  }
  return until;
}

}  // namespace tooloptions
