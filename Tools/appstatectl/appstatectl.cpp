// appstatectl: plays the platform's application-state source, writing the records the daemon's
// application-state monitor reads (Platform/ApplicationState/ApplicationState.h).
//
//   appstatectl set <pid> <state> [--display-id ID] [--background-modes voip,...]
//                                 write the record (the state is a platform run state: 2
//                                 suspended, 4 background, 8 or 32 foreground, ...), then post
//                                 "com.vorlane.applicationstate.changed"
//   appstatectl get <pid>         print the record as "<pid> <state> <display id> <modes>"
//   appstatectl remove <pid>      remove the record, then post
//
// The platform root is VORLANE_ROOT (unset: "/"), as for the daemon. The process must exist:
// its start time goes into the record.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/ApplicationState/ApplicationState.h"
#include "Platform/Tessaline/TsNotify.h"

namespace {

int usage(FILE* to = stderr, int status = 2) {
  std::fprintf(to,
               "usage: appstatectl set <pid> <state> [--display-id ID] [--background-modes voip,...]\n"
               "       appstatectl get <pid>\n"
               "       appstatectl remove <pid>\n");
  return status;
}

bool parseInt(const char* text, long long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 0);
  return errno == 0 && *end == 0;
}

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// A wrong command line: its cause, then the usage.
int wrong(const std::string& cause) {
  std::fprintf(stderr, "appstatectl: %s\n", cause.c_str());
  return usage();
}

int post() {
  if (TsNotifyPost(appstate::kChangedNotification) != kTsNotifyStatusOK) {
    std::fprintf(stderr, "appstatectl: cannot post %s\n", appstate::kChangedNotification);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return usage(stdout, 0);
  if (argc < 2) return wrong("no command given");
  const std::string cmd = argv[1];
  if (cmd != "set" && cmd != "get" && cmd != "remove") return wrong("unknown command '" + cmd + "'");
  if (argc < 3) return wrong(cmd + " needs a <pid>");
  if (cmd != "set" && argc > 3) return wrong(cmd + " takes one <pid>");
  long long pid = 0;
  if (!parseInt(argv[2], pid) || pid <= 0 || pid > 0x7fffffff) {
    return wrong("the pid must be a number from 1 to 2147483647, not '" + std::string(argv[2]) + "'");
  }

  if (cmd == "set") {
    long long state = 0;
    if (argc < 4) return wrong("set needs a <state>");
    if (!parseInt(argv[3], state)) return wrong("the state must be a number, not '" + std::string(argv[3]) + "'");
    appstate::Record record;
    record.pid = static_cast<pid_t>(pid);
    record.state = static_cast<int32_t>(state);
    for (int i = 4; i < argc; ++i) {
      const std::string option = argv[i];
      if (option != "--display-id" && option != "--background-modes") return wrong("unknown option '" + option + "'");
      if (i + 1 >= argc) return wrong(option + " needs a value");
      if (option == "--display-id") {
        record.displayId = argv[++i];
      } else {
        record.backgroundModes = splitCommas(argv[++i]);
      }
    }
    const std::optional<uint64_t> start = appstate::processStartTime(record.pid);
    if (!start) {
      std::fprintf(stderr, "appstatectl: no process %lld\n", pid);
      return 1;
    }
    record.startTime = *start;
    if (int err = appstate::writeRecord(record)) {
      std::fprintf(stderr, "appstatectl: cannot write %s: %s\n", appstate::recordPath(record.pid).c_str(),
                   std::strerror(err));
      return 1;
    }
    return post();
  }
  if (cmd == "get" && argc == 3) {
    appstate::Record record;
    std::string why;
    const appstate::ReadResult r = appstate::readRecord(static_cast<pid_t>(pid), &record, &why);
    if (r == appstate::ReadResult::kMissing) {
      std::fprintf(stderr, "appstatectl: no record for %lld\n", pid);
      return 1;
    }
    if (r != appstate::ReadResult::kOk) {
      std::fprintf(stderr, "appstatectl: the record of %lld is not used: %s\n", pid, why.c_str());
      return 1;
    }
    std::string modes;
    for (const std::string& m : record.backgroundModes) modes += (modes.empty() ? "" : ",") + m;
    std::printf("%d %d %s %s\n", static_cast<int>(record.pid), record.state,
                record.displayId.empty() ? "-" : record.displayId.c_str(), modes.empty() ? "-" : modes.c_str());
    return 0;
  }
  if (cmd == "remove" && argc == 3) {
    if (int err = appstate::removeRecord(static_cast<pid_t>(pid))) {
      std::fprintf(stderr, "appstatectl: cannot remove the record: %s\n", std::strerror(err));
      return 1;
    }
    return post();
  }
  return usage();
}
