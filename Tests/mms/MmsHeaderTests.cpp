/*
 * Checks how MMS header objects move between three forms: the text given to setValue, the bytes in
 * a PDU and the text that is printed or logged. Most tests get a fresh header from a registry by
 * name, fill it from text or raw bytes through the small helpers, and compare the encoded bytes or
 * the printed value. Log lines are checked through a capture object that has to exist before the
 * call that logs. Later tests put headers into a container, let the decoder pick the header class
 * from the bytes, and finally feed pseudo-random bytes to the registered classes.
 */
#include "mms/MmsHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/libhvutil/EmojiCodePoints.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::pair<int, std::string>>;

// A header of the message field registry, with `text` when given.
std::unique_ptr<MmsHeader> field(const std::string& name, const char* text = nullptr) {
  // The helpers return a value, so they can use only EXPECT: a fatal ASSERT needs a function
  // returning void. A refused text is reported and the header still comes back.
  std::unique_ptr<MmsHeader> h = mmsFieldRegistry().createHeader(name);
  if (text != nullptr) {
    EXPECT_TRUE(h->setValue(text)) << name << " " << text;
  }
  return h;
}

// Gives the value without the field code: for To with "a" this is 61 00, while encode() writes 97
// 61 00.
Bytes valueBytes(const MmsHeader& h) {
  MmsPduEncoder e;
  EXPECT_TRUE(h.encodeValue(e)) << h.getName();
  return e.fBytes;
}

std::string valueText(const MmsHeader& h) {
  std::string out;
  EXPECT_TRUE(h.getValueString(out)) << h.getName();
  return out;
}

// A fresh header of the same entry decoded from `bytes`; all of them used.
std::unique_ptr<MmsHeader> decoded(const std::string& name, const Bytes& bytes) {
  std::unique_ptr<MmsHeader> h = field(name);
  MmsPduDecoder d(bytes.data(), bytes.size());
  EXPECT_TRUE(h->decode(d)) << name;
  // A decoder that succeeds but stops early would pass the check above, so leftover bytes count as
  // a failure too.
  EXPECT_TRUE(d.atEnd()) << name;
  return h;
}

TEST(MmsHeaderDump, WithAndWithoutTheType) {
  messaging::testing::MmsLogCapture log;
  auto to = field("To", "+15551234567");
  to->dump(2, true);
  to->dump(1, false);
  // An MM-Flags token outside the three cannot be printed: the value text is empty.
  auto flags = field("X-Mms-MM-Flags");
  // Length 3 covers the token 0x83, the 'x' and the ending zero. Decoding accepts the token; only
  // turning it into text fails, and dump then still logs the name and type.
  const Bytes odd = {0x03, 0x83, 'x', 0x00};
  MmsPduDecoder d(odd.data(), odd.size());
  ASSERT_TRUE(flags->decode(d));
  flags->dump(2, true);
  // The first member of each pair is the level handed to dump; the flag decides whether the type
  // name in brackets is printed.
  EXPECT_EQ(log.lines(), (Lines{{2, "To: [encoded-string] +15551234567"},
                                {1, "To: +15551234567"},
                                {2, "X-Mms-MM-Flags: [mmflags] "}}));
}

TEST(MmsHeaderNames, WithoutAnEntry) {
  // Built directly and not by a registry, so it has no entry to take a name or code from. Encoding
  // must then fail before the first byte is written, or the PDU would hold a value without its
  // field.
  MmsIntegerHeader loose;
  EXPECT_EQ(loose.getName(), "<unknown>");
  MmsPduEncoder e;
  EXPECT_FALSE(loose.encodeName(e));
  EXPECT_FALSE(loose.encode(e));
  EXPECT_TRUE(e.fBytes.empty());

  auto to = field("To", "a");
  EXPECT_TRUE(to->encode(e));
  // 0x97 is To's code 0x17 with the high bit set, which marks a binary field code as opposed to a
  // textual name.
  EXPECT_EQ(e.fBytes, (Bytes{0x97, 'a', 0x00}));
}

