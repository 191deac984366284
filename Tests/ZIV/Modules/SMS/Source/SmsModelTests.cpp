// The SMS model: an outgoing text cut into its queue of SMS-SUBMIT PDUs in every alphabet (each
// PDU read back by python3-gammu, the cuts compared with gammu's own), the two size answers, the
// reference counters and metrics, and received models built from the decoder.
#include "ZIV/Modules/SMS/Source/Technology/SmsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/EmojiCodePoints.h"
#include "Platform/libhvutil/TextConverter.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Source/Common/Sms/GammuCheck.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Source/Common/SmsPduDecoder.h"

namespace {

using hvu::TextConverter;
using sms::GSMModel;

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The fields of one queued SMS-SUBMIT (SMSC field first, or inside an RP-DATA when `rp`).
struct Submit {
  int firstOctet = 0;
  int messageReference = 0;
  int dcs = 0;
  int udl = 0;
  std::string header;    // the user data header without its length octet
};

// Walks the PDU with one running offset, so a field is found only if the lengths before it were
// read right. With `rp` the walk starts at the RP-DATA header, otherwise at the SMSC length octet.
Submit parseSubmit(const std::string& hex, bool rp = false) {
  std::string o = TextConverter::hexToOctets(hex);
  // The cast keeps octets from 0x80 up positive, as lengths are computed from them, and an index
  // past the end reads as 0, so a short PDU shows as failed expectations.
  auto at = [&](size_t i) { return i < o.size() ? static_cast<uint8_t>(o[i]) : 0; };
  size_t p = 0;
  if (rp) {
    p = 3;                    // RP-MTI, RP reference, empty originator
    // The RP destination is a length octet and that many octets: 05 91 21 43 65 87 moves the
    // offset by 6, from 3 to 9.
    p += 1 + at(p);           // RP destination
    p += 1;                   // RP user data length
  } else {
    // An empty SMSC field is the single octet 00, which puts the first octet of the TPDU at offset
    // 1.
    p = 1 + at(0);            // SMSC field
  }
  Submit s;
  s.firstOctet = at(p++);
  s.messageReference = at(p++);
  // The length counts digits, two to an octet, and an odd count is rounded up. For +123 that is 03
  // 91 21 f3: 2 + (3 + 1) / 2 = 4 octets.
  p += 2 + (at(p) + 1) / 2;   // destination
  p += 1;                     // PID
  s.dcs = at(p++);
  // Bit 0x10 announces a validity period, skipped here as the one octet of its relative form; the
  // absolute form takes seven and would shift the fields that follow.
  if (s.firstOctet & 0x10) p += 1;
  s.udl = at(p++);
  // Bit 0x40 says the user data starts with a header. Here `p` stands on its length octet, which
  // is left out of `header` but has to be added again wherever TP-UDL is checked.
  if (s.firstOctet & 0x40) s.header = o.substr(p + 1, at(p));
  return s;
}

// The first `n` units of `text` from `offset` (advancing it): code points, UTF-16 units or octets.
enum class Unit { kCharacters, kUtf16, kOctets };
// Callers pass the same `offset` for segment after segment, so each slice starts where the last
// one ended. In octets the offset moves by the full `n` even when less text is left, and a segment
// list that asks for too much shows in the final offset.
std::string slice(const std::string& text, size_t& offset, size_t n, Unit unit) {
  size_t start = offset;
  if (unit == Unit::kOctets) {
    offset += n;
    return text.substr(start, n);
  }
  size_t units = 0;
  while (offset < text.size() && units < n) {
    unsigned char c = static_cast<unsigned char>(text[offset]);
    // The lead byte alone gives the length of the UTF-8 sequence, so the text has to be valid
    // UTF-8 when counted in characters or UTF-16 units.
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A four-byte sequence is a surrogate pair in UTF-16. It is taken whole, so a slice may end
    // one unit past `n` but not inside a character.
    units += unit == Unit::kUtf16 && length == 4 ? 2 : 1;
    offset += length;
  }
  return text.substr(start, offset - start);
}

// Each test gets its own root, log capture and carrier settings, while the settings binding and
// the emoji table are shared by the process and are put back after each test.
class SmsModelTest : public ::testing::Test {
 protected:
  void SetUp() override { bindCarrierSettings(&fSettings); }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the settings are unbound while
    // `fSettings` still exists.
    bindCarrierSettings(nullptr);
    hvu::emoji::testing::setTable({});
  }

