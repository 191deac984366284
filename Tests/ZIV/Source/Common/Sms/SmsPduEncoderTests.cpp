// The SMS-SUBMIT and relay-layer encoders: exact hex worked out by hand, the validity and
// semi-octet rules, the RP message references, and python3-gammu reading what we write.
#include "ZIV/Source/Common/SmsPduEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/libhvutil/TextConverter.h"
#include "Tests/ZIV/Source/Common/Sms/GammuCheck.h"
#include "ZIV/Source/Common/AgentSmsPduEncoder.h"

namespace {

using hvu::TextConverter;

struct Output {
  std::string hex;
  int tpduLength;
};

struct EncodeCase {
  const char* name;
  std::function<void(SmsPduEncoder&)> setUp;
  std::string text;
  sms::TextEncoding encoding;
  const char* hex;
};

Output run(const EncodeCase& c) {
  SmsPduEncoder encoder;
  encoder.setDestination(ZIVPhoneNumber("+123"));
  if (c.setUp) c.setUp(encoder);
  encoder.encode(c.text.data(), c.text.size(), c.encoding);
  Output out;
  out.hex = encoder.getPdu(out.tpduLength);
  return out;
}

std::vector<EncodeCase> submitCases() {
  return {
      {"hi", nullptr, "hi", sms::kGsm7, "000100039121f3000002e834"},
      {"validity", [](SmsPduEncoder& e) { e.setValidity(1440); }, "hi", sms::kGsm7, "001100039121f30000a702e834"},
      {"part 2 of 3", [](SmsPduEncoder& e) { e.setConcatenation(3, 2, 0x2a); }, "hello", sms::kGsm7,
       "004100039121f300000c0500032a0302d06536fb0d"},
      {"reply address", [](SmsPduEncoder& e) { e.setReplyAddress("+1234567"); }, "hi", sms::kGsm7,
       "004100039121f300000d0822060791214365f7009d06"},
      {"ucs2", nullptr, "€", sms::kUcs2, "000100039121f300080220ac"},
      {"latin5", nullptr, "ş", sms::kISOLatin5, "004100039121f300000703240101d8cc01"},
      {"ksc5601", nullptr, "\xb0\xa1", sms::kKsc5601, "000100039121f3008402b0a1"},
      {"smsc", [](SmsPduEncoder& e) { e.setSmscAddress(ZIVPhoneNumber("+12345678")); }, "hi", sms::kGsm7,
       "0591214365870100039121f3000002e834"},
      // Not hand-worked: for gammu to read.
      {"binary", nullptr, std::string("\x00\x01\xff", 3), sms::kBinary, nullptr},
      {"ucs2 emoji, concatenated", [](SmsPduEncoder& e) { e.setConcatenation(2, 1, 7); }, "a😀", sms::kUcs2, nullptr},
      {"extension", [](SmsPduEncoder& e) { e.setValidity(720); }, "{[€]}", sms::kGsm7, nullptr},
  };
}

TEST(SmsPduEncoder, WritesTheSubmitLayout) {
  for (const auto& c : submitCases()) {
    if (c.hex == nullptr) continue;
    SCOPED_TRACE(c.name);
    Output out = run(c);
    EXPECT_EQ(out.hex, c.hex);
    const int smscField = std::string(c.name) == "smsc" ? 6 : 1;
    EXPECT_EQ(out.tpduLength, static_cast<int>(out.hex.size() / 2) - smscField);
  }
  EXPECT_EQ(run(submitCases()[0]).tpduLength, 11);
  EXPECT_EQ(run(submitCases()[7]).tpduLength, 11);
}

TEST(SmsPduEncoder, RelativeValidityPeriods) {
  struct Case {
    int minutes;
    int octet;
  } cases[] = {{1440, 167}, {720, 143}, {4, 0}, {5, 0}, {750, 144}, {43200, 196}, {50400, 197}, {700000, 255}};
  for (const auto& c : cases) {
    SmsPduEncoder encoder;
    encoder.appendValidityPeriod(c.minutes);
    int length = 0;
    EXPECT_EQ(encoder.getPdu(length), TextConverter::toHex(std::string(1, static_cast<char>(c.octet)))) << c.minutes;
  }
}

TEST(SmsPduEncoder, SemiOctetsAndAddresses) {
  SmsPduEncoder digits;
  digits.appendSemiOctets("*#abc");
  int length = 0;
  EXPECT_EQ(digits.getPdu(length), "badcfe");
  SmsPduEncoder address;
  address.appendAddress(ZIVPhoneNumber("123"));
  EXPECT_EQ(address.getPdu(length), "038121f3");
  SmsPduEncoder international;
  international.appendAddress(ZIVPhoneNumber("+123"));
  EXPECT_EQ(international.getPdu(length), "039121f3");
}

TEST(SmsPduEncoder, HeaderSizes) {
  SmsPduEncoder e;
  EXPECT_EQ(e.headerSeptets(0), 0);
  EXPECT_EQ(e.headerBitOffset(0), 0);
  EXPECT_EQ(e.headerSeptets(5), 7);
  EXPECT_EQ(e.headerBitOffset(5), 6);
  EXPECT_EQ(e.headerSeptets(3), 5);
  EXPECT_EQ(e.headerBitOffset(3), 4);
  e.setReplyAddress("+1234567");
  EXPECT_EQ(e.replyAddressIeLength(), 6);
}

TEST(SmsPduEncoder, ReadyTpduGetsTheSmscField) {
  SmsPduEncoder e;
  e.setSmscAddress(ZIVPhoneNumber("+12345678"));
  e.encodeReadyTpdu(TextConverter::hexToOctets("0100039121f3000002e834"));
  int length = 0;
  EXPECT_EQ(e.getPdu(length), "0591214365870100039121f3000002e834");
  EXPECT_EQ(length, 11);
}

// The RP reference byte of an agent message at `hex` offset 2, and the text without it.
int reference(const std::string& hex) { return std::stoi(hex.substr(2, 2), nullptr, 16); }

TEST(AgentSmsPduEncoder, WrapsTheTpduInRpData) {
  AgentSmsPduEncoder e;
  e.setSmscAddress(ZIVPhoneNumber("+12345678"));
  e.setDestination(ZIVPhoneNumber("+123"));
  e.encode("hi", 2, sms::kGsm7);
  int length = 0;
  std::string first = e.getPdu(length);
  EXPECT_EQ(length, 21);
  EXPECT_EQ(first.substr(0, 2) + first.substr(4), "00" "000591214365870b0100039121f3000002e834");
  std::vector<uint8_t> bytes = e.getPduBytes();
  EXPECT_EQ(TextConverter::toHex(std::string(bytes.begin(), bytes.end())), first);

  e.encode("hi", 2, sms::kGsm7);
  EXPECT_EQ(reference(e.getPdu(length)), (reference(first) + 1) % 256);
  // RP-SMMA takes the next reference too.
  e.encodeRpSmma();
  std::string smma = e.getPdu(length);
  EXPECT_EQ(smma.substr(0, 2), "06");
  EXPECT_EQ(reference(smma), (reference(first) + 2) % 256);
}

TEST(AgentSmsPduEncoder, ReferencesWrapFrom255To0) {
  AgentSmsPduEncoder e;
  int length = 0;
  std::vector<int> seen;
  for (int i = 0; i < 257; ++i) {
    e.encodeRpSmma();
    seen.push_back(reference(e.getPdu(length)));
  }
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 256) << i;
}

