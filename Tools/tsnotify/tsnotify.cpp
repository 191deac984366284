// tsnotify: plays the platform's part for platform-wide named notifications.
//
//   tsnotify post <name>                 post the name
//   tsnotify set <name> <state>          set the name's 64-bit state, then post the name
//                                        (observers read the state when a notification arrives)
//   tsnotify get <name>                  print the name's state
//   tsnotify unset <name>                forget the name's state, then post the name
//   tsnotify wait <name> [seconds]       print "waiting", then wait for one arrival (default 10 s)
//                                        and print "<name> <state>"; exit 1 on time-out
//
// The platform root is VORLANE_ROOT (unset: "/"), as for the daemon.
// Example: tsnotify set com.vorlane.atrion.hasBlankedScreen 1

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNotify.h"

namespace {

// To standard output for --help (status 0), else to standard error (status 2).
int usage(FILE* to = stderr, int status = 2) {
  std::fprintf(to,
               "usage: tsnotify post <name>\n"
               "       tsnotify set <name> <state>\n"
               "       tsnotify get <name>\n"
               "       tsnotify unset <name>\n"
               "       tsnotify wait <name> [seconds]\n");
  return status;
}

bool parseNumber(const char* text, uint64_t& out) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end) return false;
  out = v;
  return true;
}

// A wrong command line: its cause, then the usage.
int wrong(const std::string& cause) {
  std::fprintf(stderr, "tsnotify: %s\n", cause.c_str());
  return usage();
}

int report(TsNotifyStatus status, const char* what, const std::string& name) {
  if (status == kTsNotifyStatusOK) return 0;
  std::fprintf(stderr, "tsnotify: %s %s failed (status %u)\n", what, name.c_str(), static_cast<unsigned>(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return usage(stdout, 0);
  if (argc < 2) return wrong("no command given");
  const std::string cmd = argv[1];
  static const std::string kTakes[][2] = {{"post", "<name>"}, {"set", "<name> <state>"}, {"get", "<name>"},
                                          {"unset", "<name>"}, {"wait", "<name> [seconds]"}};
  const std::string* takes = nullptr;
  for (const auto& [c, what] : kTakes) {
    if (c == cmd) takes = &what;
  }
  if (!takes) return wrong("unknown command '" + cmd + "'");
  const int most = cmd == "set" || cmd == "wait" ? 4 : 3;
  if (argc < (cmd == "set" ? 4 : 3) || argc > most) return wrong(cmd + " takes " + *takes);
  const std::string name = argv[2];
  if (cmd == "post" && argc == 3) return report(TsNotifyPost(name), "post", name);
  if (cmd == "set" && argc == 4) {
    uint64_t state = 0;
    if (!parseNumber(argv[3], state)) return wrong("the state must be a number from 0 to 2^64-1, not '" + std::string(argv[3]) + "'");
    if (int rc = report(TsNotifySetStateForName(name, state), "set", name)) return rc;
    return report(TsNotifyPost(name), "post", name);
  }
  if (cmd == "unset" && argc == 3) {
    if (int rc = report(TsNotifyUnsetStateForName(name), "unset", name)) return rc;
    return report(TsNotifyPost(name), "post", name);
  }
  if (cmd == "get" && argc == 3) {
    uint64_t state = 0;
    if (int rc = report(TsNotifyGetStateForName(name, &state), "get", name)) return rc;
    std::printf("%" PRIu64 "\n", state);
    return 0;
  }
  if (cmd == "wait" && (argc == 3 || argc == 4)) {
    uint64_t seconds = 10;
    if (argc == 4 && !parseNumber(argv[3], seconds)) return wrong("the seconds must be a whole number, not '" + std::string(argv[3]) + "'");
    dispatch::Semaphore arrived;
    int32_t token = -1;
    auto queue = dispatch::createSerialQueue("tsnotify.wait");
    if (int rc = report(TsNotifyRegisterDispatch(name, &token, queue, [&](int32_t) { arrived.signal(); }), "register",
                        name)) {
      return rc;
    }
    std::printf("waiting\n");
    std::fflush(stdout);
    if (!arrived.wait(dispatch::Time::after(std::chrono::seconds(seconds)))) {
      std::fprintf(stderr, "tsnotify: no %s within %" PRIu64 " s\n", name.c_str(), seconds);
      return 1;
    }
    uint64_t state = 0;
    TsNotifyGetState(token, &state);
    std::printf("%s %" PRIu64 "\n", name.c_str(), state);
    std::fflush(stdout);
    std::_Exit(0);  // the listener thread stays blocked in poll; nothing to tear down
  }
  return usage();
}
