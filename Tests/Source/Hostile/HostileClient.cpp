// A hostile (or merely careless) local client of the request server, for the tests:
//
//   hostile_client flood <socket> <seconds> plain|register   sends without asking for replies
//   hostile_client ask-on-fd <fd>                              the "internal" request on a socket it got
//   hostile_client ask <socket>                                the same on its own connection
//   hostile_client start-agent-on-fd <fd> <type>               an agent start on a socket it got
//   hostile_client hold                                        does nothing until standard input ends
//   hostile_client assert <socket> <connections> <each> <name> <bytes>
//                                   takes "pdp 0" <each> times on every one of <connections>
//                                   connections, as <name> padded with 'x' to <bytes> bytes
//   hostile_client flows <socket> <connections> <each>         asks <each> QoS flows on every connection
//   hostile_client release-flow <socket> <index>               releases flow <index> on a connection of its own
//
// "flood" prints the number of messages it sent; the "ask" modes print what the request got.
// "assert" prints "connected" once the server has taken every connection in and waits for a
// line on standard input before it asks; then it prints "granted <n> refused <n> other <n>"
// (refused: "kPosixError" 22). "flows" prints the indexes it was given ("-1" for a refusal).
// Both print that line once every request was answered, then hold their connections until
// standard input ends.

#include <time.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tests/Source/Hostile/RawVemoClient.h"

namespace {

double nowSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int flood(const std::string& socket, double seconds, const std::string& kind) {
  int fd = rawvemo::connectTo(socket);
  if (fd < 0) return 2;
  // A blocked send returns now and then, so the time limit holds while the daemon is not reading.
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string plain = rawvemo::encode(0, 1, {rawvemo::str("kRequest", "kNoSuchRequest")});
  const std::string regA = rawvemo::encode(0, 1, {rawvemo::str("kRequest", "kRegisterNotification"), rawvemo::num("kEvent", -3)});
  const std::string regB = rawvemo::encode(0, 1, {rawvemo::str("kRequest", "kRegisterNotification"), rawvemo::num("kEvent", 0)});
  double end = nowSeconds() + seconds;
  unsigned long long sent = 0;
  while (nowSeconds() < end) {
    const std::string& r = kind == "register" ? (sent % 2 ? regB : regA) : plain;
    ssize_t n = ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(r.size())) {
      ++sent;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      break;  // the daemon closed the connection (or stopped)
    }
  }
  std::printf("%llu\n", sent);
  return 0;
}

// Waits until standard input ends, holding whatever the process has open.
void holdUntilInputEnds() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

// Opens `count` connections, each answered a "kPing"; empty when one could not be made.
std::vector<int> connectMany(const std::string& socket, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = rawvemo::connectTo(socket);
    if (fd < 0) break;
    fds.push_back(fd);
    if (!rawvemo::ping(fd, 1u << 31, 60000)) break;
  }
  if (fds.size() != static_cast<size_t>(count)) {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  return fds;
}

int takeAssertions(const std::string& socket, int connections, int each, std::string name, size_t bytes) {
  std::vector<int> fds = connectMany(socket, connections);
  if (fds.empty()) return 2;
  if (name.size() < bytes) name.append(bytes - name.size(), 'x');
  std::printf("connected\n");
  std::fflush(stdout);
  char c = 0;
  while (c != '\n' && ::read(0, &c, 1) == 1) {
  }
  uint64_t id = 1;
  int granted = 0, refused = 0, other = 0;
  for (int fd : fds) {
    for (int k = 0; k < each; ++k, ++id) {
      const std::string request =
          rawvemo::encode(rawvemo::kExpectsReply, id,
                          {rawvemo::str("kRequest", "kPacketCreatePDPAssertion"), rawvemo::str("kAssertionName", name),
                           rawvemo::num("kPacketContextIdentifer", 0)});
      const bool sent = rawvemo::sendRecord(fd, request);
      const int sendError = errno;
      std::string reply = sent ? rawvemo::awaitReply(fd, id, 60000) : "";
      int64_t error = 0;
      if (rawvemo::intValue(reply, "kPosixError", &error) && error == 22) {
        ++refused;
      } else if (reply.find("kDidSucceed") != std::string::npos) {
        ++granted;
      } else {
        ++other;
        std::fprintf(stderr, "request %llu: %s\n", static_cast<unsigned long long>(id),
                     !sent ? std::strerror(sendError) : reply.empty() ? "no reply" : "another reply");
      }
    }
  }
  std::printf("granted %d refused %d other %d\n", granted, refused, other);
  std::fflush(stdout);
  holdUntilInputEnds();
  for (int fd : fds) ::close(fd);
  return 0;
}