TEST(MmsFromHeader, InsertAddressAndAddresses) {
  auto from = field("From", "<insert address>");
  // Length 1, then the token 0x81 alone: no address follows, and the placeholder text stands for
  // that token in both directions.
  EXPECT_EQ(valueBytes(*from), (Bytes{0x01, 0x81}));
  EXPECT_EQ(valueText(*decoded("From", {0x01, 0x81})), "<insert address>");

  auto address = field("From", "+15551234567/TYPE=PLMN");
  const Bytes bytes = valueBytes(*address);
  ASSERT_GE(bytes.size(), 3u);
  // The length byte counts what follows it but not itself, hence size minus one. Token 0x80 then
  // says that an address follows.
  EXPECT_EQ(bytes[0], bytes.size() - 1);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(valueText(*decoded("From", bytes)), "+15551234567/TYPE=PLMN");
}

TEST(MmsFromHeader, BadValuesFailWithTheirLine) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* line;  // null: none
  };
  // The first case claims five bytes where three follow. The second has a good length but a token
  // that is neither 0x80 nor 0x81. 0x20 cannot start a value length, as short lengths end at 30
  // and 31 announces a longer one. Empty input fails without a log line.
  const Case cases[] = {
      {"length beyond the data", {0x05, 0x80, 'a', 0x00}, "value length > remaining buffer\n"},
      {"unknown token", {0x01, 0x82}, "unknown token in From header: 82\n"},
      {"no value length", {0x20}, "unable to decode value length\n"},
      {"nothing", {}, nullptr},
  };
  for (const Case& c : cases) {
    messaging::testing::MmsLogCapture log;
    auto from = field("From");
    MmsPduDecoder d(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(from->decode(d)) << c.name;
    if (c.line == nullptr) {
      EXPECT_TRUE(log.lines().empty()) << c.name;
    } else {
      EXPECT_EQ(log.lines(), (Lines{{2, c.line}})) << c.name;
    }
  }
}

TEST(MmsExpiryHeader, RelativeAbsoluteAndUnknown) {
  // Length 5, token 0x81 for relative, then a three-byte number: 0x015180 is 86400, one day.
  auto relative = decoded("X-Mms-Expiry", {0x05, 0x81, 0x03, 0x01, 0x51, 0x80});
  EXPECT_EQ(valueText(*relative), "86400, Relative");
  auto* expiry = dynamic_cast<MmsExpiryHeader*>(relative.get());
  ASSERT_NE(expiry, nullptr);
  // A relative expiry ignores the given time. An absolute one subtracts it, so 10000 seen from
  // 4000 leaves 6000, and seen from 12000 gives -2000: the result has to be signed.
  EXPECT_EQ(expiry->getSecondsFrom(1000000), 86400);
  EXPECT_EQ(valueBytes(*relative), (Bytes{0x05, 0x81, 0x03, 0x01, 0x51, 0x80}));

  auto absolute = decoded("X-Mms-Expiry", {0x04, 0x80, 0x02, 0x27, 0x10});
  EXPECT_EQ(valueText(*absolute), "10000, Absolute");
  EXPECT_EQ(dynamic_cast<MmsExpiryHeader&>(*absolute).getSecondsFrom(4000), 6000);
  EXPECT_EQ(dynamic_cast<MmsExpiryHeader&>(*absolute).getSecondsFrom(12000), -2000);

  EXPECT_FALSE(field("X-Mms-Expiry")->setValue("86400")) << "no text form";

  messaging::testing::MmsLogCapture log;
  auto bad = field("X-Mms-Expiry");
  const Bytes token82 = {0x03, 0x82, 0x01, 0x05};
  MmsPduDecoder d(token82.data(), token82.size());
  EXPECT_FALSE(bad->decode(d));
  EXPECT_EQ(log.lines(), (Lines{{2, "unknown date type 0x82 for field X-Mms-Expiry\n"}}));
  // Length 9 with only three bytes behind it. The log was compared before this decode, so only the
  // result is checked here.
  const Bytes tooLong = {0x09, 0x81, 0x01, 0x05};
  MmsPduDecoder d2(tooLong.data(), tooLong.size());
  EXPECT_FALSE(bad->decode(d2));
}

