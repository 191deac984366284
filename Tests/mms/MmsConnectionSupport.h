#pragma once
// What the MMSC connection and transaction tests share: the test MMSC's folder with its canned
// replies, hand-built response PDUs, a delegate that records what a connection reports, a run on
// a thread of its own while a test clock moves, and the state of a stalled upload's socket.

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "mms/MmsServerConnectionDelegate.h"

namespace mmstest {

// m-send-conf: transaction `id`, MMS 1.2, X-Mms-Response-Status `status`.
inline Bytes sendConf(uint8_t status, const std::string& id = "T1") {
  Bytes out = {0x8C, 0x81, 0x98};
  append(out, id);
  append(out, {0x8D, 0x92, 0x92, status});
  return out;
}

// m-retrieve-conf from `from` (an address text) with a text part; a retrieve status when not 0.
inline Bytes retrieveConfFrom(const std::string& from, uint8_t retrieveStatus = 0, const std::string& id = "R1") {
  Bytes out = {0x8C, 0x84, 0x98};
  append(out, id);
  append(out, {0x8D, 0x92});
  if (retrieveStatus != 0) append(out, {0x99, retrieveStatus});
  Bytes address = {0x80};
  append(address, from);
  append(out, {0x89, static_cast<uint8_t>(address.size())});
  append(out, address);
  append(out, {0x84, 0x83});  // Content-Type text/plain
  append(out, "hello", false);
  return out;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The test MMSC: FOLDER/served with replies.json, requests saved in FOLDER/saved.
class TestMmsc {
 public:
  explicit TestMmsc(const std::string& folder) : fServed(folder + "/served"), fSaved(folder + "/saved") {
    std::filesystem::create_directories(fServed);
    std::filesystem::create_directories(fSaved);
    replies("{}");
    fHttp = std::make_unique<wdtest::HttpFixture>(fServed, fSaved);
  }
  void replies(const std::string& json) const { std::ofstream(fServed + "/replies.json") << json; }
  void file(const std::string& name, const Bytes& bytes) const { writeFile(fServed + "/" + name, bytes); }
  std::string url(const std::string& path) const { return fHttp->url(path); }
  wdtest::HttpFixture& http() const { return *fHttp; }

 private:
  std::string fServed;
  std::string fSaved;
  std::unique_ptr<wdtest::HttpFixture> fHttp;
};

class RecordingDelegate : public MmsServerConnectionDelegate {
 public:
  struct Renewal {
    int64_t at;  // monotonic nanoseconds (virtual under a test clock)
    int64_t seconds;
  };
  void renewPowerAssertion(int64_t seconds) override {
    std::lock_guard<std::mutex> held(fLock);
    fRenewals.push_back({dispatch::Time::now().nanos(), seconds});
  }
  void reportBytesSent(uint64_t n) override {
    std::lock_guard<std::mutex> held(fLock);
    fSent.push_back(n);
  }
  void reportBytesReceived(uint64_t n) override {
    std::lock_guard<std::mutex> held(fLock);
    fReceived.push_back(n);
  }
  std::mutex fLock;
  std::vector<Renewal> fRenewals;
  std::vector<uint64_t> fSent;
  std::vector<uint64_t> fReceived;
};

// Work on a thread of its own while the test moves a test clock.
class ClockedRun {
 public:
  explicit ClockedRun(std::function<void()> work)
      : fThread([this, work = std::move(work)] {
          work();
          {
            std::lock_guard<std::mutex> held(fLock);
            fEndedAt = dispatch::Time::now().nanos();
            fDone = true;
          }
          fChanged.notify_all();
        }) {}
  ~ClockedRun() {
    if (fThread.joinable()) fThread.join();
  }
  bool done() const {
    std::lock_guard<std::mutex> held(fLock);
    return fDone;
  }
  int64_t endedAt() {
    fThread.join();
    return fEndedAt;
  }
  // Moves `clock` by `step` once the work waits on it, until `happened()`: the work may still have
  // been taking a last event when the clock first moved, and then counts from there. False when
  // it never happened in `tries` moves.
  bool advanceUntil(dispatch::TestClock& clock, dispatch::Nanos step, const std::function<bool()>& happened, int tries = 3) {
    for (int n = 0; n < tries; ++n) {
      if (!clock.waitForWaiters(1)) return false;
      clock.advance(step);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < until) {
        if (happened()) return true;
        if (done()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (happened()) return true;
    }
    return false;
  }

 private:
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  bool fDone = false;
  int64_t fEndedAt = 0;
  std::thread fThread;
};

// This process's socket connected to 127.0.0.1:`port`, or -1.
inline int socketConnectedTo(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// Until the upload on the socket to `port` can move no more: the peer's window is shut and the
// send buffer takes nothing. False when that never came.
inline bool waitForStalledUpload(int port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const int fd = socketConnectedTo(port);
    tcp_info info{};
    socklen_t n = sizeof info;
    pollfd p{fd, POLLOUT, 0};
    if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) == 0 && info.tcpi_snd_wnd == 0 &&
        ::poll(&p, 1, 0) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace mmstest
