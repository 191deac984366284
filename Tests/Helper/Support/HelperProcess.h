#pragma once
// Test support for the helper processes: start a helper program of the build as a child on the
// current platform root and wait until it serves, and an in-process helper on real sockets whose
// answers a test scripts (the helper that answers wrongly on purpose).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helper/Daemon/HelperServer.h"
#include "Tests/Support/Files.h"

extern char** environ;

namespace wdtest {


// The device-management helper's session and alert lines of a helper log ("session (1, 3)",
// "network-initiated session (5 bytes)"), in arrival order.
inline std::vector<std::string> dmHelperSessionLines(const std::string& logText) {
  std::vector<std::string> seen;
  std::istringstream lines(logText);
  const std::string prefix = "dm-helper: ";
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(prefix);
    if (at == std::string::npos || line.find("session (", at) == std::string::npos) continue;
    at += prefix.size();
    seen.push_back(line.substr(at, line.find(':', at) - at));
  }
  return seen;
}

// A helper program running as a child process until the object goes (SIGTERM, then reaped).
class HelperProcess {
 public:
  // Runs `program` with `args` and --ready-fd; returns once it serves or has ended.
  HelperProcess(const std::string& program, std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    args.insert(args.begin(), program);
    args.push_back("--ready-fd");
    args.push_back("3");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (posix_spawn(&fPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[16] = {};
    ssize_t n;
    do {
      n = ::read(fds[0], buf, sizeof buf - 1);  // "ready\n", or end of file when it failed
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    fReady = n > 0 && std::string(buf).rfind("ready", 0) == 0;
  }
  ~HelperProcess() {
    if (fPid > 0) stop(SIGTERM);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool ready() const { return fReady; }
  pid_t pid() const { return fPid; }

  // Sends `signal` and reaps the child; its wait status.
  int stop(int signal) {
    if (fPid <= 0) return -1;
    ::kill(fPid, signal);
    int status = 0;
    while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    fPid = -1;
    return status;
  }

 private:
  pid_t fPid = -1;
  bool fReady = false;
};

inline std::string helperProgram() { return std::string(WD_BINARY_DIR) + "/bin/WendmireHelper"; }

// An in-process helper serving one service on real sockets: the connect handshake is the real
// one, every request is recorded and answered by the test's responder.
class ScriptedHelper {
 public:
  using Responder = std::function<void(hipc::Message& request, hipc::Message* reply)>;

  ScriptedHelper(std::string serviceName, Responder responder)
      : fState(std::make_shared<State>()) {
    fState->responder = std::move(responder);
    fServer = std::make_unique<wdhelperd::HelperServer>(std::make_shared<Service>(std::move(serviceName), fState),
                                                        std::vector<uid_t>{});
    fListening = fServer->listen() == 0;
    if (fListening) fThread = std::thread([s = fServer.get()] { s->run(); });
  }
  ~ScriptedHelper() {
    fServer->stop();
    if (fThread.joinable()) fThread.join();
  }

  bool listening() const { return fListening; }
  size_t requestCount() const {
    std::lock_guard<std::mutex> lock(fState->lock);
    return fState->requests.size();
  }
  // The bytes and data blocks of request `i`.
  hipc::Message request(size_t i) const {
    std::lock_guard<std::mutex> lock(fState->lock);
    hipc::Message m;
    m.bytes = fState->requests.at(i).bytes;
    m.dataBlocks = fState->requests.at(i).dataBlocks;
    return m;
  }

 private:
  struct State {
    mutable std::mutex lock;
    Responder responder;
    std::vector<hipc::Message> requests;  // without their ports
  };
  class Service final : public wdhelperd::HelperService {
   public:
    Service(std::string name, std::shared_ptr<State> state) : fName(std::move(name)), fState(std::move(state)) {}
    const char* serviceName() const override { return fName.c_str(); }
    const char* logName() const override { return "scripted-helper"; }
    void handle(hipc::Message& request, hipc::Message* reply) override {
      {
        std::lock_guard<std::mutex> lock(fState->lock);
        hipc::Message copy;
        copy.bytes = request.bytes;
        copy.dataBlocks = request.dataBlocks;
        fState->requests.push_back(std::move(copy));
      }
      fState->responder(request, reply);
    }

   private:
    std::string fName;
    std::shared_ptr<State> fState;
  };

  std::shared_ptr<State> fState;
  std::unique_ptr<wdhelperd::HelperServer> fServer;
  std::thread fThread;
  bool fListening = false;
};

}  // namespace wdtest