  // The address and the concatenation reference are fixed so that tests can compare exact bytes:
  // 0x2a is the third octet of the concatenation element and the 42 in the decoded rows and logs.
  std::shared_ptr<GSMModel> outgoing(const std::string& body, sms::TextEncoding encoding) {
    auto model = GSMModel::createOutgoing(7);
    model->setDestAddress("+123");
    model->setBody(body, encoding);
    model->setConcatReference(0x2a);
    return model;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fSettings;
};

// One body with the alphabet asked for, the alphabet it must end up in and the size of each
// segment. The sizes have to add up to the whole body in `unit`, which the test checks through the
// final offset.
struct SegmentCase {
  const char* name;
  std::string body;
  sms::TextEncoding encoding;
  std::string replyAddress;     // empty: none
  sms::TextEncoding resolved;
  std::vector<size_t> segments; // in `unit`
  Unit unit;
};

// A PDU carries 140 octets, or 160 septets. A 5-octet concatenation header with its length octet
// costs 6 octets or 7 septets, leaving 153 septets, 67 UCS-2 units or 134 KS C octets. A euro sign
// takes two septets, so 76 fit in 153. In "ucs2 pair" the emoji would fill units 67 and 68, so it
// moves whole to the second segment. Binary bodies are expected in cuts of 133, and of 125 with a
// reply address.
std::vector<SegmentCase> segmentCases() {
  // Each Hangul syllable takes 2 octets in the Korean code page, so 70 of them fill the 140 octets
  // of one PDU exactly.
  std::string hangul70 = repeat("가", 70);
  std::vector<SegmentCase> cases = {
      {"160 a", repeat("a", 160), sms::kGsm7, "", sms::kGsm7, {160}, Unit::kCharacters},
      {"161 a", repeat("a", 161), sms::kGsm7, "", sms::kGsm7, {153, 8}, Unit::kCharacters},
      {"81 euro", repeat("€", 81), sms::kGsm7, "", sms::kGsm7, {76, 5}, Unit::kCharacters},
      {"latin5 155", repeat("a", 155), sms::kISOLatin5, "", sms::kISOLatin5, {155}, Unit::kCharacters},
      {"latin5 156", repeat("a", 156), sms::kISOLatin5, "", sms::kISOLatin5, {149, 7}, Unit::kCharacters},
      {"reply 149", repeat("a", 149), sms::kGsm7, "+1234567", sms::kGsm7, {149}, Unit::kCharacters},
      {"reply 150", repeat("a", 150), sms::kGsm7, "+1234567", sms::kGsm7, {144, 6}, Unit::kCharacters},
      {"best guess", "a中b", sms::kBestGuess, "", sms::kUcs2, {3}, Unit::kUtf16},
      {"ksc of gsm text", "plain", sms::kKsc5601, "", sms::kGsm7, {5}, Unit::kCharacters},
      {"latin5 with han", "中", sms::kISOLatin5, "", sms::kUcs2, {1}, Unit::kUtf16},
      {"ucs2 70", repeat("ж", 70), sms::kUcs2, "", sms::kUcs2, {70}, Unit::kUtf16},
      {"ucs2 71", repeat("ж", 71), sms::kUcs2, "", sms::kUcs2, {67, 4}, Unit::kUtf16},
      {"ucs2 pair", repeat("x", 66) + "😀" + repeat("y", 10), sms::kUcs2, "", sms::kUcs2, {66, 12}, Unit::kUtf16},
      {"ksc 70", hangul70, sms::kKsc5601, "", sms::kKsc5601, {140}, Unit::kOctets},
      {"ksc 71", hangul70 + "가", sms::kKsc5601, "", sms::kKsc5601, {134, 8}, Unit::kOctets},
      // 135 octets fit one PDU; with 70 Hangul after the `a` the odd octet ends the first segment.
      {"ksc a+67", "a" + repeat("가", 67), sms::kKsc5601, "", sms::kKsc5601, {135}, Unit::kOctets},
      {"ksc a+70", "a" + repeat("가", 70), sms::kKsc5601, "", sms::kKsc5601, {133, 8}, Unit::kOctets},
      {"binary 140", std::string(140, '\x01'), sms::kBinary, "", sms::kBinary, {140}, Unit::kOctets},
      {"binary 141", std::string(141, '\x02'), sms::kBinary, "", sms::kBinary, {133, 8}, Unit::kOctets},
      {"binary 268", std::string(268, '\x03'), sms::kBinary, "", sms::kBinary, {133, 133, 2}, Unit::kOctets},
      {"binary 268 reply", std::string(268, '\x04'), sms::kBinary, "+1234567", sms::kBinary, {125, 125, 18},
       Unit::kOctets},
  };
  return cases;
}

// TP-UDL of a segment of `n` units with a header of `udhl` octets (0: none).
int expectedUdl(sms::TextEncoding encoding, const std::string& text, int udhl) {
  if (sms::isGsm7Family(encoding)) {
    int septets = static_cast<int>(TextConverter::countSeptetsInMessage(text, sms::gsm7Table(encoding)));
    // The header and its length octet take 8 * (udhl + 1) bits, rounded up to whole septets so
    // that the text starts on a septet boundary; 14 is that 8 plus 6 for the rounding. A header of
    // 5 gives 54 / 7 = 7, and 153 + 7 = 160.
    return septets + (udhl > 0 ? (8 * udhl + 14) / 7 : 0);
  }
  // In UCS-2 the count has to weigh an emoji as two units: the second "ucs2 pair" segment has 12
  // units, so its TP-UDL is 24 + 6 = 30.
  int octets = encoding == sms::kUcs2 ? static_cast<int>(2 * TextConverter::countCharactersInUtf8Message(text))
                                      : static_cast<int>(text.size());
  return octets + (udhl > 0 ? udhl + 1 : 0);
}

// Works in two passes: the first checks each PDU's fields and collects it with the text it should
// hold, the second has gammu decode the whole collection in one run and compares row by row.
TEST_F(SmsModelTest, SegmentsEveryAlphabetByItsOctetBudgets) {
  struct Queued {
    std::string hex;
    std::string slice;      // expected text (UTF-8) or octets
    sms::TextEncoding encoding;
    size_t index, total;
    bool onlyConcatenation;  // a header gammu reads: nothing but the concatenation element
    std::string name;
  };
  std::vector<Queued> all;
  for (const auto& c : segmentCases()) {
    SCOPED_TRACE(c.name);
    auto model = outgoing(c.body, c.encoding);
    if (!c.replyAddress.empty()) model->setReplyAddress(c.replyAddress);
    ASSERT_EQ(model->encodePdus(!c.replyAddress.empty()), kNoError);
    EXPECT_EQ(model->getEncoding(), c.resolved);
    ASSERT_EQ(model->getPduCount(), c.segments.size());
    EXPECT_EQ(model->isConcatenated(), c.segments.size() > 1);
    // Korean segments are measured in code page octets, so the body is converted before it is
    // sliced: 가 has 3 octets in UTF-8 but 2 here.
    std::string body = c.resolved == sms::kKsc5601 ? TextConverter::utf8ToKsc5601(c.body).value_or("") : c.body;
    size_t offset = 0;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const std::string& hex = model->queuedPdus()[i].hex;
      std::string expected = slice(body, offset, c.segments[i], c.unit);
      Submit s = parseSubmit(hex);
      int udhl = s.firstOctet & 0x40 ? static_cast<int>(s.header.size()) : 0;
      EXPECT_EQ(s.udl, expectedUdl(c.resolved, expected, udhl)) << i;
      if (c.segments.size() > 1) {
        // The concatenation element comes first in the header: identifier 00, length 03,
        // reference, total, and a sequence number that starts at 1.
        const char concat[] = {0x00, 0x03, 0x2a, static_cast<char>(c.segments.size()), static_cast<char>(i + 1)};
        // The explicit length is needed because the element begins with a zero octet, which would
        // end a plain C string at once.
        EXPECT_EQ(s.header.substr(0, 5), std::string(concat, 5)) << i;
      }
      bool reply = !c.replyAddress.empty() && i == 0;
      // The reply address element, 22 with length 06, belongs to the first segment only. It stands
      // at 0 in a single PDU and at 5, behind the concatenation element, in a split message; later
      // segments must not have it.
      EXPECT_EQ(s.header.find("\x22\x06"), reply ? 0u + (c.segments.size() > 1 ? 5 : 0) : std::string::npos) << i;
      all.push_back({hex, expected, c.resolved, i, c.segments.size(), s.header.size() <= 5, c.name});
    }
    // Equality here means that the segments together cover the body, with nothing dropped at the
    // end and nothing asked for beyond it.
    EXPECT_EQ(offset, body.size());
  }
  EXPECT_TRUE(fLogs.has("sms", "sending Gsm7 SMS of body (length 161) in 2 segments"));
  // A text that fits one PDU is logged with 0 segments, not 1.
  EXPECT_TRUE(fLogs.has("sms", "sending Gsm7 SMS of body (length 160) in 0 segments"));