// The text form is a word, a space and the rest: "filter spam" becomes token 130 and the text
// "spam". An unknown word such as "delete" is not refused; the header ends up with 128, the token
// of a new header, and so prints "add". A word without any text after it fails, as does null.
TEST(MmsMMFlagsHeader, TextForms) {
  auto flags = field("X-Mms-MM-Flags", "filter spam");
  auto* f = dynamic_cast<MmsMMFlagsHeader*>(flags.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getToken(), 130);
  EXPECT_EQ(f->getText(), "spam");
  EXPECT_EQ(valueText(*flags), "filter spam");

  auto kept = field("X-Mms-MM-Flags", "delete x");
  EXPECT_EQ(dynamic_cast<MmsMMFlagsHeader&>(*kept).getToken(), 128);
  EXPECT_EQ(valueText(*kept), "add x");
  EXPECT_TRUE(kept->setValue("remove y"));
  EXPECT_EQ(valueText(*kept), "remove y");

  EXPECT_FALSE(field("X-Mms-MM-Flags")->setValue("filter"));
  EXPECT_FALSE(field("X-Mms-MM-Flags")->setValue(nullptr));
}

TEST(MmsDateHeader, TheEpochInItsTextForm) {
  // Made directly because the registry's Date entry is a plain integer header, which prints the
  // number of seconds instead of a calendar date.
  auto date = std::make_unique<MmsDateHeader>();
  // The text has the ctime layout: 24 characters and a newline, which is part of the form and is
  // printed again.
  ASSERT_TRUE(date->setValue("Thu Jan 01 00:00:00 1970\n"));
  EXPECT_EQ(date->getValue(), 0u);
  const std::string text = valueText(*date);
  EXPECT_EQ(text, "Thu Jan 01 00:00:00 1970\n");
  EXPECT_EQ(text.size(), 25u);

  // The largest 32-bit second count. One second later would need a 33rd bit, so it is refused
  // instead of wrapping to 1970.
  ASSERT_TRUE(date->setValue("Sun Feb 07 06:28:15 2106\n"));
  EXPECT_EQ(date->getValue(), 0xFFFFFFFFu);
  EXPECT_EQ(valueText(*date), "Sun Feb 07 06:28:15 2106\n");
  EXPECT_FALSE(date->setValue("yesterday"));
  EXPECT_FALSE(date->setValue("Wed Dec 31 23:59:59 1969\n")) << "before 1970";
  EXPECT_FALSE(date->setValue("Sun Feb 07 06:28:16 2106\n")) << "beyond 32 bits";
}

