#pragma once
// The wire format. One message is one SOCK_SEQPACKET record (so framing and descriptors travel
// together) laid out as:
//
//   header, 24 bytes, little-endian
//     u32 magic      "VMO1" (0x314F4D56)
//     u32 flags      bit 0: expects a reply; bit 1: is a reply; bit 2: doorbell (alone);
//                    bit 3: the sender waits on its doorbell for the reply (with bit 0);
//                    other bits must be 0
//     u64 id         sender's message number (never 0)
//     u64 replyTo    for a reply, the id of its request; else 0
//   body: one value, which must be a dictionary
//
//   value = u8 tag, then
//     0 null        -
//     1 bool        u8 0 or 1
//     2 int64       8 bytes
//     3 uint64      8 bytes
//     4 double      8 bytes (IEEE 754)
//     5 date        8 bytes (double, seconds since 1970-01-01 UTC)
//     6 string      u32 length, UTF-8 bytes (checked)
//     7 data        u32 length, bytes
//     8 uuid        16 bytes
//     9 array       u32 count, values
//    10 dictionary  u32 count, then per entry: u32 key length, UTF-8 key, value (keys unique)
//    11 descriptor  u32 index into the record's SCM_RIGHTS descriptors
//    12 endpoint    u32 index into the record's SCM_RIGHTS descriptors
//
// A doorbell record belongs to the message layer itself, never to a handler: from a client, an
// empty dictionary asking the server for a doorbell; from a server, {"doorbell": descriptor}, one
// end of a stream socket pair. A request with bit 3 says its caller sleeps on the doorbell
// until the reply comes: from its arrival until its reply is sent, the server writes a byte on
// the doorbell after each message it sends to that client, once the message is on the client's
// socket. The server's thread that must send replies in order then never pays the wake-up of
// the client; another thread rings.
//
// Caps: kMaxMessageBytes per record (header included), kMaxDepth nested containers,
// kMaxDescriptors per record; each descriptor is referred to exactly once. Anything else —
// unknown tag, length or count past the end, bytes left over, a cap exceeded — is malformed, and
// the receiver closes that connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"

namespace vemo::wire {

inline constexpr uint32_t kMagic = 0x314F4D56;  // "VMO1"
inline constexpr size_t kHeaderBytes = 24;
inline constexpr size_t kMaxMessageBytes = 128 * 1024;
inline constexpr int kMaxDepth = 32;
inline constexpr size_t kMaxDescriptors = 16;

inline constexpr uint32_t kFlagExpectsReply = 1u << 0;
inline constexpr uint32_t kFlagIsReply = 1u << 1;
inline constexpr uint32_t kFlagDoorbell = 1u << 2;
inline constexpr uint32_t kFlagWaitsOnDoorbell = 1u << 3;
inline constexpr const char* kDoorbellKey = "doorbell";

enum Tag : uint8_t {
  kTagNull = 0,
  kTagBool = 1,
  kTagInt64 = 2,
  kTagUInt64 = 3,
  kTagDouble = 4,
  kTagDate = 5,
  kTagString = 6,
  kTagData = 7,
  kTagUuid = 8,
  kTagArray = 9,
  kTagDictionary = 10,
  kTagDescriptor = 11,
  kTagEndpoint = 12,
};

struct Header {
  uint32_t flags = 0;
  uint64_t id = 0;
  uint64_t replyTo = 0;
};

// An encoded record. `fds` are duplicates owned by the frame (closed by its destructor unless
// released after sending).
struct Frame {
  std::vector<uint8_t> bytes;
  std::vector<int> fds;
  bool ringAfter = false;  // the connection layer's: a doorbell rings once this record is sent
  Frame() = default;
  Frame(Frame&& other) noexcept;
  Frame& operator=(Frame&& other) noexcept;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();
  void closeFds();
};

// Encodes a message. False (with the reason) when the body is not a dictionary or holds
// something that cannot travel (a connection, an error), or a cap is exceeded.
bool encode(const Header& header, const object& body, Frame& out, std::string* error = nullptr);

struct Decoded {
  Header header;
  object body;  // a dictionary
};

// Decodes one record. `fds` are the descriptors received with it: on success those the body
// refers to belong to its objects, on failure or when unused they are closed. A malformed record
// gives false and the reason; it never reads outside [data, data + length).
bool decode(const uint8_t* data, size_t length, std::vector<int> fds, Decoded& out,
            std::string* error = nullptr);

}  // namespace vemo::wire
