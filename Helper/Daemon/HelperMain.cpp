// WendmireHelper: the root, mobile and device-management helper processes of the daemon, in one
// program. Each service named with --service (all three when none is named) is served on its own
// thread until SIGTERM or SIGINT.
//
//   WendmireHelper [--service root|mobile|dm|<full name>]... [--log-file <host path>]
//                  [--allow-uid <uid>]... [--ready-fd <fd>] [--idle-timeout <seconds>]
//
// Clients of the helper's own user, and root, are served; --allow-uid adds the daemon's user
// when the helper runs as another. With --ready-fd the program writes "ready\n" to that
// descriptor once every service is listening. A session silent for the idle time-out (300 s by
// default; 0: none) is closed; its client connects again for its next call. A second helper for a
// service on the same platform root writes "another WendmireHelper is running on <root> (pid N)"
// and exits with 75.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Helper/Daemon/DMHelperService.h"
#include "Helper/Daemon/HelperLog.h"
#include "Helper/Daemon/HelperServer.h"
#include "Helper/Daemon/MobileHelperService.h"
#include "Helper/Daemon/RootHelperService.h"
#include "Helper/Daemon/TunnelEngine.h"
#include "Platform/HelperIPC/HelperTransport.h"
#include "Platform/Root/InstanceLock.h"
#include "Platform/SystemLog/SystemLog.h"

namespace {

// Exit status when another helper serves one of the services on this platform root.
constexpr int kAnotherInstanceStatus = 75;

void usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: WendmireHelper [--service root|mobile|dm]... [--log-file PATH] [--allow-uid UID]... "
               "[--ready-fd FD] [--idle-timeout SECONDS]\n"
               "  serves the helper services (all three by default) on the platform root of $VORLANE_ROOT;\n"
               "  --idle-timeout: a silent session ends after SECONDS (300 by default, 0 for none, at most 86400)\n");
}

// A wrong command line: its cause, then the usage.
int wrong(const std::string& cause) {
  std::fprintf(stderr, "WendmireHelper: %s\n", cause.c_str());
  usage();
  return 2;
}

std::unique_ptr<wdhelperd::HelperService> serviceNamed(const std::string& name) {
  if (name == "root" || name == "com.vorlane.wendmire.root-helper") return wdhelperd::makeRootHelperService();
  if (name == "mobile" || name == "com.vorlane.wendmire.mobile-helper") return wdhelperd::makeMobileHelperService();
  if (name == "dm" || name == "com.vorlane.wendmire.dm-helper") return wdhelperd::makeDMHelperService();
  return nullptr;
}

bool parseNumber(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  std::vector<uid_t> allowed;
  std::string logFile;
  long readyFd = -1;
  wdhelperd::SessionLimits limits;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    long number = 0;
    if (arg == "--service" && hasValue) {
      names.push_back(argv[++i]);
    } else if (arg == "--log-file" && hasValue) {
      logFile = argv[++i];
    } else if (arg == "--allow-uid" && hasValue && parseNumber(argv[i + 1], &number)) {
      allowed.push_back(static_cast<uid_t>(number));
      ++i;
    } else if (arg == "--idle-timeout" && hasValue && parseNumber(argv[i + 1], &number) && number <= 86400) {
      limits.idleTimeoutMs = static_cast<int>(number * 1000);
      ++i;
    } else if (arg == "--ready-fd" && hasValue && parseNumber(argv[i + 1], &number)) {
      readyFd = number;
      ++i;
    } else if (arg == "--service" || arg == "--log-file" || arg == "--allow-uid" || arg == "--idle-timeout" ||
               arg == "--ready-fd") {
      return wrong(hasValue ? arg + " does not take '" + argv[i + 1] + "'" : arg + " needs a value");
    } else {
      return wrong("unknown argument '" + arg + "'");
    }
  }
  if (names.empty()) names = {"root", "mobile", "dm"};
  std::vector<std::unique_ptr<wdhelperd::HelperService>> services;
  for (const std::string& name : names) {
    auto service = serviceNamed(name);
    if (!service) {
      return wrong("unknown service '" + name + "' (root, mobile, dm)");
    }
    services.push_back(std::move(service));
  }
  // One helper per service and platform root: a second one would fail on the socket after it
  // wrote into the first one's log. Taken before anything is written; the locks live with us.
  for (const auto& service : services) {
    plat::InstanceLock lock = plat::takeInstanceLock(hipc::servicePath(service->serviceName()) + ".lock");
    if (lock.state == plat::InstanceLock::kTaken) continue;
    std::string text = plat::describeLockFailure(lock, "WendmireHelper");
    systemlog::syslog(LOG_ERR, "%s", text.c_str());  // as the daemon: its own log is the first helper's
    std::fprintf(stderr, "WendmireHelper: %s\n", text.c_str());
    return lock.state == plat::InstanceLock::kHeld ? kAnotherInstanceStatus : 1;
  }
  wdhelperd::setLogFile(logFile);
  // The tunnel engines' control sockets belong to the daemon's group: the first user served
  // besides the helper's own.
  if (!allowed.empty()) {
    if (const passwd* daemonUser = ::getpwuid(allowed.front())) wdhelperd::setEngineGroup(daemonUser->pw_gid);
  }

  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<wdhelperd::HelperServer>> servers;
  for (auto& service : services) {
    auto server = std::make_unique<wdhelperd::HelperServer>(std::move(service), allowed, limits);
    if (server->listen() != 0) return 1;
    servers.push_back(std::move(server));
  }
  for (auto& server : servers) {
    wdhelperd::logLine(server->service().logName(), "serving %s", server->service().serviceName());
    std::thread([s = server.get()] { s->run(); }).detach();
  }
  if (readyFd >= 0) {
    ssize_t ignored = ::write(static_cast<int>(readyFd), "ready\n", 6);
    (void)ignored;
    ::close(static_cast<int>(readyFd));
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  for (auto& server : servers) {
    wdhelperd::logLine(server->service().logName(), "stopping on signal %d", signal);
    server->stop();
    server->service().stop();
  }
  ::_exit(0);  // client threads may still be in a call; they end with the process
}
