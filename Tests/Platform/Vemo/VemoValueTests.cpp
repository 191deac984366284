// Values, their JSON forms and the wire decoder, in one process.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoWire.h"

using namespace vemo;

namespace {

// Builds values with the make functions and the dict and array handles, then checks them directly,
// after a trip through JSON text and after a trip through wire records. A refusal shows as the
// null object from fromJson and as false from wire::encode and wire::decode, which can also fill a
// reason string. The wire tests work from both ends: encodeOrDie gives the decoder genuine frames,
// while Bytes lays records out field by field so that broken ones can be made. Each test builds
// its own values, so they can run in any order.
TEST(VemoValue, DictionaryKeepsInsertionOrderBeyondItsIndex) {
  dict d;
  std::vector<std::string> expected;
  for (int i = 40; i > 0; --i) {  // descending, so sorted order would differ
    std::string k = std::to_string(i).insert(0, 1, 'k');  // not "k" + …: a false -Wrestrict in g++ 12
    d.set_value(k, makeInt64(i));
    expected.push_back(k);
  }
  d.set_value("k7", makeString("again"));  // a known key keeps its place
  EXPECT_EQ(d.keys(), expected);
  EXPECT_EQ(d.getString("k7"), "again");
  EXPECT_TRUE(d.remove("k40"));
  // k40 went in first, so it is the front of the expected list and the other 39 keys each move up
  // one place.
  expected.erase(expected.begin());
  EXPECT_EQ(d.keys(), expected);
  EXPECT_EQ(d.getInt64("k39"), 39);  // the index follows the removal
  EXPECT_FALSE(d.contains("k40"));
}

TEST(VemoValue, WrongTypesAndMissingKeysGiveTheNullObject) {
  dict d;
  d.set_value("n", makeInt64(5));
  EXPECT_TRUE(d.get_value("missing").isNull());
  // The key exists but holds an integer. The typed getters do not convert it: they give the null
  // object, or the caller's default for a string.
  EXPECT_TRUE(d.getDict("n").isNull());
  EXPECT_TRUE(d.getArray("n").isNull());
  EXPECT_EQ(d.getString("n", "def"), "def");
  EXPECT_EQ(d.getInt64("n", 1), 5);
  EXPECT_FALSE(d.getBool("n", false));
  // Wrapping an object of another type gives a null handle, so callers can wrap first and test
  // afterwards.
  dict notADict(makeInt64(1));
  EXPECT_TRUE(notADict.isNull());
  notADict.set_value("x", makeBool(true));  // harmless on the null object
  EXPECT_EQ(notADict.size(), 0u);
  // An index past the end and a value that is no array end the same way, in the null object.
  EXPECT_TRUE(arrayValueAt(array(), 3).isNull());
  EXPECT_TRUE(arrayValueAt(makeString("x"), 0).isNull());
  // The text "7" is not parsed as a number, so the default 9 comes back; only a real int64 gives
  // its own value.
  EXPECT_EQ(dyn_cast_or_default<int64_t>(makeString("7"), 9), 9);
  EXPECT_EQ(dyn_cast_or_default<int64_t>(makeInt64(7), 9), 7);
}

// Null, false and a zero of each number type count as false. Empty strings, dictionaries and
// arrays do not, so this is no test for emptiness.
TEST(VemoValue, LogicallyFalse) {
  struct Case {
    object value;
    bool isFalse;
  } cases[] = {
      {object(), true},        {makeBool(false), true},   {makeBool(true), false},
      {makeInt64(0), true},    {makeInt64(-1), false},    {makeUInt64(0), true},
      {makeDouble(0.0), true}, {makeDouble(0.5), false},  {makeString(""), false},
      {dict(), false},         {array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_logically_false(c.value), c.isFalse) << c.value.description();
}

TEST(VemoValue, StringsMustBeUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xF0\x9F\x93\x9E", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3", false},          // cut short
      {"\xC0\xAF", false},      // overlong
      {"\xED\xA0\x80", false},  // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
  };
  // makeString must agree with isValidUtf8 on each case. The case with a NUL inside passes its
  // length, 10, because a string built from the bare literal would end at the NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(makeString(c.bytes).isString(), c.valid) << c.bytes;
  }
}

