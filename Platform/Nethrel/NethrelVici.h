#pragma once
// The message format of the IKE engine's control socket (VICI): each packet travels in a
// segment (32-bit big-endian length, at most 512 KiB), starts with its type (0-7) and, for named
// types, a name; its body is a tree of elements: section start (1, named) and end (2), key-value
// (3: 8-bit key length and key, 16-bit big-endian value length and value), list start (4,
// named), list item (5, value) and list end (6). Sections nest; lists hold values only.
//
//   nethrel::vici::Packet p{nethrel::vici::kCmdRequest, "version", {}};
//   std::vector<uint8_t> bytes;
//   if (!nethrel::vici::encodeSegment(p, bytes, &why)) ...
//   nethrel::vici::Packet back;
//   size_t used = 0;
//   if (nethrel::vici::decodeSegment(bytes.data(), bytes.size(), &back, &used, &why) == kDecoded) ...

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nethrel::vici {

enum PacketType : uint8_t {
  kCmdRequest = 0,
  kCmdResponse = 1,
  kCmdUnknown = 2,
  kEventRegister = 3,
  kEventUnregister = 4,
  kEventConfirm = 5,
  kEventUnknown = 6,
  kEvent = 7,
};
// Types 0, 3, 4 and 7 carry a name.
bool isNamed(PacketType type);

enum ElementType : uint8_t {
  kSectionStart = 1,
  kSectionEnd = 2,
  kKeyValue = 3,
  kListStart = 4,
  kListItem = 5,
  kListEnd = 6,
};

inline constexpr size_t kMaxSegment = 512 * 1024;

// A section: its items in order.
struct Section {
  enum class Kind { kValue, kSection, kList };
  struct Item {
    std::string key;
    Kind kind = Kind::kValue;
    std::string value;              // kValue
    std::vector<std::string> list;  // kList
    std::vector<Section> section;   // kSection: exactly one
  };
  std::vector<Item> items;

  Section& add(std::string key, std::string value);
  Section& addList(std::string key, std::vector<std::string> values);
  // The new subsection, to fill.
  Section& addSection(std::string key);

  // The first item of `key` of that kind; null when there is none.
  const std::string* value(const std::string& key) const;
  const std::vector<std::string>* list(const std::string& key) const;
  const Section* section(const std::string& key) const;
  bool operator==(const Section& other) const;
};

struct Packet {
  PacketType type = kCmdRequest;
  std::string name;  // named types only
  Section body;
};

// The packet alone, and in its segment. False (with `why`) for a name or key over 255 bytes, a
// value over 65535 bytes, or a segment over kMaxSegment.
bool encodePacket(const Packet& packet, std::vector<uint8_t>& out, std::string* why = nullptr);
bool encodeSegment(const Packet& packet, std::vector<uint8_t>& out, std::string* why = nullptr);

enum DecodeResult { kDecoded, kNeedMore, kMalformed };
// One packet of exactly `size` bytes; false (with `why`) when it is malformed. Never reads past
// `size`.
bool decodePacket(const uint8_t* data, size_t size, Packet* out, std::string* why = nullptr);
// The first segment of `data`: kNeedMore until it is complete, kMalformed for a length over
// kMaxSegment or a malformed packet; `consumed` is the segment's size when decoded.
DecodeResult decodeSegment(const uint8_t* data, size_t size, Packet* out, size_t* consumed, std::string* why = nullptr);

}  // namespace nethrel::vici
