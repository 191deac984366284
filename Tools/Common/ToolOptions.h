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

// Takes "--timeout S" or "--count N" at argv[i] (moving i past its value). On kBad, `cause`
// says what is wrong with it.
inline Taken takeTimeoutOrCount(int argc, char** argv, int& i, std::optional<double>& timeout,
                                std::optional<long>& count, std::string* cause = nullptr) {
  std::string a = argv[i];
  if (a != "--timeout" && a != "--count") return Taken::kNo;
  auto bad = [&](const std::string& why) {
    if (cause) *cause = why;
    return Taken::kBad;
  };
  if (i + 1 >= argc) return bad(a + " needs a value");
  const char* value = argv[++i];
  if (a == "--timeout") {
    double s;
    if (!parseSeconds(value, s)) return bad("--timeout takes seconds from 0 to 1000000, not '" + std::string(value) + "'");
    timeout = s;
    return Taken::kYes;
  }
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(value, &end, 10);
  if (errno || end == value || !end || *end || n < 0) return bad("--count takes a whole number, not '" + std::string(value) + "'");
  count = n;
  return Taken::kYes;
}

// A wrong command line: one line naming the cause, then the usage, on standard error.
inline int usageError(const char* tool, const std::string& cause, int (*usage)(FILE*, int), int status = 2) {
  std::fprintf(stderr, "%s: %s\n", tool, cause.c_str());
  return usage(stderr, status);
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