TEST(MmsVersionAndCharsetHeaders, TheirTextForms) {
  struct Case {
    const char* text;
    uint32_t value;
    const char* printed;
  };
  // The number holds the major version in the high four bits and the minor in the low four: 1.2 is
  // 0x12, or 18. "MMS 2.0" is stored as 19 and therefore prints as 1.3; the header keeps the
  // number, not the text it came from.
  const Case versions[] = {{"MMS 1.0", 16, "MMS 1.0"}, {"MMS 1.2", 18, "MMS 1.2"}, {"MMS 2.0", 19, "MMS 1.3"},
                           {"MMS 1.3", 19, "MMS 1.3"}};
  for (const Case& c : versions) {
    auto v = field("X-Mms-MMS-Version", c.text);
    EXPECT_EQ(dynamic_cast<MmsIntegerHeader&>(*v).getValue(), c.value) << c.text;
    EXPECT_EQ(valueText(*v), c.printed) << c.text;
  }
  // 0x94 carries 0x14, that is 20, a number without a version text. Decoding still succeeds, and
  // only the printed form says so.
  EXPECT_EQ(valueText(*decoded("X-Mms-MMS-Version", {0x94})), "Unknown");
  EXPECT_EQ(valueBytes(*field("X-Mms-MMS-Version", "MMS 1.2")), (Bytes{0x92}));

  MmsCharsetHeader charset;
  EXPECT_TRUE(charset.setValue("utf-8"));
  EXPECT_EQ(charset.getValue(), 106u);
  EXPECT_EQ(valueText(charset), "utf-8");
  // Charset names are matched with their case. A refused name also clears the earlier value, so
  // 106 does not survive the failed call.
  EXPECT_FALSE(charset.setValue("UTF-8"));
  EXPECT_EQ(charset.getValue(), 0u);
  charset.setInteger(4242);
  EXPECT_EQ(valueText(charset), "UNKNOWN");
}

TEST(MmsEnumerationHeader, NamesNumbersAndTables) {
  struct Case {
    const char* name;
    const char* text;
    uint8_t value;
    const char* printed;
  };
  // A name from the field's own table wins; other text is read as a number with C prefixes, so
  // 0203 is octal: 2 * 64 + 3 = 131. Only eight bits are kept, and text that is no number gives 0.
  // Printing goes through the same table: 131 has a name for the message type but none for the
  // priority, where the number is printed.
  const Case cases[] = {
      {"X-Mms-Message-Type", "0x83", 0x83, "M-notifyresp-ind"},
      {"X-Mms-Message-Type", "M-retrieve-conf", 132, "M-retrieve-conf"},
      {"X-Mms-Priority", "0x83", 0x83, "131"},
      {"X-Mms-Priority", "0203", 131, "131"},  // octal
      {"X-Mms-Store", "0x1FF", 0xFF, "255"},   // the low 8 bits
      {"X-Mms-Delivery-Report", "No", 129, "No"},
      {"X-Mms-Read-Status", "anything", 0, "0"},
  };
  for (const Case& c : cases) {
    auto h = field(c.name, c.text);
    EXPECT_EQ(dynamic_cast<MmsEnumerationHeader&>(*h).getValue(), c.value) << c.name << " " << c.text;
    EXPECT_EQ(valueText(*h), c.printed) << c.name << " " << c.text;
  }
  // The value lacks the high bit that the named values have, and encoding must not add it.
  EXPECT_EQ(valueBytes(*decoded("X-Mms-Store", {0x05})), (Bytes{0x05})) << "kept as it is";
}

// The prototype in the registry holds the name table, and instances made from it, as well as
// copies of copies, point to that same table. fIsPrototype tells the two apart.
TEST(MmsEnumerationHeader, ClonesOnlyReferToThePrototypesTable) {
  const MmsFieldInfo* entry = mmsFieldRegistry().findByName("X-Mms-Status");
  ASSERT_NE(entry, nullptr);
  const auto& prototype = dynamic_cast<const MmsEnumerationHeader&>(*entry->fPrototype);
  EXPECT_TRUE(prototype.fIsPrototype);
  const MmsEnumerationHeader::Table* table = prototype.table();
  ASSERT_NE(table, nullptr);
  {
    // The inner scope destroys the instance and both copies before the table is read again. If one
    // of them released the table, the reads after the scope would touch freed memory.
    std::unique_ptr<MmsBinaryHeader> made = prototype.newInstance();
    ASSERT_TRUE(made->setValue("Deferred"));
    std::unique_ptr<MmsHeader> copy = made->clone();
    std::unique_ptr<MmsHeader> copyOfCopy = copy->clone();
    EXPECT_FALSE(made->fIsPrototype);
    EXPECT_FALSE(dynamic_cast<MmsBinaryHeader&>(*copy).fIsPrototype);
    EXPECT_EQ(dynamic_cast<MmsEnumerationHeader&>(*copyOfCopy).table(), table);
    EXPECT_EQ(valueText(*copyOfCopy), "Deferred");
  }
  // Every copy is gone; the table is whole (ASan reads it here).
  ASSERT_EQ(table->size(), 7u);
  EXPECT_EQ((*table)[6].first, "Forwarded");
  EXPECT_EQ(valueText(*field("X-Mms-Status", "Forwarded")), "Forwarded");
}