  std::vector<std::string> arguments = {"decode"};
  for (const auto& q : all) arguments.push_back(q.hex);
  std::vector<wdtest::GammuRow> rows = wdtest::gammu(arguments);
  // The loop below indexes both lists with the same number, so a missing row has to stop the test
  // here.
  ASSERT_EQ(rows.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Queued& q = all[i];
    const wdtest::GammuRow& row = rows[i];
    SCOPED_TRACE(q.name + " segment " + std::to_string(q.index));
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[0], "+123");
    // gammu shows 8-bit data and code page 949 as the octets themselves; with extension
    // characters it takes TP-UDL (septets) as the character count and pads after the text.
    std::string text = wdtest::gammuText(row[1]);
    // Septets and characters differ as soon as one character needs the escape: 76 euro signs are
    // 152 septets but 76 characters. For such texts only the leading part is compared, because of
    // the padding.
    const bool extension = sms::isGsm7Family(q.encoding) &&
                           TextConverter::countSeptetsInMessage(q.slice, TextConverter::kGsm7Default) !=
                               TextConverter::countCharactersInUtf8Message(q.slice);
    EXPECT_EQ(extension ? text.substr(0, q.slice.size()) : text, q.slice);
    if (!q.onlyConcatenation) continue;  // gammu skips a header with a reply address or language element
    if (q.total > 1) {
      // The reference comes back in decimal, so 0x2a reads as 42.
      EXPECT_EQ(row[3], "42");
      EXPECT_EQ(row[5], std::to_string(q.index + 1));
      EXPECT_EQ(row[6], std::to_string(q.total));
    } else {
      EXPECT_EQ(row[5], "-1");
    }
  }
}

