// Vellumar: the photo derivative service. Listens on its Vemo service "com.vorlane.Vellumar"
// for the rest of its life and answers each client on that client's own queue.
//
//   Vellumar [--log-file <host path>]
//
// The log goes to <platform root>/var/log/Vellumar.log unless --log-file names another file.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/Latrix/LatrixListener.h"
#include "Platform/Pictrel/Pictrel.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogServer.h"
#include "Vellumar/OrlithLog.h"
#include "Vellumar/ServiceDelegate.h"
#include "Vellumar/Vellumar.h"

namespace {

constexpr const char* kDefaultLogFile = "/var/log/Vellumar.log";

int usage(FILE* to, int status) {
  std::fprintf(to, "usage: Vellumar [--log-file PATH]\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM is taken by a thread of its own (every later thread inherits the mask): running
  // transcodes are cancelled and answered before the process ends.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  std::string logFile = plat::path(kDefaultLogFile);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(stdout, 0);
    if (arg == "--log-file" && i + 1 < argc) {
      logFile = argv[++i];
    } else {
      std::fprintf(stderr, "Vellumar: %s '%s'\n", arg == "--log-file" ? "a value is needed after" : "unknown argument",
                   arg.c_str());
      return usage(stderr, 2);
    }
  }

  auto server = hvu::LogServer::create("Vellumar");
  hvu::LogServer::setDefault(server);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(logFile).parent_path(), ec);
  auto writer = hvu::FdLogWriter::createForFile(logFile);
  if (!writer) {
    std::fprintf(stderr, "Vellumar: cannot open the log file %s: %s\n", logFile.c_str(), std::strerror(errno));
    return 1;
  }
  server->addWriter(writer);
  server->start();
  orlith::configure(server);
  vemo::setLogHandler([](int level, const std::string& line) { orlith::log(level, "vemo", "%s", line.c_str()); });
  latrix::setLogHandler([](int level, const std::string& line) { orlith::log(level, "listener", "%s", line.c_str()); });

  if (!pictrel::initialize(argv[0])) {
    orlith::log(100, "main", "The image library does not start");
    server->flushNow();
    return 1;
  }

  std::thread([terminate, server] {
    int signal = 0;
    while (sigwait(&terminate, &signal) != 0) {
    }
    orlith::log(50, "main", "Terminating on SIGTERM");
    vellumar::Vellumar::terminateTranscodes([server] {
      server->flushNow();
      _exit(0);
    });
  }).detach();

  auto delegate = std::make_shared<vellumar::ServiceDelegate>();
  auto listener = latrix::Listener::create(vellumar::kServiceName);
  if (!listener) {
    orlith::log(100, "main", "Cannot listen on %s", vellumar::kServiceName);
    server->flushNow();
    std::fprintf(stderr, "Vellumar: cannot listen on %s under %s\n", vellumar::kServiceName, plat::root().c_str());
    return 1;
  }
  listener->setDelegate(delegate);
  listener->resume();
  orlith::log(50, "main", "Listening on %s", vellumar::kServiceName);

  ts::RunLoop::current()->run();
  return 0;
}