TEST(MmsHeaderRoundTrips, EachValueClass) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* printed;
  };
  // In the second row 01 90 is the index as a one-byte long number, 05 the length of the inner
  // string, EA charset 106 with the high bit set, and 7F a quote byte before text that starts with
  // a byte above 127. The index is not printed.
  const Case cases[] = {
      {"X-Mms-Previously-Sent-By", {0x06, 0x81, 0x61, 0x62, 0x63, 0x64, 0x00}, "abcd"},
      {"X-Mms-Previously-Sent-By", {0x08, 0x01, 0x90, 0x05, 0xEA, 0x7F, 0xC3, 0xA9, 0x00}, "\xC3\xA9"},
      {"X-Mms-Previously-Sent-Date", {0x05, 0x82, 0x03, 0x01, 0x51, 0x80}, "86400"},
      {"X-Mms-MM-Flags", {0x06, 0x82, 0x73, 0x70, 0x61, 0x6D, 0x00}, "filter spam"},
      {"X-Mms-Message-Class", {0x81}, "Advertisement"},
      {"X-Mms-Message-Class", {'n', 'e', 'w', 's', 0x00}, "news"},
      {"Message-ID", {0x7F, 0xE9, 0x00}, "\xE9"},
      {"Subject", {0x07, 0xEA, 'H', 'e', 'l', 'l', 'o', 0x00}, "Hello"},
      {"Date", {0x04, 0x5F, 0x5E, 0x10, 0x00}, "1600000000"},
  };
  for (const Case& c : cases) {
    auto h = decoded(c.name, c.bytes);
    EXPECT_EQ(valueText(*h), c.printed) << c.name;
    // The re-encoded bytes are compared with a second encoding and not with the input, since one
    // value can have several valid encodings. What must hold is that the form settles after one
    // pass.
    const Bytes again = valueBytes(*h);
    auto back = decoded(c.name, again);
    EXPECT_EQ(valueText(*back), c.printed) << c.name;
    EXPECT_EQ(valueBytes(*back), again) << c.name;
  }
}

TEST(MmsHeaderRoundTrips, QuotedStringSkipsItsFirstByte) {
  const MmsFieldInfo* entry = mmsPartHeaderRegistry().findByName("Content-ID");
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<MmsBinaryHeader> id = entry->fPrototype->newInstance();
  ASSERT_TRUE(id->setValue("<smil>"));
  EXPECT_EQ(valueBytes(*id), (Bytes{0x22, '<', 's', 'm', 'i', 'l', '>', 0x00}));
  // The encoder puts 0x22 in front, and the decoder drops the first byte whatever it is: 'x', 'a',
  // 0 also reads as "a".
  for (uint8_t first : {uint8_t{0x22}, uint8_t{'x'}}) {
    const Bytes b = {first, 'a', 0x00};
    std::unique_ptr<MmsBinaryHeader> read = entry->fPrototype->newInstance();
    MmsPduDecoder d(b.data(), b.size());
    ASSERT_TRUE(read->decode(d));
    EXPECT_EQ(valueText(*read), "a");
  }
}