int askFlows(const std::string& socket, int connections, int each) {
  std::vector<int> fds = connectMany(socket, connections);
  if (fds.empty()) return 2;
  uint64_t id = 1;
  std::string answers;
  for (int fd : fds) {
    for (int k = 0; k < each; ++k, ++id) {
      const std::string request = rawvemo::encode(
          rawvemo::kExpectsReply, id,
          {rawvemo::str("kRequest", "kQOSRequest"),
           rawvemo::dict("kQOSInfo", {rawvemo::str("kHvQaulityOfServiceFlowType", "kHvQualityOfServiceFlowAudio"),
                                      rawvemo::dict("kHvQualityOfServiceFamilyIPv4", {})})});
      std::string reply = rawvemo::sendRecord(fd, request) ? rawvemo::awaitReply(fd, id, 60000) : "";
      int64_t index = 0;
      if (!rawvemo::intValue(reply, "kQOSRequest", &index)) return 3;
      answers += (answers.empty() ? "" : " ") + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(index)));
    }
  }
  std::printf("%s\n", answers.c_str());
  std::fflush(stdout);
  holdUntilInputEnds();
  for (int fd : fds) ::close(fd);
  return 0;
}

int releaseFlow(const std::string& socket, int64_t index) {
  int fd = rawvemo::connectTo(socket);
  if (fd < 0) return 2;
  const std::string release =
      rawvemo::encode(0, 1, {rawvemo::str("kRequest", "kQOSRelease"), rawvemo::num("kQOSInfo", index)});
  if (!rawvemo::sendRecord(fd, release) || !rawvemo::ping(fd, 2, 60000)) return 3;
  std::printf("sent\n");
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "flood" && argc == 5) return flood(argv[2], std::atof(argv[3]), argv[4]);
  if (mode == "ask-on-fd" && argc == 3) {
    std::printf("%s\n", rawvemo::askInternal(std::atoi(argv[2]), 7).c_str());
    return 0;
  }
  if (mode == "start-agent-on-fd" && argc == 4) {
    std::printf("%s\n", rawvemo::askStartAgent(std::atoi(argv[2]), argv[3], 9).c_str());
    return 0;
  }
  if (mode == "hold") {
    holdUntilInputEnds();
    return 0;
  }
  if (mode == "assert" && argc == 7) {
    return takeAssertions(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5],
                          static_cast<size_t>(std::atol(argv[6])));
  }
  if (mode == "flows" && argc == 5) return askFlows(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "release-flow" && argc == 4) return releaseFlow(argv[2], std::atoll(argv[3]));
  if (mode == "ask" && argc == 3) {
    int fd = rawvemo::connectTo(argv[2]);
    std::printf("%s\n", fd < 0 ? "no connection" : rawvemo::askInternal(fd, 7).c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: hostile_client flood <socket> <seconds> plain|register | ask-on-fd <fd> | ask <socket> | "
               "start-agent-on-fd <fd> <type> | hold | assert <socket> <connections> <each> <name> <bytes> | "
               "flows <socket> <connections> <each> | release-flow <socket> <index>\n");
  return 64;
}