// Both sides are brought to the same unit before they are compared: septets for the default
// alphabet, UTF-16 units for UCS-2. The three texts cover plain characters, two-septet characters
// and emoji.
TEST_F(SmsModelTest, CutsTextsWhereGammuCutsThem) {
  const std::vector<std::string> texts = {
      repeat("Hello from the watch, ", 12),
      repeat("Braces {} and [brackets] cost two septets: ~|^\\ ", 5),
      repeat("Grüße 😀 and more emoji 🎉🎉, then text ", 6),
  };
  std::vector<std::string> arguments = {"split"};
  for (const auto& t : texts) {
    auto model = outgoing(t, sms::kBestGuess);
    arguments.push_back(TextConverter::toHex(model->getBody()));  // as sent: trailing space trimmed
  }
  std::vector<wdtest::GammuRow> rows = wdtest::gammu(arguments);
  ASSERT_EQ(rows.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto model = outgoing(texts[i], sms::kBestGuess);
    ASSERT_EQ(model->encodePdus(false), kNoError);
    std::string ours;
    for (const auto& pdu : model->queuedPdus()) {
      Submit s = parseSubmit(pdu.hex);
      int udhl = static_cast<int>(s.header.size());
      // Turns TP-UDL back into text units: 160 - 7 = 153 septets, or (140 - 5 - 1) / 2 = 67 UCS-2
      // units. It subtracts a header every time, so a text added to the list must be long enough
      // to need more than one PDU.
      int units = sms::isGsm7Family(model->getEncoding()) ? s.udl - (8 * udhl + 14) / 7 : (s.udl - udhl - 1) / 2;
      ours += (ours.empty() ? "" : " ") + std::to_string(units);
    }
    // gammu counts UTF-16 units for UCS-2 and septets, not characters, for the default alphabet.
    std::string theirs;
    if (sms::isGsm7Family(model->getEncoding())) {
      size_t offset = 0;
      std::stringstream lengths(rows[i].empty() ? "" : rows[i][0]);
      std::string n;
      while (lengths >> n) {
        // Each of gammu's lengths is applied to the body to get its part of the text, whose
        // septets are then counted; a brace is 1 in gammu's length and 2 in ours.
        std::string part = slice(model->getBody(), offset, std::stoul(n), Unit::kUtf16);
        theirs += (theirs.empty() ? "" : " ") +
                  std::to_string(TextConverter::countSeptetsInMessage(part, TextConverter::kGsm7Default));
      }
    } else {
      theirs = rows[i].empty() ? "" : rows[i][0];
    }
    EXPECT_EQ(ours, theirs) << texts[i];
  }
}