TEST(MmsHeaderDefaults, NewInstances) {
  auto flags = field("X-Mms-MM-Flags");
  EXPECT_EQ(valueText(*flags), "add ");
  flags->setValue("filter x");
  // Outer length 5, token 0x82 for filter, inner length 3, then charset 0 as the short number
  // 0x80, 'x' and the ending zero.
  EXPECT_EQ(valueBytes(*flags), (Bytes{0x05, 0x82, 0x03, 0x80, 'x', 0x00})) << "charset 0 written as the number 0";
  EXPECT_EQ(valueBytes(*field("To")), (Bytes{0x00}));
  auto expiry = field("X-Mms-Expiry");
  EXPECT_EQ(valueBytes(*expiry), (Bytes{0x03, 0x00, 0x01, 0x00}));
  // setValue picks the charset from the text: 106 (UTF-8) once a byte lies outside ASCII, else 3
  // (US-ASCII). The unnamed header lives until the end of the statement, so the reference stays
  // valid.
  EXPECT_EQ(dynamic_cast<MmsEncodedStringHeader&>(*field("Cc", "\xC3\xA9")).getCharset(), 106u);
  EXPECT_EQ(dynamic_cast<MmsEncodedStringHeader&>(*field("Cc", "e")).getCharset(), 3u);
}

// Settings and emoji table are bound outside the fixture, so TearDown has to undo both: later
// tests would otherwise convert emoji too, and the binding would point to a destroyed fSettings.
class SubjectEmoji : public ::testing::Test {
 protected:
  void SetUp() override {
    bindCarrierSettings(&fSettings);
    fSettings.setBool("ConvertPublicEmojiCodePointsToPrivate", true);
    hvu::emoji::testing::setTable({{0x1F600, 0xE415}});
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    hvu::emoji::testing::setTable({});
  }
  wdtest::FakeCarrierSettings fSettings;
};

TEST_F(SubjectEmoji, ThePrivateFormIsOnTheWireOnly) {
  messaging::testing::MmsLogCapture log;
  auto subject = field("Subject", "hi \xF0\x9F\x98\x80");
  // U+1F600 is F0 9F 98 80 in UTF-8 and its private partner U+E415 is EE 90 95. Encoding converts
  // a copy of the text, so the header still prints the public form afterwards.
  const Bytes wire = valueBytes(*subject);
  const std::string bytes(wire.begin(), wire.end());
  EXPECT_NE(bytes.find("hi \xEE\x90\x95"), std::string::npos);
  EXPECT_EQ(bytes.find("\xF0\x9F\x98\x80"), std::string::npos);
  EXPECT_EQ(valueText(*subject), "hi \xF0\x9F\x98\x80");
  EXPECT_TRUE(log.contains("About to encode the subject public -> private"));

  log.clear();
  auto back = decoded("Subject", wire);
  EXPECT_EQ(valueText(*back), "hi \xF0\x9F\x98\x80");
  EXPECT_TRUE(log.contains("About to decode the subject private -> public"));

  log.clear();
  auto bad = field("Subject");
  const Bytes cut = {0x05, 0xEA, 'a'};
  MmsPduDecoder d(cut.data(), cut.size());
  EXPECT_FALSE(bad->decode(d));
  EXPECT_TRUE(log.contains("Could not decode subject header value!"));
}

// Supplies the registry by which the container turns a name into a header class.
class Container : public MmsHeaderContainer {
 public:
  const MmsHeaderRegistry& getRegistry() const override { return mmsFieldRegistry(); }
};

