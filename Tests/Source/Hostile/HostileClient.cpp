// A hostile (or merely careless) local client of the request server, for the tests:
//
//   hostile_client flood <socket> <seconds> plain|register   sends without asking for replies
//   hostile_client ask-on-fd <fd>                              the "internal" request on a socket it got
//   hostile_client ask <socket>                                the same on its own connection
//   hostile_client start-agent-on-fd <fd> <type>               an agent start on a socket it got
//   hostile_client hold                                        does nothing until standard input ends
//
// "flood" prints the number of messages it sent; the "ask" modes print what the request got.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "ask" && argc == 3) {
    int fd = rawvemo::connectTo(argv[2]);
    std::printf("%s\n", fd < 0 ? "no connection" : rawvemo::askInternal(fd, 7).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: hostile_client flood <socket> <seconds> plain|register | ask-on-fd <fd> | ask <socket> | start-agent-on-fd <fd> <type> | hold\n");
  return 64;
}