TEST_F(SmsModelTest, TheAgentPathWrapsEachSegmentWithItsOwnReferences) {
  auto model = outgoing(repeat("a", 161), sms::kGsm7);
  // The transport has to be set before encoding, as it decides which encoder is used; the log line
  // is expected once per segment.
  model->setTransport(2, 2);
  model->setSmscAddress(ZIVPhoneNumber("+12345678"));
  ASSERT_EQ(model->encodePdus(false), kNoError);
  ASSERT_EQ(model->getPduCount(), 2u);
  EXPECT_EQ(fLogs.count("sms", "encoder: AgentSmsPduEncoder"), 2u);
  const std::string& first = model->queuedPdus()[0].hex;
  const std::string& second = model->queuedPdus()[1].hex;
  Submit a = parseSubmit(first, true);
  Submit b = parseSubmit(second, true);
  // The counter is shared by the process and earlier tests may have moved it, so only the step
  // between the two segments is checked. The reference is one octet, hence the modulo.
  EXPECT_EQ(b.messageReference, (a.messageReference + 1) % 256);
  // After encoding, the model reports the reference of its last segment.
  EXPECT_EQ(model->getMessageReference(), b.messageReference);
  // The RP reference is the second octet, hex digits 2 and 3, and counts separately from the TP
  // reference inside the TPDU.
  int rpA = std::stoi(first.substr(2, 2), nullptr, 16);
  int rpB = std::stoi(second.substr(2, 2), nullptr, 16);
  EXPECT_EQ(rpB, (rpA + 1) % 256);
  EXPECT_EQ(first.substr(0, 2), "00");
  // Length 05, type 91 for an international number, then the digits of 12345678 swapped in pairs.
  // Hex digit 6 is the fourth octet, after the message type, the reference and the empty
  // originator.
  EXPECT_EQ(first.substr(6, 12), "059121436587");  // the SMSC as RP destination

  // Without a transport set, no reference is drawn from the counter, and both the PDU and the
  // model keep 0.
  auto plain = outgoing(repeat("a", 161), sms::kGsm7);
  ASSERT_EQ(plain->encodePdus(false), kNoError);
  EXPECT_EQ(parseSubmit(plain->queuedPdus()[0].hex).messageReference, 0);
  EXPECT_EQ(plain->getMessageReference(), 0);
}

