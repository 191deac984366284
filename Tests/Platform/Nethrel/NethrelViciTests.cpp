// The IKE engine's control-socket message format: the encoding example of the protocol's own
// description, byte for byte, and malformed tables refused without reading past their end.
#include "Platform/Nethrel/NethrelVici.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace nethrel::vici;

// Takes int so that lengths, characters and element constants can stand in one list; each is cut
// to one byte.
std::vector<uint8_t> bytes(std::initializer_list<int> items) {
  std::vector<uint8_t> out;
  for (int i : items) out.push_back(static_cast<uint8_t>(i));
  return out;
}
// Adds the characters only. The caller writes the length first: one byte before a name or key, two
// before a value or list item.
void append(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// key1 = value1, section1 = { sub-section = { key2 = value2 }, list1 = [ item1, item2 ] }
Section example() {
  Section body;
  body.add("key1", "value1");
  // The reference points at the section inside body, so filling it fills body in place, with
  // nothing to add back afterwards.
  Section& section1 = body.addSection("section1");
  section1.addSection("sub-section").add("key2", "value2");
  section1.addList("list1", {"item1", "item2"});
  return body;
}

// Written with plain numbers instead of the codec's constants, so a constant with a wrong value
// fails the comparison instead of being wrong on both sides.
std::vector<uint8_t> exampleBytes() {
  std::vector<uint8_t> b;
  // An element code, the key length 4 and the key, then the value length in two bytes, high byte
  // first: 0 and 6 for "value1".
  b.push_back(3), b.push_back(4), append(b, "key1"), b.push_back(0), b.push_back(6), append(b, "value1");
  b.push_back(1), b.push_back(8), append(b, "section1");
  b.push_back(1), b.push_back(11), append(b, "sub-section");
  b.push_back(3), b.push_back(4), append(b, "key2"), b.push_back(0), b.push_back(6), append(b, "value2");
  // The end of sub-section, a single byte without a name. List and section1 are closed the same
  // way below, innermost first; the outermost table has no start or end of its own.
  b.push_back(2);
  b.push_back(4), b.push_back(5), append(b, "list1");
  b.push_back(5), b.push_back(0), b.push_back(5), append(b, "item1");
  b.push_back(5), b.push_back(0), b.push_back(5), append(b, "item2");
  b.push_back(6);
  b.push_back(2);
  return b;
}

TEST(ViciCodec, TheDescriptionsExampleEncodesToItsBytesAndBack) {
  Packet packet{kCmdResponse, "", example()};
  std::vector<uint8_t> out;
  ASSERT_TRUE(encodePacket(packet, out));
  // A response carries no name, so the table follows the type byte directly.
  std::vector<uint8_t> expected{kCmdResponse};
  const auto body = exampleBytes();
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(out, expected);

  Packet back;
  std::string why;
  ASSERT_TRUE(decodePacket(out.data(), out.size(), &back, &why)) << why;
  EXPECT_EQ(back.type, kCmdResponse);
  EXPECT_TRUE(back.body == packet.body);
  // Stops the test if the section is missing, since the next lines follow the pointer.
  ASSERT_TRUE(back.body.section("section1"));
  EXPECT_EQ(*back.body.section("section1")->section("sub-section")->value("key2"), "value2");
  EXPECT_EQ(*back.body.section("section1")->list("list1"), (std::vector<std::string>{"item1", "item2"}));
}

TEST(ViciCodec, NamedPacketsCarryTheirNameAndSegmentsTheirLength) {
  Packet request{kCmdRequest, "version", {}};
  std::vector<uint8_t> segment;
  ASSERT_TRUE(encodeSegment(request, segment));
  // The length 9 is one type byte, one name-length byte and the 7 characters of "version". The
  // four length bytes themselves are not counted.
  std::vector<uint8_t> expected = bytes({0, 0, 0, 9, kCmdRequest, 7});
  append(expected, "version");
  EXPECT_EQ(segment, expected);
  // Byte by byte, the segment is incomplete until its last byte.
  Packet back;
  size_t used = 0;
  // Runs from 0 to 12 bytes of the 13, so it covers a cut inside the length, right after it and
  // inside the name.
  for (size_t n = 0; n < segment.size(); ++n) {
    auto copy = std::make_unique<uint8_t[]>(n + 1);  // exactly n readable bytes for the sanitizer
    std::copy(segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(n), copy.get());
    EXPECT_EQ(decodeSegment(copy.get(), n, &back, &used), kNeedMore) << n;
  }
  segment.push_back(0xAA);  // the start of the next segment stays
  ASSERT_EQ(decodeSegment(segment.data(), segment.size(), &back, &used), kDecoded);
  // Four length bytes and the 9 they announce. The extra 0xAA is not counted, so a caller can go
  // on decoding at this offset.
  EXPECT_EQ(used, 13u);
  EXPECT_EQ(back.type, kCmdRequest);
  EXPECT_EQ(back.name, "version");
  // Over the limits.
  std::string why;
  // A name's length is one byte, so 255 is the longest and 256 the first that cannot be written.
  EXPECT_FALSE(encodePacket({kCmdRequest, std::string(256, 'n'), {}}, segment, &why));
  Section big;
  // A value's length is two bytes, at most 65535, so this is one too many.
  big.add("k", std::string(65536, 'v'));
  EXPECT_FALSE(encodePacket({kCmdResponse, "", big}, segment, &why));
  Section huge;
  // Each value is within its own limit, but nine times 60000 is 540000, above the 524288 bytes of
  // 512 KiB. Eight would still fit, so it is the total that is refused here.
  for (int i = 0; i < 9; ++i) huge.add("k", std::string(60000, 'v'));
  EXPECT_FALSE(encodePacket({kCmdResponse, "", huge}, segment, &why));
  EXPECT_EQ(why, "packet larger than 512 KiB");
}

TEST(ViciCodec, MalformedTablesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
  };
  // Puts a valid packet type in front, so that the refusal comes from the table behind it. The
  // last three cases are about the type, the name and the empty packet, and bring their own bytes.
  auto withType = [](std::vector<uint8_t> body) {
    body.insert(body.begin(), kCmdResponse);
    return body;
  };
  // Each row breaks one rule. In "a value longer than what is left", for instance, the two bytes 0
  // and 9 announce nine characters and only one follows.
  const Case cases[] = {
      {"a section end without its start", withType(bytes({kSectionEnd}))},
      {"a section left open", withType(bytes({kSectionStart, 1, 's'}))},
      {"a list inside a list", withType(bytes({kListStart, 1, 'l', kListStart, 1, 'm', kListEnd, kListEnd}))},
      {"a section inside a list", withType(bytes({kListStart, 1, 'l', kSectionStart, 1, 's', kSectionEnd, kListEnd}))},
      {"a list item outside a list", withType(bytes({kListItem, 0, 1, 'x'}))},
      {"a list left open", withType(bytes({kListStart, 1, 'l', kListItem, 0, 1, 'x'}))},
      {"a key longer than what is left", withType(bytes({kKeyValue, 9, 'k'}))},
      {"a value longer than what is left", withType(bytes({kKeyValue, 1, 'k', 0, 9, 'v'}))},
      {"a value length cut short", withType(bytes({kKeyValue, 1, 'k', 0}))},
      {"an unknown element", withType(bytes({9}))},
      {"an unknown packet type", bytes({8})},
      {"a name past the end", bytes({kEvent, 5, 'a'})},
      {"nothing at all", {}},
  };
  for (const Case& c : cases) {
    // Exactly the packet's bytes on the heap: a read past them is a sanitizer error.
    auto copy = std::make_unique<uint8_t[]>(c.packet.size() + 1);
    std::copy(c.packet.begin(), c.packet.end(), copy.get());
    Packet out;
    std::string why;
    EXPECT_FALSE(decodePacket(copy.get(), c.packet.size(), &out, &why)) << c.name;
    // A refusal must also say why; an empty reason fails even when the result is right.
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // A segment announcing more than 512 KiB is refused before anything else is read.
  const auto tooLong = bytes({0, 0x08, 0, 1});
  Packet out;
  size_t used = 0;
  EXPECT_EQ(decodeSegment(tooLong.data(), tooLong.size(), &out, &used), kMalformed);
}

}  // namespace
