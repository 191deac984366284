#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

MmsPduDecoder over(const Bytes& b) { return MmsPduDecoder(b.data(), b.size()); }

TEST(WspIntegers, UintvarsAndTheirFailures) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  const Case cases[] = {{0, {0x00}},
                        {0x7F, {0x7F}},
                        {0x80, {0x81, 0x00}},
                        {0x3FFF, {0xFF, 0x7F}},
                        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
  for (const Case& c : cases) {
    MmsPduEncoder e;
    e.writeUintvar(c.value);
    EXPECT_EQ(e.fBytes, c.bytes) << c.value;
    MmsPduDecoder d = over(c.bytes);
    uint32_t read = 1;
    EXPECT_TRUE(d.readUintvar(read));
    EXPECT_EQ(read, c.value);
    EXPECT_TRUE(d.atEnd());
  }
  uint32_t v = 0;
  const Bytes allContinued = {0x81, 0x81, 0x81, 0x81, 0x81, 0x01};
  MmsPduDecoder five = over(allContinued);
  EXPECT_FALSE(five.readUintvar(v));
  const Bytes cut = {0x81};
  MmsPduDecoder end = over(cut);
  EXPECT_FALSE(end.readUintvar(v));
}

TEST(WspIntegers, LongAndIntegerValues) {
  struct Case {
    bool integerValue;  // writeIntegerValue, else writeLongInteger
    uint32_t value;
    Bytes bytes;
  };
  const Case cases[] = {{false, 0, {0x01, 0x00}},
                        {false, 70000, {0x03, 0x01, 0x11, 0x70}},
                        {false, 0xFFFFFFFF, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
                        {true, 127, {0xFF}},
                        {true, 128, {0x01, 0x80}},
                        {true, 0, {0x80}}};
  for (const Case& c : cases) {
    MmsPduEncoder e;
    if (c.integerValue) {
      e.writeIntegerValue(c.value);
    } else {
      e.writeLongInteger(c.value);
    }
    EXPECT_EQ(e.fBytes, c.bytes) << c.value;
    MmsPduDecoder d = over(c.bytes);
    uint32_t read = 1;
    EXPECT_TRUE(c.integerValue ? d.readIntegerValue(read) : d.readLongInteger(read));
    EXPECT_EQ(read, c.value);
    EXPECT_TRUE(d.atEnd());
  }
  // A length byte of 31 or more, or beyond the data, fails.
  for (const Bytes& bad : {Bytes{0x1F, 1, 2, 3}, Bytes{0x20}, Bytes{0x03, 0x01, 0x02}, Bytes{}}) {
    MmsPduDecoder d = over(bad);
    uint32_t read = 0;
    EXPECT_FALSE(d.readLongInteger(read)) << bad.size();
  }
  const Bytes notShort = {0x05};
  MmsPduDecoder d = over(notShort);
  uint8_t s = 0;
  EXPECT_FALSE(d.readShortInteger(s));
}

TEST(WspIntegers, ValueLengths) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  const Case cases[] = {{0, {0x00}}, {30, {0x1E}}, {31, {0x1F, 0x1F}}, {200, {0x1F, 0x81, 0x48}}};
  for (const Case& c : cases) {
    MmsPduEncoder e;
    e.writeValueLength(c.value);
    EXPECT_EQ(e.fBytes, c.bytes) << c.value;
    MmsPduDecoder d = over(c.bytes);
    uint32_t read = 0;
    EXPECT_TRUE(d.readValueLength(read));
    EXPECT_EQ(read, c.value);
  }
  const Bytes quote = {0x20};
  MmsPduDecoder d = over(quote);
  uint32_t read = 0;
  EXPECT_FALSE(d.readValueLength(read));
  EXPECT_EQ(d.fPosition, 1u) << "the byte stays consumed";
}

TEST(WspStrings, ReadStringModes) {
  const Bytes withNul = {'a', 'b', 'c', 'd', 0};
  const Bytes withX = {'a', 'b', 'c', 'd', 'X'};
  for (const Bytes& b : {withNul, withX}) {
    MmsPduDecoder d = over(b);
    std::string out;
    EXPECT_TRUE(d.readString(out, 5));
    EXPECT_EQ(out, "abcd");
    EXPECT_TRUE(d.atEnd());
  }
  MmsPduDecoder d = over(withX);
  std::string out = "kept?";
  EXPECT_TRUE(d.readString(out, 0));
  EXPECT_EQ(out, "");
  EXPECT_EQ(d.fPosition, 0u);

  // Every failure leaves the text empty.
  out = "old";
  EXPECT_FALSE(d.readString(out, 6));
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_FALSE(d.readString(out)) << "no NUL";
  EXPECT_EQ(out, "");
  MmsPduDecoder empty;
  out = "old";
  EXPECT_FALSE(empty.readString(out));
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_FALSE(empty.readTextString(out));
  EXPECT_EQ(out, "");

  const Bytes quoted = {0x7F, 0xE9, 0};
  MmsPduDecoder q = over(quoted);
  EXPECT_TRUE(q.readTextString(out));
  EXPECT_EQ(out, "\xE9");
}