TEST(MmsHeaderContainer, DuplicatesReplacementAndRemoval) {
  Container c;
  // With true a second header of the same name is added; with false the existing one is replaced.
  // Lookup by name returns the header set last, while findHeaders lists both in order.
  MmsHeader* first = c.addHeader("To", "a", true);
  MmsHeader* second = c.addHeader("To", "b", true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(c.getHeaderCount(), 2u);
  EXPECT_EQ(c.findHeader("To"), second);
  std::vector<MmsHeader*> all;
  c.findHeaders("To", all);
  EXPECT_EQ(all, (std::vector<MmsHeader*>{first, second}));

  c.addHeader("Cc", "c", false);
  // The list goes from a, b, c to z, b, c: the first To gives up its place, and lookup by name now
  // finds z.
  MmsHeader* replacing = c.addHeader("To", "z", false);
  EXPECT_EQ(c.getHeaderCount(), 3u);
  EXPECT_EQ(c.getHeaderAt(0), replacing) << "replaced in its place";
  EXPECT_EQ(*c.getStringValue("To"), "z");
  EXPECT_EQ(c.getHeaderAt(3), nullptr);

  c.removeHeader("To");
  EXPECT_EQ(c.findHeader("To"), nullptr);
  // The vector is refilled, not extended, as it still held two pointers from the earlier call. The
  // remaining To can be reached by listing but no longer by name.
  c.findHeaders("To", all);
  EXPECT_EQ(all, (std::vector<MmsHeader*>{second})) << "the second stays listed";

  EXPECT_EQ(c.addHeader("X-Mms-Expiry", "1", false), nullptr) << "refused values insert nothing";
  EXPECT_EQ(c.getHeaderCount(), 2u);

  std::string text;
  EXPECT_FALSE(c.getHeaderValueString("Subject", text));
  c.addHeader("X-Mms-Priority", "High", false);
  c.addHeader("X-Mms-Message-Size", "4096", false);
  EXPECT_EQ(c.getEnumValue("X-Mms-Priority"), 130);
  // The typed getters answer 0 or null when the header is of another class, so a 0 alone does not
  // tell that from a real zero.
  EXPECT_EQ(c.getEnumValue("Cc"), 0);
  EXPECT_EQ(c.getIntegerValue("X-Mms-Message-Size"), 4096u);
  EXPECT_EQ(c.getIntegerValue("X-Mms-Priority"), 0u);
  EXPECT_EQ(c.getStringValue("X-Mms-Priority"), nullptr);

  Container copy;
  copy.copyHeaders(c);
  EXPECT_EQ(copy.getHeaderCount(), c.getHeaderCount());
  // Different addresses show that the copy has headers of its own and does not share them.
  EXPECT_NE(copy.getHeaderAt(0), c.getHeaderAt(0));
  EXPECT_EQ(copy.getIntegerValue("X-Mms-Message-Size"), 4096u);
}

TEST(MmsHeaderContainer, AnUnknownNameMakesASimpleHeader) {
  Container c;
  MmsHeader* h = c.addHeader("X-Custom", "v", false);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->getTypeName(), "simple");
  MmsPduEncoder e;
  ASSERT_TRUE(h->encode(e));
  // Without a field code the name itself goes out as zero-ended text, followed by the value in the
  // same form.
  EXPECT_EQ(e.fBytes, (Bytes{'X', '-', 'C', 'u', 's', 't', 'o', 'm', 0x00, 'v', 0x00}));
  MmsSimpleHeader unnamed;
  MmsPduEncoder none;
  EXPECT_FALSE(unnamed.encodeName(none));
}