TEST(AgentSmsPduEncoder, AckErrorAndReadyTpdu) {
  AgentSmsPduEncoder e;
  int length = 0;
  e.encodeRpAck(7, "");
  EXPECT_EQ(e.getPdu(length), "0207");
  e.encodeRpAck(7, TextConverter::hexToOctets("0100"));
  EXPECT_EQ(e.getPdu(length), "0207" "41" "02" "0100");
  // RP-Cause as a plain LV: length, cause, diagnostic.
  e.encodeRpError(7, 111);
  EXPECT_EQ(e.getPdu(length), "0407026f00");
  e.setSmscAddress(ZIVPhoneNumber("+12345678"));
  e.encodeReadyTpduAsRpData(TextConverter::hexToOctets("0100039121f3000002e834"), 11);
  std::string rp = e.getPdu(length);
  EXPECT_EQ(rp.substr(0, 2) + rp.substr(4), "00" "000591214365870b0100039121f3000002e834");
}

TEST(SmsPduEncoder, GammuReadsWhatWeWrite) {
  std::vector<EncodeCase> cases = submitCases();
  std::vector<std::string> arguments = {"decode"};
  for (const auto& c : cases) arguments.push_back(run(c).hex);
  std::vector<wdtest::GammuRow> rows = wdtest::gammu(arguments);
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const EncodeCase& c = cases[i];
    const wdtest::GammuRow& row = rows[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[0], "+123");
    std::string name = c.name;
    if (name == "latin5") {
      // gammu applies no national table: read the user data with ours after the 4-octet header.
      std::string octets = TextConverter::hexToOctets(run(c).hex);
      std::vector<uint8_t> septets;
      TextConverter::unpackSeptets(std::string_view(octets).substr(octets.size() - 3), 2, 4, septets);
      std::string text;
      TextConverter::gsm7ToUtf8(septets.data(), septets.size(), 0, 1, text);
      EXPECT_EQ(text, c.text);
    } else if (c.encoding == sms::kKsc5601) {
      EXPECT_EQ(row[2], "8bit");
      EXPECT_EQ(wdtest::gammuText(row[10]), "가");  // Python's cp949 codec
    } else if (name == "extension") {
      // gammu takes TP-UDL (septets) as the character count and pads after the five characters.
      EXPECT_EQ(wdtest::gammuText(row[1]).substr(0, c.text.size()), c.text);
      EXPECT_EQ(row[9], "10");
    } else {
      EXPECT_EQ(wdtest::gammuText(row[1]), c.text);
    }
    const char* coding = c.encoding == sms::kUcs2 ? "Unicode_No_Compression"
                         : c.encoding == sms::kBinary || c.encoding == sms::kKsc5601 ? "8bit"
                                                                                       : "Default_No_Compression";
    EXPECT_EQ(row[2], coding);
    if (name == "part 2 of 3") {
      EXPECT_EQ(row[3], "42");
      EXPECT_EQ(row[5], "2");
      EXPECT_EQ(row[6], "3");
    }
    if (name == "ucs2 emoji, concatenated") {
      EXPECT_EQ(row[3], "7");
      EXPECT_EQ(row[5], "1");
      EXPECT_EQ(row[6], "2");
    }
    if (name == "validity") {
      EXPECT_EQ(row[7], "1440M");
    }
    if (name == "extension") {
      EXPECT_EQ(row[7], "720M");
    }
    EXPECT_EQ(row[8], name == "smsc" ? "+12345678" : "-");
  }
}

}  // namespace