TEST(WspStrings, WritersQuoteHighFirstBytes) {
  MmsPduEncoder e;
  e.writeTextString("\xE9t\xE9");
  e.writeTextString("ok");
  e.writeString("");
  EXPECT_EQ(e.fBytes, (Bytes{0x7F, 0xE9, 't', 0xE9, 0, 'o', 'k', 0, 0}));
}

TEST(WspDecoder, SubDecoderAndSkipStayInRange) {
  const Bytes b = {1, 2, 3, 4, 5};
  MmsPduDecoder d = over(b);
  d.fTargetCharset = 4;
  d.skip(1);
  MmsPduDecoder sub = MmsPduDecoder::subDecoder(d, 2);
  EXPECT_EQ(sub.fLength, 2u);
  EXPECT_EQ(sub.fTargetCharset, 4u);
  uint8_t x = 0;
  EXPECT_TRUE(sub.readByte(x));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(d.fPosition, 1u) << "the parent does not advance";
  MmsPduDecoder wide = MmsPduDecoder::subDecoder(d, 100);
  EXPECT_EQ(wide.fLength, 4u);
  d.skip(100);
  EXPECT_TRUE(d.atEnd());
  EXPECT_FALSE(d.peekByte(x));
  d.skipByte();
  EXPECT_EQ(d.fPosition, 5u);
  d.reset(b.data(), 3);
  EXPECT_EQ(d.fPosition, 0u);
  EXPECT_EQ(d.fTargetCharset, 4u);

  std::string hex;
  MmsPduDecoder::hexDump(b.data(), b.data() + 3, hex);
  EXPECT_EQ(hex, "01 02 03");
}

TEST(EncodedStringValue, ReadsEachForm) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
    uint32_t charset;
    uint32_t pduCharset;
  };
  const Case cases[] = {
      {"quoted latin-1", {0x7F, 0xE9, 0x00}, "\xC3\xA9", 106, 4},
      {"empty", {0x00}, "", 106, 106},
      {"plain text", {'H', 'e', 'l', 'l', 'o', 0}, "Hello", 106, 106},
      {"value length with latin-1", {0x06, 0x84, 'c', 'a', 'f', 0xE9, 0x00}, "caf\xC3\xA9", 106, 4},
      {"us-ascii, quote after the charset", {0x04, 0x83, 0x7F, 'h', 0x00}, "h", 106, 3},
  };
  for (const Case& c : cases) {
    MmsPduDecoder d = over(c.bytes);
    std::string text;
    uint32_t charset = 0;
    uint32_t pdu = 0;
    ASSERT_TRUE(d.readEncodedString(text, charset, &pdu)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(charset, c.charset) << c.name;
    EXPECT_EQ(pdu, c.pduCharset) << c.name;
    EXPECT_TRUE(d.atEnd()) << c.name;
  }
}

TEST(EncodedStringValue, RefusesBadLengths) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"value length 1", {0x01, 0xEA}},
      {"length beyond the data", {0x05, 0x83, 'a', 0}},
      {"charset longer than the value", {0x02, 0x02, 0x00, 0x6A, 0x41, 0x00}},
      {"no data", {}},
      {"text without NUL", {'a', 'b'}},
  };
  for (const Case& c : cases) {
    MmsPduDecoder d = over(c.bytes);
    std::string text;
    uint32_t charset = 0;
    EXPECT_FALSE(d.readEncodedString(text, charset)) << c.name;
  }
}

TEST(EncodedStringValue, TargetCharsetOfTheEmptyForm) {
  const Bytes b = {0x00};
  MmsPduDecoder d = over(b);
  d.fTargetCharset = 4;
  std::string text;
  uint32_t charset = 0;
  EXPECT_TRUE(d.readEncodedString(text, charset));
  EXPECT_EQ(charset, 4u);
}

TEST(EncodedStringValue, Writes) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t charset;
    uint32_t encoderCharset;
    Bytes bytes;
  };
  const Case cases[] = {
      {"ascii in utf-8 is declared us-ascii", "Hello", 106, 0, {0x07, 0x83, 'H', 'e', 'l', 'l', 'o', 0x00}},
      {"empty", "", 106, 4, {0x00}},
      {"empty, unset", "", 0, 0, {0x00}},
      {"us-ascii is a plain string", "Hi", 3, 106, {'H', 'i', 0x00}},
      {"into latin-1", "\xC3\xA9", 106, 4, {0x04, 0x84, 0x7F, 0xE9, 0x00}},
      {"utf-8 kept", "\xC3\xA9", 106, 0, {0x05, 0xEA, 0x7F, 0xC3, 0xA9, 0x00}},
  };
  for (const Case& c : cases) {
    MmsPduEncoder e;
    e.fCharset = c.encoderCharset;
    e.writeEncodedString(c.text, c.charset);
    EXPECT_EQ(e.fBytes, c.bytes) << c.name;
  }
  // The latin-1 form reads back as the same text.
  MmsPduEncoder e;
  e.fCharset = 4;
  e.writeEncodedString("\xC3\xA9", 106);
  MmsPduDecoder d(e.fBytes.data(), e.fBytes.size());
  std::string text;
  uint32_t charset = 0;
  ASSERT_TRUE(d.readEncodedString(text, charset));
  EXPECT_EQ(text, "\xC3\xA9");
  EXPECT_EQ(charset, 106u);
}

}  // namespace
