#pragma once
// The test HTTP server (http_fixture.py) as a child process on 127.0.0.1, serving the files of a
// folder, and a port on which nothing listens.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/ChildProcess.h"

namespace wdtest {

class HttpFixture {
 public:
  explicit HttpFixture(const std::string& folder)
      : fProcess(std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(WD_SOURCE_DIR) + "/Tests/Support/http_fixture.py", folder})) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fPort == 0 && std::chrono::steady_clock::now() < until) {
      std::string out = fProcess->output();
      size_t end = out.find('\n');
      if (end != std::string::npos && out.rfind("port ", 0) == 0) fPort = std::stoi(out.substr(5, end - 5));
      if (fPort == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int port() const { return fPort; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(fPort) + path; }

  // The request lines written so far (after the "port" line).
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(fProcess->output());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Waits (generously) until at least `count` requests were answered.
  std::vector<std::string> waitForRequests(size_t count) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> lines = requests();
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lines = requests();
    }
    return lines;
  }

 private:
  std::unique_ptr<ChildProcess> fProcess;
  int fPort = 0;
};

// A TCP port of 127.0.0.1 held for the object's life: a refusing one (bound, never listening)
// refuses connections; a silent one takes them into its backlog and never answers.
class LoopbackPort {
 public:
  enum Kind { kRefusing, kSilent };
  explicit LoopbackPort(Kind kind) {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (kind == kRefusing || ::listen(fSocket, 8) == 0) &&
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      fPort = ntohs(a.sin_port);
    }
  }
  ~LoopbackPort() {
    if (fSocket >= 0) ::close(fSocket);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int port() const { return fPort; }

 private:
  int fSocket = -1;
  int fPort = 0;
};

}  // namespace wdtest
