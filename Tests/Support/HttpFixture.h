#pragma once
// The test HTTP server (http_fixture.py) as a child process on 127.0.0.1, serving the files of a
// folder, the canned replies of its replies.json and the entitlement answers of its
// entitlement.json, and a port on which nothing listens.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"

namespace wdtest {

// One request as the server received it.
struct SavedRequest {
  std::string line;  // "POST /mms HTTP/1.1", or the absolute form through a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::vector<uint8_t> body;
  // For a request to the entitlement mode: the body after gunzipping (empty otherwise).
  std::string plain;
  // The port the client sent from: a new one for each new connection.
  int clientPort = 0;
  // The values of the fields of `name` (as spelt on the wire), in order.
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [n, v] : headers) {
      if (n == name) found.push_back(v);
    }
    return found;
  }
};

class HttpFixture {
 public:
  // With `saveFolder`, every request is saved there before it is answered (savedRequest).
  explicit HttpFixture(const std::string& folder, const std::string& saveFolder = "")
      : fSaveFolder(saveFolder), fProcess(std::make_unique<ChildProcess>(arguments(folder, saveFolder))) {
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
  // Waits (generously) until the `n`th request (from 1) was saved, and reads it; an empty line
  // when it never came.
  SavedRequest savedRequest(int n) const {
    SavedRequest saved;
    const std::string base = fSaveFolder + "/" + std::to_string(n);
    // The server renames each file into place whole, so a non-empty head is a complete one.
    waitForFile(base + ".head", [](const std::string& text) { return !text.empty(); }, std::chrono::seconds(60));
    std::ifstream head(base + ".head", std::ios::binary);
    std::string line;
    if (!std::getline(head, saved.line)) return saved;
    while (std::getline(head, line)) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) saved.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    std::ifstream body(base + ".body", std::ios::binary);
    saved.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
    std::ifstream plain(base + ".plain", std::ios::binary);
    saved.plain.assign(std::istreambuf_iterator<char>(plain), std::istreambuf_iterator<char>());
    std::ifstream peer(base + ".peer");
    peer >> saved.clientPort;
    return saved;
  }
  // How many requests were saved so far.
  int savedCount() const {
    int n = 0;
    while (std::filesystem::exists(fSaveFolder + "/" + std::to_string(n + 1) + ".head")) ++n;
    return n;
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
  static std::vector<std::string> arguments(const std::string& folder, const std::string& saveFolder) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(WD_SOURCE_DIR) + "/Tests/Support/http_fixture.py", folder};
    if (!saveFolder.empty()) argv.push_back(saveFolder);
    return argv;
  }

  std::string fSaveFolder;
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