TEST(VemoValue, UuidText) {
  object u = makeUuidFromString("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  ASSERT_TRUE(u.isUuid());
  EXPECT_EQ(u.uuidString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
  // Bytes are stored in the order of the text, so the leading pair "1b" is byte 0.
  EXPECT_EQ(u.uuidValue()[0], 0x1B);
  // These are an empty text, one without hyphens, one with a "g" among the hex digits and one with
  // an underscore where a hyphen belongs.
  for (const char* bad : {"", "1b4e28ba2fa111d2883f0016d3cca427", "1b4e28ba-2fa1-11d2-883f-0016d3cca42g",
                          "1b4e28ba-2fa1-11d2-883f_0016d3cca427"}) {
    EXPECT_TRUE(makeUuidFromString(bad).isNull()) << bad;
  }
}

TEST(VemoValue, CopyIsDeepAndRepliesAreMadeOnlyForReceivedRequests) {
  dict inner;
  inner.set_value("a", makeInt64(1));
  dict outer;
  outer.set_value("inner", inner);
  dict c(outer.copy());
  // Changing inner after the copy must not reach c, which holds its own nested dictionary and
  // still reads 1.
  inner.set_value("a", makeInt64(2));
  EXPECT_EQ(c.getDict("inner").getInt64("a"), 1);
  // outer was built here and not received, so there is nobody to answer: createReply gives null
  // and sendReply gives false.
  EXPECT_FALSE(outer.expectsReply());
  EXPECT_TRUE(createReply(outer).isNull());
  EXPECT_FALSE(sendReply(outer));
}

// ---------------------------------------------------------------------------------------------
// JSON

TEST(VemoJson, FormsRoundTrip) {
  struct Case {
    const char* json;
    Type type;
  } cases[] = {
      {"null", Type::kNull},
      {"true", Type::kBool},
      {"-42", Type::kInt64},
      {"9223372036854775807", Type::kInt64},
      {"{\"$uint64\":18446744073709551615}", Type::kUInt64},
      {"1.5", Type::kDouble},
      {"{\"$double\":\"nan\"}", Type::kDouble},
      {"{\"$date\":1700000000.25}", Type::kDate},
      {"\"h\\u00e9\"", Type::kString},
      {"{\"$data\":\"AAEC/w==\"}", Type::kData},
      {"{\"$uuid\":\"1B4E28BA-2FA1-11D2-883F-0016D3CCA427\"}", Type::kUuid},
      {"[1,\"a\",[true]]", Type::kArray},
      {"{\"z\":1,\"a\":{\"y\":2,\"b\":3}}", Type::kDictionary},
      {"{\"$dict\":{\"$data\":\"x\"}}", Type::kDictionary},
  };
  for (const auto& c : cases) {
    std::string why;
    object v = fromJson(c.json, &why);
    EXPECT_EQ(v.type(), c.type) << c.json << " " << why;
    object again = fromJson(toJson(v));
    EXPECT_TRUE(again.equals(v)) << c.json << " printed as " << toJson(v);
  }
  EXPECT_EQ(toJson(fromJson("{\"z\":1,\"a\":2}")), "{\"z\":1,\"a\":2}");
  EXPECT_EQ(toJson(fromJson("2.0")), "2.0");  // a double stays a double when printed
  // The number may also be given as a string, which helps writers whose JSON numbers cannot hold
  // 64 bits.
  EXPECT_EQ(fromJson("{\"$uint64\":\"5\"}").uint64Value(), 5u);
  EXPECT_EQ(fromJson("{\"$data\":\"AAEC/w==\"}").dataValue(), (std::vector<uint8_t>{0, 1, 2, 255}));
  // The $dict wrapper lets a plain dictionary own a key such as "$data"; without it the object
  // would be read as a data form.
  EXPECT_EQ(dict(fromJson("{\"$dict\":{\"$data\":\"x\"}}")).getString("$data"), "x");
}

TEST(VemoJson, MalformedFormsAreRefused) {
  for (const char* bad : {"{", "[1,]", "{\"$data\":\"abc\"}", "{\"$data\":5}", "{\"$uuid\":\"x\"}",
                          "{\"$uint64\":-1}", "{\"$uint64\":\"99999999999999999999\"}", "{\"$date\":\"x\"}",
                          "{\"$fd\":-1}", "{\"$fd\":987654}", "{\"$endpoint\":0}", "{\"$what\":1}",
                          "\"\\udc00\""}) {
    std::string why;
    EXPECT_TRUE(fromJson(bad, &why).isNull()) << bad;
    // The valid text "null" also parses to the null object, so the filled reason is what tells a
    // refusal apart.
    EXPECT_FALSE(why.empty()) << bad;
  }
  // The brackets balance, so only the depth of 40 can be the ground for refusal.
  std::string deep(40, '[');
  deep += std::string(40, ']');
  EXPECT_TRUE(fromJson(deep).isNull());
}

// ---------------------------------------------------------------------------------------------
// Wire

wire::Frame encodeOrDie(const dict& body, uint32_t flags = 0, uint64_t replyTo = 0) {
  wire::Frame f;
  std::string why;
  // EveryKindRoundTrips looks for this id, 7, in the decoded header.
  wire::Header h{flags, 7, replyTo};
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value; after a
  // failure the caller still gets the frame.
  EXPECT_TRUE(wire::encode(h, body, f, &why)) << why;
  return f;
}

TEST(VemoWire, EveryKindRoundTrips) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  dict body;
  body.set_value("null", object());
  body.set_value("bool", makeBool(true));
  // The smallest int64 and, below, the largest uint64 would show a lost sign or a detour through
  // double.
  body.set_value("int", makeInt64(std::numeric_limits<int64_t>::min()));
  body.set_value("uint", makeUInt64(std::numeric_limits<uint64_t>::max()));
  body.set_value("double", makeDouble(-0.125));
  body.set_value("date", makeDate(1700000000.5));
  body.set_value("string", makeString("h\xC3\xA9llo"));
  body.set_value("data", makeData(std::vector<uint8_t>{0, 255, 10}));
  body.set_value("uuid", makeUuidFromString("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  array a;
  a.append(makeInt64(1));
  a.append(dict());
  body.set_value("array", a);
  body.set_value("fd", makeFileDescriptor(p[1]));
  wire::Frame f = encodeOrDie(body, wire::kFlagExpectsReply);
  ASSERT_EQ(f.fds.size(), 1u);
  // The numbers are copied out before the frame's list is emptied; the other order would leave the
  // decoder none.
  std::vector<int> fds = f.fds;
  f.fds.clear();  // handed to the decoder as if received
  wire::Decoded d;
  std::string why;
  ASSERT_TRUE(wire::decode(f.bytes.data(), f.bytes.size(), fds, d, &why)) << why;
  EXPECT_EQ(d.header.flags, wire::kFlagExpectsReply);
  EXPECT_EQ(d.header.id, 7u);
  EXPECT_TRUE(d.body.equals(body)) << d.body.description();
  // The descriptor that arrived is the pipe's write end.
  int fd = dict(d.body).get_value("fd").fileDescriptor();
  // p[1] is still open, so if this byte went elsewhere the read below would block instead of
  // reporting the end of the pipe.
  ASSERT_EQ(::write(fd, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(p[0]);
  ::close(p[1]);
}

TEST(VemoWire, EncoderRefusesWhatCannotTravel) {
  dict withError;
  withError.set_value("e", makeError(ErrorCode::kConnectionInvalid));
  dict tooBig;
  // The data alone fills the whole allowance, so the header, key and tags around it push the
  // message over.
  tooBig.set_value("d", makeData(std::vector<uint8_t>(wire::kMaxMessageBytes, 1)));
  dict deep;
  dict cur = deep;
  // dict is a handle, so next can still be filled after it was stored in cur. The loop hangs
  // kMaxDepth dictionaries below deep, one level more than the bound allows.
  for (int i = 0; i < wire::kMaxDepth; ++i) {
    dict next;
    cur.set_value("x", next);
    cur = next;
  }
  for (const dict& d : {withError, tooBig, deep}) {
    wire::Frame f;
    std::string why;
    EXPECT_FALSE(wire::encode(wire::Header{0, 1, 0}, d, f, &why));
    EXPECT_FALSE(why.empty());
  }
  wire::Frame f;
  EXPECT_FALSE(wire::encode(wire::Header{0, 1, 0}, array(), f));  // a message is a dictionary
}

// Builds records by hand, as a hostile peer would.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    // Least significant byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& s) {
    // The byte count precedes the text and no terminator follows, so "k" takes five bytes: 1, 0,
    // 0, 0 and the letter.
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The header takes 4 + 4 + 8 + 8 = 24 bytes. The id defaults to 1 because zero is itself
  // refused, which would hide the fault a case is meant to show.
  Bytes& header(uint32_t flags = 0, uint64_t id = 1, uint64_t replyTo = 0) {
    return u32(wire::kMagic).u32(flags).u64(id).u64(replyTo);
  }
};

TEST(VemoWire, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t fds;
  } cases[] = {
      {"empty", {}, 0},
      {"short header", Bytes().u32(wire::kMagic).b, 0},
      {"bad magic", Bytes().u32(0x12345678).u32(0).u64(1).u64(0).u8(wire::kTagDictionary).u32(0).b, 0},
      {"unknown flag", Bytes().header(16).u8(wire::kTagDictionary).u32(0).b, 0},
      {"id zero", Bytes().header(0, 0).u8(wire::kTagDictionary).u32(0).b, 0},
      {"reply without id", Bytes().header(wire::kFlagIsReply, 1, 0).u8(wire::kTagDictionary).u32(0).b, 0},
      {"doorbell expecting a reply", Bytes().header(wire::kFlagDoorbell | wire::kFlagExpectsReply).u8(wire::kTagDictionary).u32(0).b, 0},
      {"waits on a doorbell without expecting a reply", Bytes().header(wire::kFlagWaitsOnDoorbell).u8(wire::kTagDictionary).u32(0).b, 0},
      {"doorbell as a reply", Bytes().header(wire::kFlagDoorbell | wire::kFlagIsReply, 1, 1).u8(wire::kTagDictionary).u32(0).b, 0},
      {"no body", Bytes().header().b, 0},
      {"body not a dictionary", Bytes().header().u8(wire::kTagArray).u32(0).b, 0},
      {"unknown tag", Bytes().header().u8(wire::kTagDictionary).u32(1).str("k").u8(99).b, 0},
      {"string past the end", Bytes().header().u8(wire::kTagDictionary).u32(1).str("k").u8(wire::kTagString).u32(1000).b, 0},
      {"count past the end", Bytes().header().u8(wire::kTagDictionary).u32(0xFFFFFFFF).b, 0},
      {"key past the end", Bytes().header().u8(wire::kTagDictionary).u32(1).u32(50).u8('k').b, 0},
      {"duplicate key", Bytes().header().u8(wire::kTagDictionary).u32(2).str("k").u8(0).str("k").u8(0).b, 0},
      {"bad boolean", Bytes().header().u8(wire::kTagDictionary).u32(1).str("k").u8(wire::kTagBool).u8(2).b, 0},
      {"bad UTF-8", Bytes().header().u8(wire::kTagDictionary).u32(1).str("k").u8(wire::kTagString).str("\xC3").b, 0},
      {"bytes after the body", Bytes().header().u8(wire::kTagDictionary).u32(0).u8(0).b, 0},
      {"descriptor index out of range", Bytes().header().u8(wire::kTagDictionary).u32(1).str("k").u8(wire::kTagDescriptor).u32(1).b, 1},
      {"descriptor used twice", Bytes().header().u8(wire::kTagDictionary).u32(2).str("a").u8(wire::kTagDescriptor).u32(0).str("b").u8(wire::kTagEndpoint).u32(0).b, 1},
      {"descriptor not used", Bytes().header().u8(wire::kTagDictionary).u32(0).b, 1},
  };
  for (const auto& c : cases) {
    std::vector<int> fds;
    // Real descriptors are opened so that the check below can see whether the decoder closed them.
    for (size_t i = 0; i < c.fds; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    wire::Decoded d;
    std::string why;
    EXPECT_FALSE(wire::decode(c.bytes.data(), c.bytes.size(), fds, d, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    // The decoder owns the descriptors even when it refuses the record. fds still lists their
    // numbers, and fcntl gives -1 for a closed one.
    for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << c.name << ": descriptor left open";
  }
  // Nesting right at the bound is fine; one deeper is not.
  Bytes ok;
  ok.header().u8(wire::kTagDictionary).u32(1).str("k");
  // Counting from 1 adds kMaxDepth - 1 arrays; with the body dictionary that makes exactly
  // kMaxDepth containers. The null inside the last one does not count as a level.
  for (int i = 1; i < wire::kMaxDepth; ++i) ok.u8(wire::kTagArray).u32(1);
  ok.u8(wire::kTagNull);
  wire::Decoded d;
  std::string why;
  EXPECT_TRUE(wire::decode(ok.b.data(), ok.b.size(), {}, d, &why)) << why;
  Bytes tooDeep;
  tooDeep.header().u8(wire::kTagDictionary).u32(1).str("k");
  // Starting at 0 adds one array more, which makes 33 containers against a bound of 32.
  for (int i = 0; i < wire::kMaxDepth; ++i) tooDeep.u8(wire::kTagArray).u32(1);
  tooDeep.u8(wire::kTagNull);
  EXPECT_FALSE(wire::decode(tooDeep.b.data(), tooDeep.b.size(), {}, d, &why));
  // The exact text proves that depth was the ground, not some other slip in the handmade record.
  EXPECT_EQ(why, "nesting deeper than 32");
}

}  // namespace