TEST_F(SmsModelTest, MessageReferencesCountFromZeroAndWrap) {
  // The first model of a process gets 0: asked in a fresh run of this binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the binary again for this statement, whereas a plain fork would
  // inherit a counter already moved by earlier tests. The child reports its result through its
  // exit code.
  EXPECT_EXIT(
      {
        auto first = GSMModel::createOutgoing(1);
        first->setTransport(2, 2);
        first->assignMessageReference();
        std::exit(first->getMessageReference() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Then each call the next value, 0 after 255.
  auto model = GSMModel::createOutgoing(1);
  model->setTransport(2, 2);
  model->assignMessageReference();
  int previous = model->getMessageReference();
  // 300 steps are more than the 256 values, so the wrap from 255 to 0 is passed whatever value the
  // counter starts from.
  for (int i = 0; i < 300; ++i) {
    model->assignMessageReference();
    EXPECT_EQ(model->getMessageReference(), (previous + 1) % 256);
    previous = model->getMessageReference();
  }
}

// The total in the concatenation element is one octet, so 255 segments are the limit. 153 * 255 =
// 39015 characters just fit; one more would need segment 256 and must leave the queue empty.
TEST_F(SmsModelTest, ABodyOfMoreThan255SegmentsIsRefused) {
  auto model = outgoing(repeat("a", 153 * 255 + 1), sms::kGsm7);
  EXPECT_EQ(model->encodePdus(false), kTpduNotSupported);
  EXPECT_EQ(model->getPduCount(), 0u);
  auto fits = outgoing(repeat("a", 153 * 255), sms::kGsm7);
  EXPECT_EQ(fits->encodePdus(false), kNoError);
  EXPECT_EQ(fits->getPduCount(), 255u);
}

TEST_F(SmsModelTest, SetBodyTrimsTrailingWhiteSpaceExceptForBinary) {
  auto model = GSMModel::createOutgoing(1);
  model->setBody("ab  \n", sms::kGsm7);
  EXPECT_EQ(model->getBody(), "ab");
  // In a binary body the trailing spaces and the newline are data, so they have to survive.
  model->setBody("ab  \n", sms::kBinary);
  EXPECT_EQ(model->getBody(), "ab  \n");
}

TEST_F(SmsModelTest, AReadyTpduIsAppendedAndTheBodyIgnored) {
  auto model = outgoing("hello", sms::kGsm7);
  ASSERT_EQ(model->encodePdus(false), kNoError);
  model->setPdu(TextConverter::hexToOctets("0100039121f3000002e834"));
  // The second call adds to the queue and does not clear it. Two entries, not three, show that
  // "hello" was encoded only the first time.
  ASSERT_EQ(model->encodePdus(false), kNoError);
  ASSERT_EQ(model->getPduCount(), 2u);
  // An empty SMSC field, 00, is put in front of the given TPDU. The TPDU length does not count
  // that octet, so it stays 11 for 12 octets of hex.
  EXPECT_EQ(model->queuedPdus()[1].hex, "000100039121f3000002e834");
  EXPECT_EQ(model->queuedPdus()[1].tpduLength, 11);
  std::vector<uint8_t> front = model->getPduBytes();
  model->popPdu();
  // The bytes always come from the front of the queue, so removing the first PDU must bring up the
  // ready one; an empty queue answers with no bytes.
  EXPECT_NE(model->getPduBytes(), front);
  model->popPdu();
  EXPECT_FALSE(model->hasPdu());
  EXPECT_TRUE(model->getPduBytes().empty());
}

TEST_F(SmsModelTest, EmojiGoThroughTheCarriersTransformBeforeCounting) {
  // The mapped code point lies below U+10000 and takes one unit where the emoji takes two, so 69 +
  // 2 = 71 becomes 70 and fits one PDU.
  hvu::emoji::testing::setTable({{0x1F600, 0xE415}});
  fSettings.setBool("ConvertPublicEmojiCodePointsToPrivate", true);
  auto model = outgoing(repeat("x", 69) + "😀", sms::kUcs2);  // 71 units, but 70 once private
  ASSERT_EQ(model->encodePdus(false), kNoError);
  EXPECT_EQ(model->getPduCount(), 1u);
  EXPECT_NE(model->queuedPdus()[0].hex.find("e415"), std::string::npos);
}

// Without a limit the threshold depends on the alphabet and the reply address. A limit of 100
// octets lowers it to 100 * 8 / 7 = 114 septets, 50 UCS-2 units or 100 Korean octets, and a reply
// address lowers each of these further.
TEST_F(SmsModelTest, SizeAnswers) {
  struct Case {
    bool replyAddress;
    int mmsLimit;  // 0: absent
    size_t gsm7, latin5, ucs2, ksc;
  } cases[] = {{false, 0, 160, 152, 70, 140},
               {true, 0, 152, 144, 67, 135},
               {false, 100, 114, 110, 50, 100},
               {true, 100, 108, 105, 47, 95}};
  for (const auto& c : cases) {
    // A row with no reply address or no limit means that the setting is absent, so the values of
    // the row before have to go first.
    fSettings.clear();
    if (c.replyAddress) fSettings.setBool("EnableSMSReplyAddress", true);
    if (c.mmsLimit) fSettings.set("SMSSizeInBytesSentAsMMSInstead", TsNumberCreateInt32(c.mmsLimit));
    // Each body pairs a character that costs one with a character that costs two in its alphabet,
    // so the size is 3 each time: the euro sign and ş need an escape septet, the emoji a surrogate
    // pair, the Hangul syllable two octets.
    struct Ask {
      sms::TextEncoding encoding;
      std::string body;
      size_t size, threshold;
    } asks[] = {{sms::kGsm7, "a€", 3, c.gsm7},
                {sms::kISOLatin5, "aş", 3, c.latin5},
                {sms::kUcs2, "a😀", 3, c.ucs2},
                {sms::kKsc5601, "가a", 3, c.ksc}};
    for (const auto& a : asks) {
      auto model = outgoing(a.body, a.encoding);
      size_t size = 0, threshold = 0;
      model->getSizeInEncodedCharactersAndSplitThreshold(size, threshold);
      EXPECT_EQ(size, a.size) << a.encoding;
      EXPECT_EQ(threshold, a.threshold) << a.encoding << " reply " << c.replyAddress << " limit " << c.mmsLimit;
      EXPECT_TRUE(fLogs.has("sms", "Message size: " + std::to_string(a.size) + " split threshold: " +
                                       std::to_string(a.threshold) + " for encoding: " + std::to_string(a.encoding)));
    }
  }
  auto binary = outgoing("abc", sms::kBinary);
  // For binary there is no answer and both arguments keep what the caller put in; 11 and 22 are
  // marks that would show a write.
  size_t size = 11, threshold = 22;
  binary->getSizeInEncodedCharactersAndSplitThreshold(size, threshold);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(threshold, 22u);
}

// The limit of 100 octets is itself allowed. 114 septets pack into 99.75, so 100 octets, and 115
// need 101; 50 Hangul make 100 octets and one more letter 101. A text that can't be converted and
// a binary body both answer false, the latter even with 200 octets.
TEST_F(SmsModelTest, EncodedBodyExceedsSizeInBytes) {
  struct Case {
    std::string body;
    sms::TextEncoding encoding;
    bool exceeds;
  } cases[] = {
      {repeat("a", 114), sms::kGsm7, false},       {repeat("a", 115), sms::kGsm7, true},
      {repeat("ж", 50), sms::kUcs2, false},        {repeat("ж", 51), sms::kUcs2, true},
      {repeat("가", 50), sms::kKsc5601, false},    {repeat("가", 50) + "a", sms::kKsc5601, true},
      {"가\xff", sms::kKsc5601, false},            {std::string(200, 'x'), sms::kBinary, false},
  };
  for (const auto& c : cases) {
    auto model = outgoing(c.body, c.encoding);
    EXPECT_EQ(model->encodedBodyExceedsSizeInBytes(100), c.exceeds) << c.encoding << " " << c.body.size();
  }
}

TEST_F(SmsModelTest, SendMetricsAndAFailedKoreanConversion) {
  kmd::metrics::initKmdMetrics(8);
  // Records of earlier tests stay in the list, so the checks compare with the counts taken before
  // and decode the last record.
  const size_t startsBefore = metrictest::recordsOf(0x8000B).size();
  const size_t endsBefore = metrictest::recordsOf(0x8000C).size();
  auto model = outgoing(repeat("a", 161), sms::kGsm7);
  ASSERT_EQ(model->encodePdus(false), kNoError);
  auto starts = metrictest::recordsOf(0x8000B);
  ASSERT_EQ(starts.size(), startsBefore + 1);
  auto start = metrictest::decode<kmd::metrics::MetricWdSMSSendStart>(starts.back());
  EXPECT_EQ(start.a(), 149);
  // The second value matches the two segments that 161 characters need.
  EXPECT_EQ(start.b(), 2);

  auto korean = outgoing("가\xff", sms::kKsc5601);
  // The octet ff can't occur in UTF-8, so the conversion to the Korean code page fails: nothing is
  // queued, and the failure is recorded as the end of the send.
  EXPECT_EQ(korean->encodePdus(false), kDataCodingSchemeNotSupported);
  EXPECT_TRUE(korean->conversionFailed());
  EXPECT_EQ(korean->getPduCount(), 0u);
  EXPECT_TRUE(fLogs.has("sms", "error sending KSC-5601 SMS (conversion failed)"));
  auto ends = metrictest::recordsOf(0x8000C);
  // Only one new end record is expected for both models together, so the successful encoding must
  // not write one of its own.
  ASSERT_EQ(ends.size(), endsBefore + 1);
  auto end = metrictest::decode<kmd::metrics::MetricWdSMSSendEnd>(ends.back());
  EXPECT_EQ(end.a(), 46);
  EXPECT_EQ(end.b(), 95);
}

constexpr const char* kDeliver = "040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";

TEST_F(SmsModelTest, AReceivedModelFromTheDecoder) {
  auto decoder = std::make_shared<SmsPduDecoder>();
  ASSERT_TRUE(decoder->decode(kDeliver, false));
  // Building the model writes its details to the log, so the capture is emptied first; the
  // comparison at the end is with the exact list of lines.
  fLogs.capture().clear();
  GSMModel model(-1, decoder, 0);
  EXPECT_EQ(model.getAddress(), "27838890001");
  EXPECT_EQ(model.getEncoding(), sms::kGsm7);
  EXPECT_FALSE(model.isConcatenated());
  EXPECT_EQ(model.getMessageType(), 1);
  EXPECT_EQ(model.getBody(), "hellohello");
  int reference = 0, index = 0, total = 0;
  EXPECT_FALSE(model.getConcatenationInfo(reference, index, total));
  std::vector<std::string> expected = {"MT SMS Message details:",
                                       "Message ID:\t0",
                                       "Sender:\t\t27838890001",
                                       "MC Timestamp:\tY:1999 M:03 D:29 @ 15:16:59 (Offset:120, DST:no)",
                                       "MC Timestamp:\t922720619",
                                       "Source Port:\t0",
                                       "Dest Port:\t\t0",
                                       "Msg Encoding:\t0 (7bitGSM)",
                                       "Body Length:\t10"};
  EXPECT_EQ(fLogs.texts("sms"), expected);
}

// The index is counted from 0 in the answer but from 1 in the PDU and in the log, so segment 2 of
// 3 gives index 1 and "Sequence Num: 2".
TEST_F(SmsModelTest, AReceivedSegmentAndAnOutgoingDump) {
  auto decoder = std::make_shared<SmsPduDecoder>();
  ASSERT_TRUE(decoder->decode("0044039121f3000051309251619580" "11097002abcd00032a0302802eb3d96f", true));
  fLogs.capture().clear();
  GSMModel model(-1, decoder, 0);
  int reference = 0, index = 0, total = 0;
  ASSERT_TRUE(model.getConcatenationInfo(reference, index, total));
  EXPECT_EQ(reference, 0x2a);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(total, 3);
  std::vector<std::string> lines = fLogs.texts("sms");
  // The range below takes five lines from the start, so there have to be that many.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"MT SMS Message details:", "Message is concatenated", "Reference:\t\t42",
                                      "Sequence Num:\t2", "Max Segments:\t3"}));

  fLogs.capture().clear();
  auto mo = outgoing("hi", sms::kUcs2);
  // The exact list also shows that, of the calls in `outgoing`, only setting the address writes to
  // this log.
  EXPECT_EQ(fLogs.texts("sms"), (std::vector<std::string>{"In GSMModel::setDestAddress with address +123",
                                                          "Final address was +123"}));
  mo->setValidity(1440);
  fLogs.capture().clear();
  mo->dump();
  EXPECT_EQ(fLogs.texts("sms"), (std::vector<std::string>{"MO SMS Message details:", "Destination:\t+123",
                                                          "Validity:\t\t1440", "Msg Encoding:\t1 (Unicode)",
                                                          "Body Length:\t2"}));
}