TEST(MmsDecodeHeader, BinaryTextualAndUnknown) {
  const MmsHeaderRegistry& r = mmsFieldRegistry();
  {
    const Bytes b = {0x97, 'a', 0x00};
    MmsPduDecoder d(b.data(), b.size());
    auto h = d.decodeHeader(r);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->getName(), "To");
  }
  {
    // A textual name the registry knows becomes the registered class.
    const Bytes b = {'X', '-', 'M', 'm', 's', '-', 'P', 'r', 'i', 'o', 'r', 'i', 't', 'y', 0, 'H', 'i', 'g', 'h', 0};
    MmsPduDecoder d(b.data(), b.size());
    auto h = d.decodeHeader(r);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->getTypeName(), "enum");
    EXPECT_EQ(valueText(*h), "High");
  }
  {
    messaging::testing::MmsLogCapture log;
    const Bytes b = {0x9D, 0x01, 0x02};
    MmsPduDecoder d(b.data(), b.size());
    EXPECT_EQ(d.decodeHeader(r), nullptr);
    // Only the code byte is consumed. The logged bytes begin with that code, followed by the two
    // that remain.
    EXPECT_EQ(d.fPosition, 1u);
    EXPECT_EQ(log.lines(), (Lines{{2, "unknown header encoding 0x1d at byte 1: next 2 bytes 9d 01 02\n"}}));
  }
  {
    messaging::testing::MmsLogCapture log;
    // The name is known, but the textual value must pass the registered class's setValue. Expiry
    // refuses text, so the whole header is given up.
    const Bytes b = {'X', '-', 'M', 'm', 's', '-', 'E', 'x', 'p', 'i', 'r', 'y', 0, '1', 0};
    MmsPduDecoder d(b.data(), b.size());
    EXPECT_EQ(d.decodeHeader(r), nullptr) << "the expiry has no text form";
    EXPECT_TRUE(log.contains("couldn't replace simple header 'X-Mms-Expiry' with encoded version"));
  }
  {
    messaging::testing::MmsLogCapture log;
    // Length 3 with only two bytes left: the value fails, and the position returns to just behind
    // the code.
    const Bytes b = {0x88, 0x03, 0x82, 0x01};
    MmsPduDecoder d(b.data(), b.size());
    EXPECT_EQ(d.decodeHeader(r), nullptr);
    EXPECT_EQ(d.fPosition, 1u) << "back after the code";
    EXPECT_TRUE(log.contains("unable to decode encoded header 'X-Mms-Expiry'"));
  }
}

}  // namespace

namespace {

// Every header class, the content type and the parameter lists give a value or an error for any
// bytes, and never read outside them (ASan watches the exact-size copies).
TEST(MmsDecodersOnAnyBytes, NeverReadPastTheData) {
  // A fixed seed makes a failing round repeatable. The unsigned arithmetic wraps by definition,
  // and bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  std::vector<const MmsFieldInfo*> entries;
  for (const MmsHeaderRegistry* r : {&mmsFieldRegistry(), &mmsPartHeaderRegistry()}) {
    for (int code = 0; code < 0x80; ++code) {
      if (const MmsFieldInfo* e = r->findByCode(static_cast<uint8_t>(code))) entries.push_back(e);
    }
  }
  messaging::testing::MmsLogCapture quiet;
  for (int round = 0; round < 400; ++round) {
    const size_t length = next() % 24;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < length; ++i) {
      // Mostly small values, where lengths and codes live.
      const uint8_t b = next();
      bytes.push_back(b < 128 ? static_cast<uint8_t>(b % 40) : b);
    }
    for (const MmsFieldInfo* e : entries) {
      // An allocation of exactly this size, because a vector may have spare capacity behind its
      // data in which an overread would go unnoticed. Length 0 is drawn too.
      auto exact = std::make_unique<uint8_t[]>(bytes.size());
      std::copy(bytes.begin(), bytes.end(), exact.get());
      MmsPduDecoder d(exact.get(), bytes.size());
      std::unique_ptr<MmsBinaryHeader> h = e->fPrototype->newInstance();
      // Success or failure are both fine here. The text is asked for in either case, so a header
      // must also be printable after a decode that stopped halfway.
      h->decode(d);
      EXPECT_LE(d.fPosition, d.fLength) << e->fName;
      std::string text;
      h->getValueString(text);
    }
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    MmsPduDecoder d(exact.get(), bytes.size());
    // A null header ends the loop. Each header returned must have consumed at least one byte, or
    // the loop would not end.
    while (!d.atEnd() && d.decodeHeader(mmsFieldRegistry())) {
    }
    EXPECT_LE(d.fPosition, d.fLength);
    quiet.clear();
  }
}

}  // namespace
