#pragma once
// A client of the request server written from the wire format alone (Platform/Vemo/VemoWire.h),
// with plain sockets (only the socket address comes from the platform layer): what any local
// process can do, without the message layer's own care.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Sockets/UnixSocket.h"

namespace rawvemo {

inline constexpr uint32_t kExpectsReply = 1;
inline constexpr uint32_t kIsReply = 2;

// One dictionary entry: a string, (when `isInt`) a 64-bit integer, or (when `value` is not
// empty) a value already encoded, such as a dictionary of `dict`.
struct Field {
  std::string key;
  std::string text;
  int64_t number = 0;
  bool isInt = false;
  std::string value = {};
};
inline Field str(std::string k, std::string v) { return Field{std::move(k), std::move(v), 0, false}; }
inline Field num(std::string k, int64_t v) { return Field{std::move(k), "", v, true}; }

inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A dictionary value of `fields`.
inline std::string encodeDict(const std::vector<Field>& fields) {
  std::string out;
  out.push_back(10);  // dictionary
  put32(out, static_cast<uint32_t>(fields.size()));
  for (const Field& f : fields) {
    put32(out, static_cast<uint32_t>(f.key.size()));
    out += f.key;
    if (!f.value.empty()) {
      out += f.value;
    } else if (f.isInt) {
      out.push_back(2);
      put64(out, static_cast<uint64_t>(f.number));
    } else {
      out.push_back(6);
      put32(out, static_cast<uint32_t>(f.text.size()));
      out += f.text;
    }
  }
  return out;
}
inline Field dict(std::string k, const std::vector<Field>& fields) {
  return Field{std::move(k), "", 0, false, encodeDict(fields)};
}

inline std::string encode(uint32_t flags, uint64_t id, const std::vector<Field>& fields) {
  std::string out;
  put32(out, 0x314F4D56);  // "VMO1"
  put32(out, flags);
  put64(out, id);
  put64(out, 0);
  return out + encodeDict(fields);
}

inline std::string socketPath(const std::string& root) {
  return root + "/var/run/vemo/com.vorlane.wendmire.vemo";
}

// A blocking connected socket, or -1.
inline int connectTo(const std::string& path) {
  plat::sockets::UnixAddress addr;
  if (plat::sockets::UnixAddress::make(path, &addr) != 0) return -1;
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, addr.get(), addr.length()) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A large record may find the kernel short of memory for it for a moment (ENOBUFS, under
// load): it is sent again, as any client would, for up to about ten seconds.
inline bool sendRecord(int fd, const std::string& record) {
  ssize_t n;
  for (int shortOfMemory = 0;; ++shortOfMemory) {
    n = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    if (n >= 0 || (errno != EINTR && (errno != ENOBUFS || shortOfMemory == 1000))) break;
    if (errno == ENOBUFS) ::poll(nullptr, 0, 10);
  }
  return n == static_cast<ssize_t>(record.size());
}

// Waits for the reply to request `id`; the reply's bytes, or empty on time-out or a closed
// socket. Other records (pushed events) are skipped.
inline std::string awaitReply(int fd, uint64_t id, int timeoutMs) {
  std::vector<char> buf(200 * 1024);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return "";
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return "";
    if (n < 24) continue;
    uint32_t flags;
    uint64_t replyTo;
    std::memcpy(&flags, buf.data() + 4, 4);
    std::memcpy(&replyTo, buf.data() + 16, 8);
    if ((flags & kIsReply) && replyTo == id) return std::string(buf.data(), static_cast<size_t>(n));
  }
}

// Sends "kPing" and waits for its reply.
inline bool ping(int fd, uint64_t id, int timeoutMs) {
  if (!sendRecord(fd, encode(kExpectsReply, id, {str("kRequest", "kPing")}))) return false;
  return !awaitReply(fd, id, timeoutMs).empty();
}

// What a request that needs the "internal" permission got: "answered", "refused" (the
// permission error) or "no reply".
inline std::string askInternal(int fd, uint64_t id) {
  std::string r = encode(kExpectsReply, id,
                         {str("kRequest", "kZIVPropertyOperation"), str("kZIVPropertyOperation", "get"),
                          str("kZIVPropertyName", "SomeName")});
  if (!sendRecord(fd, r)) return "no reply";
  std::string reply = awaitReply(fd, id, 60000);
  if (reply.empty()) return "no reply";
  if (reply.find("kPosixError") != std::string::npos) return "refused";
  if (reply.find("kZIVPropertyValue") != std::string::npos) return "answered";
  return "other";
}

// Opens `connections` sockets (each answered a "kPing", so the server has taken it in), writes
// "connected\n" to `ready`, then for `seconds` sends a
// request without a reply on every socket that has room, never waiting for any one of them.
// The number of messages sent, or -1 when not every connection could be made.
inline long long floodMany(const std::string& path, int connections, double seconds, int ready) {
  std::vector<pollfd> fds;
  for (int i = 0; i < connections; ++i) {
    int fd = connectTo(path);
    if (fd < 0) break;
    fds.push_back({fd, POLLOUT, 0});
    if (!ping(fd, 1, 30000)) break;
  }
  long long sent = -1;
  if (fds.size() == static_cast<size_t>(connections) && ::write(ready, "connected\n", 10) == 10) {
    sent = 0;
    const std::string plain = encode(0, 1, {str("kRequest", "kNoSuchRequest")});
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (now = start; (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 < seconds;
         ::clock_gettime(CLOCK_MONOTONIC, &now)) {
      if (::poll(fds.data(), fds.size(), 200) < 0) break;
      for (pollfd& p : fds) {
        if (!(p.revents & POLLOUT)) continue;
        for (int k = 0; k < 16; ++k) {
          ssize_t n = ::send(p.fd, plain.data(), plain.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n != static_cast<ssize_t>(plain.size())) break;
          ++sent;
        }
      }
    }
  }
  for (const pollfd& p : fds) ::close(p.fd);
  return sent;
}

// The integer under `key` in a reply's top-level dictionary (an int64 or uint64 value), or
// false when it has none. The key is found by its length-prefixed bytes.
inline bool intValue(const std::string& reply, const std::string& key, int64_t* value) {
  std::string needle;
  put32(needle, static_cast<uint32_t>(key.size()));
  needle += key;
  size_t at = reply.find(needle);
  if (at == std::string::npos) return false;
  at += needle.size();
  if (at + 9 > reply.size() || (reply[at] != 2 && reply[at] != 3)) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(reply[at + 1 + i])) << (8 * i);
  *value = static_cast<int64_t>(v);
  return true;
}

// Asks the agents' start listener for `type` on socket `fd`: "started", "not started" or
// "no reply".
inline std::string askStartAgent(int fd, const std::string& type, uint64_t id) {
  if (!sendRecord(fd, encode(kExpectsReply, id, {str("kStartAgent", type)}))) return "no reply";
  std::string reply = awaitReply(fd, id, 60000);
  const std::string key = std::string("kStarted", 8);
  size_t at = reply.find(key);
  if (at == std::string::npos || at + key.size() + 2 > reply.size()) return "no reply";
  // The key is followed by the bool's tag (1) and its byte.
  return reply[at + key.size()] == 1 && reply[at + key.size() + 1] == 1 ? "started" : "not started";
}

}  // namespace rawvemo