// Both models are built from the same decoded message, so the difference comes from the last
// constructor argument alone: with 1 the indication and its count of 3 are kept, with 0 they read
// as absent and 0.
TEST_F(SmsModelTest, VoicemailIndicationIsKeptOnlyForTheAgentPath) {
  auto decoder = std::make_shared<SmsPduDecoder>();
  ASSERT_TRUE(decoder->decode("0044039121f3000051309251619580" "080401020003a0d3", true));
  GSMModel agent(-1, decoder, 1);
  EXPECT_TRUE(agent.usesAgentEncoding());
  EXPECT_TRUE(agent.isMessageWaitingPresent());
  EXPECT_TRUE(agent.isMessageWaitingActive());
  EXPECT_TRUE(agent.hasVoicemailCount());
  EXPECT_EQ(agent.getVoicemailCount(), 3);
  GSMModel modem(-1, decoder, 0);
  EXPECT_FALSE(modem.usesAgentEncoding());
  EXPECT_FALSE(modem.isMessageWaitingPresent());
  EXPECT_FALSE(modem.hasVoicemailCount());
  EXPECT_EQ(modem.getVoicemailCount(), 0);
}

TEST_F(SmsModelTest, AnUnknownEncodingKeepsBestGuess) {
  // Deriving from the decoder gives access to its encoding field, so a value with no matching
  // alphabet can be set without a PDU that produces it.
  struct SevenDecoder : SmsPduDecoder {
    SevenDecoder() { fMessageEncoding = 7; }
  };
  GSMModel model(-1, std::make_shared<SevenDecoder>(), 0);
  EXPECT_EQ(model.getEncoding(), sms::kBestGuess);
}

TEST(SmsTextEncoding, NamesAndTables) {
  EXPECT_EQ(sms::asString(sms::kGsm7), "7bitGSM");
  EXPECT_EQ(sms::asString(sms::kKsc5601), "Korean");
  EXPECT_EQ(sms::asString(sms::kUnknown), "Unknown");
  // A value without a name is printed as its number, so a log line still shows what was received.
  EXPECT_EQ(sms::asString(static_cast<sms::TextEncoding>(12)), "12");
  EXPECT_EQ(sms::gsm7Table(sms::kISOLatin5), TextConverter::kGsm7TurkishShift);
  EXPECT_EQ(sms::gsm7Table(sms::kISOLatin1), TextConverter::kGsm7Latin1);
  EXPECT_EQ(sms::gsm7Table(sms::kBestGuess), TextConverter::kGsm7Default);
  // The table lookup accepts only the range named in the message and stops the process for
  // anything else; the check runs in a child process, so the test run goes on.
  EXPECT_DEATH(sms::gsm7Table(sms::kUnknown), "encoding >= sms::TextEncoding::kGsm7 && encoding <= sms::TextEncoding::kBestGuess");
}

}  // namespace
