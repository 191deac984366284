// The SMS-DELIVER decoder: hand-worked vectors, its rejections and their log lines, every cut
// and one-octet change of the vectors under the sanitizers, and a corpus that python3-gammu
// cut and encoded itself.
#include "ZIV/Source/Common/SmsPduDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Source/Common/Sms/GammuCheck.h"

namespace {

using hvu::TextConverter;

// Opens the fields the model does not read.
class OpenDecoder : public SmsPduDecoder {
 public:
  explicit OpenDecoder(int32_t customSize = 0, std::string presetBody = "") : fCustomSize(customSize) {
    fBody = std::move(presetBody);
  }
  int32_t getCustomUserDataSize() const override { return fCustomSize; }
  bool error() const { return fError; }
  bool cphsLine() const { return fCphsLine; }
  bool compressed() const { return fCompressed; }
  bool singleShiftValid() const { return fSingleShiftValid; }
  int32_t singleShiftTable() const { return fSingleShiftTable; }
  const ZIVPhoneNumber& replyAddress() const { return fReplyAddress; }
  bool hasReplyAddress() const { return fHasReplyAddress; }

 private:
  int32_t fCustomSize;
};

constexpr const char* kDeliver = "040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";
constexpr const char* kScts = "51309251619580";

// The problem lines (level 40 and above) of logger "sms".
std::vector<std::string> problems(const wdtest::ScopedDefaultLogServer& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.capture().linesOf("sms")) {
    if (line.level >= 40) out.push_back(std::to_string(line.level) + " " + line.text);
  }
  return out;
}

TEST(SmsPduDecoder, DecodesADeliverWithAndWithoutItsSmscField) {
  struct Case {
    std::string pdu;
    bool withSmsc;
    std::string smsc;
  } cases[] = {
      {kDeliver, false, ""},
      {std::string("00") + kDeliver, true, ""},
      {std::string("06919471000000") + kDeliver, true, "+4917000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdu);
    OpenDecoder d;
    ASSERT_TRUE(d.decode(c.pdu.c_str(), c.withSmsc));
    EXPECT_EQ(d.getOriginatingAddress().getDigits(), "27838890001");
    EXPECT_EQ(d.getOriginatingAddress().getTypeOfNumber(), 0xC8);
    const LocalTimeRecord& t = d.getTimestamp();
    EXPECT_EQ(t.year, 1999);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 15);
    EXPECT_EQ(t.minute, 16);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.utcOffsetMinutes, 120);
    EXPECT_EQ(t.daylightSaving, 0);
    EXPECT_EQ(d.getProtocolId(), 0);
    EXPECT_EQ(d.getMessageEncoding(), 0);
    EXPECT_EQ(d.getMessageClass(), TextConverter::kNoClass);
    EXPECT_EQ(d.getBody(), "hellohello");
    EXPECT_EQ(d.getSmscAddress().getDialString(), c.smsc);
    EXPECT_FALSE(d.isConcatenated());
  }
}

TEST(SmsPduDecoder, EdgeCases) {
  wdtest::ScopedDefaultLogServer logs;
  std::string scts = kScts;
  // 14 semi-octets of alphanumeric address: "Vorlane1" packed, 7 octets.
  std::vector<uint8_t> name = {'V', 'o', 'r', 'l', 'a', 'n', 'e', '1'};
  std::string packed;
  TextConverter::packSeptets(name.data(), name.size(), 0, packed);
  std::string alphanumeric = "00040ed0" + TextConverter::toHex(packed) + "0000" + scts + "0100";
  struct Case {
    std::string pdu;
    bool ok;
    std::string body;
    std::string line;  // a problem line it logs, if any
  } cases[] = {
      {"0044039121f30000" + scts + "0c0500032a0300d06536fb0d", false, "",
       "80 Concatenation sequence number for 3GPP SMS cannot be 0"},
      {"0044039121f30000" + scts + "0d06080412340302e8329bfd06", true, "hello", ""},
      {"0044039121f30000" + scts + "11097002abcd00032a0302802eb3d96f", true, "hello",
       "40 unknown information element 70"},
      {alphanumeric, true, "@", ""},
      {"000404d011000000" + scts + "0120", true, " ", "40 CPHS MWI: 11 00"},
      // An empty header still pads to a septet boundary: six fill bits.
      {"0044039121f3000051309251619500" "0400003a0d", true, "hi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdu);
    logs.capture().clear();
    OpenDecoder d;
    EXPECT_EQ(d.decode(c.pdu.c_str(), true), c.ok);
    if (c.ok) {
      EXPECT_EQ(d.getBody(), c.body);
    }
    if (!c.line.empty()) {
      std::vector<std::string> lines = problems(logs);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), c.line);
    }
  }

  OpenDecoder sixteen;
  ASSERT_TRUE(sixteen.decode(("0044039121f30000" + scts + "0d06080412340302e8329bfd06").c_str(), true));
  EXPECT_EQ(sixteen.getConcatReference(), 4660);
  EXPECT_EQ(sixteen.getConcatTotal(), 3);
  EXPECT_EQ(sixteen.getConcatSequence(), 2);

  OpenDecoder unknown;
  ASSERT_TRUE(unknown.decode(("0044039121f30000" + scts + "11097002abcd00032a0302802eb3d96f").c_str(), true));
  EXPECT_EQ(unknown.getConcatReference(), 0x2a);
  EXPECT_EQ(unknown.getConcatSequence(), 2);

  OpenDecoder alpha;
  ASSERT_TRUE(alpha.decode(alphanumeric.c_str(), true));
  EXPECT_EQ(alpha.getOriginatingAddress().getDigits(), "Vorlane1");

  // 18 septets of Δ are 36 bytes of UTF-8: the address keeps the 15 whole characters that fit
  // its 31 bytes, never half of one.
  std::vector<uint8_t> deltas(18, 0x10);
  std::string packedDeltas;
  TextConverter::packSeptets(deltas.data(), deltas.size(), 0, packedDeltas);
  OpenDecoder longName;
  ASSERT_TRUE(longName.decode(("000420d0" + TextConverter::toHex(packedDeltas) + "0000" + scts + "00").c_str(), true));
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "Δ";
  EXPECT_EQ(longName.getOriginatingAddress().getDigits(), fifteen);

  OpenDecoder cphs;
  ASSERT_TRUE(cphs.decode(("000404d011000000" + scts + "0120").c_str(), true));
  EXPECT_TRUE(cphs.isMwiPresent());
  EXPECT_TRUE(cphs.isMwiActive());
  EXPECT_FALSE(cphs.cphsLine());  // line 1
  EXPECT_EQ(cphs.getOriginatingAddress().getDigits(), "");
}

TEST(SmsPduDecoder, ShiftTablesThatAreNotUsed) {
  std::string scts = kScts;
  // Single shift 4: accepted, the default extension table is used (ESC 0x65 is €).
  OpenDecoder four;
  ASSERT_TRUE(four.decode(("0044039121f30000" + scts + "0703240104" "d89401").c_str(), true));
  EXPECT_FALSE(four.singleShiftValid());
  EXPECT_EQ(four.getBody(), "€");
  // Single shift 1 in a UCS-2 message: accepted, not used.
  OpenDecoder ucs2;
  ASSERT_TRUE(ucs2.decode(("0044039121f30008" + scts + "060324010100e7").c_str(), true));
  EXPECT_FALSE(ucs2.singleShiftValid());
  EXPECT_EQ(ucs2.getBody(), "ç");
  // Single shift 1 in a GSM message: ESC 0x73 is ş.
  OpenDecoder turkish;
  ASSERT_TRUE(turkish.decode(("0044039121f30000" + scts + "0703240101" "d8cc01").c_str(), true));
  EXPECT_TRUE(turkish.singleShiftValid());
  EXPECT_EQ(turkish.getBody(), "ş");
}

TEST(SmsPduDecoder, TimeStamps) {
  struct Case {
    std::string scts;
    int year;
    int offset;
  } cases[] = {{"99309251619580", 1999, 120}, {"5130925161958A", 2015, -420}, {"59309251619500", 2095, 0},
               {"69309251619500", 1996, 0}};
  for (const auto& c : cases) {
    OpenDecoder d;
    ASSERT_TRUE(d.decode(("000403912143" "0000" + c.scts + "00").c_str(), true)) << c.scts;
    EXPECT_EQ(d.getTimestamp().year, c.year) << c.scts;
    EXPECT_EQ(d.getTimestamp().utcOffsetMinutes, c.offset) << c.scts;
  }
}

TEST(SmsPduDecoder, BodiesOfEachEncoding) {
  std::string scts = kScts;
  struct Case {
    std::string dcsAndRest;
    std::string body;
  } cases[] = {
      {"04" + scts + "0400ff41" "42", std::string("\x00\xff" "AB", 4)},  // 8-bit: every remaining octet
      {"84" + scts + "02b0a1", "가"},
      {"08" + scts + "04d83dde00", "😀"},
      {"08" + scts + "0500410042", "AB"},  // odd length: the last octet is not read
      {"00" + scts + "0ae8329b", "hel"},  // shorter than TP-UDL: what is there
  };
  for (const auto& c : cases) {
    OpenDecoder d;
    ASSERT_TRUE(d.decode(("00040391214300" + c.dcsAndRest).c_str(), true)) << c.dcsAndRest;
    EXPECT_EQ(d.getBody(), c.body) << c.dcsAndRest;
  }
}

TEST(SmsPduDecoder, Rejections) {
  wdtest::ScopedDefaultLogServer logs;
  std::string scts = kScts;
  std::string digits31 = "1f91" + std::string(32, '1');
  struct Case {
    std::string pdu;
    int32_t customSize;
    bool ok;
    std::string line;
  } cases[] = {
      {"00042191" + std::string(34, '1'), 0, false,
       "40 Invalid address length = 33, maxlength = 32, sourceavailablecount = 34"},
      {"0004" + digits31 + "0000" + scts + "00", 0, false, "40 Address length is greater than 32 - 2, failing address"},
      {"0044039121f30000" + scts + "05", 0, false, "40 Invalid User Header Length"},
      {"0044039121f30000" + scts + "0a060804123403", 0, false, "40 Invalid Information Element"},
      {"1191" + std::string(34, '0') + kDeliver, 0, false, "40 Invalid SMSC Info"},
      {"00" + std::string(kDeliver), -1, false, "40 Rejecting SMS with Custom User Data"},
      {"0004039121f30020" + scts + "0ae8329bfd4697d9ec37", 0, true, "40 Compressed SMS text is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdu);
    logs.capture().clear();
    OpenDecoder d(c.customSize);
    EXPECT_EQ(d.decode(c.pdu.c_str(), true), c.ok);
    std::vector<std::string> lines = problems(logs);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.line);
    if (c.ok) {
      EXPECT_EQ(d.getBody(), "");
    }
  }
}

TEST(SmsPduDecoder, CustomUserDataIsTakenOffTheBody) {
  OpenDecoder d(2);
  ASSERT_TRUE(d.decode(kDeliver, false));
  EXPECT_EQ(d.getBody(), "hellohel");
  // A subclass's own 8-bit body stands.
  OpenDecoder preset(0, "mine");
  ASSERT_TRUE(preset.decode(("0004039121f30004" + std::string(kScts) + "024142").c_str(), true));
  EXPECT_EQ(preset.getBody(), "mine");
}

TEST(SmsPduDecoder, ASecondDecodeKeepsTheErrorAndTheBody) {
  OpenDecoder d;
  EXPECT_FALSE(d.decode("000421", true));
  EXPECT_FALSE(d.decode(kDeliver, false));
  EXPECT_EQ(d.getBody(), "hellohello");
}

std::vector<std::string> corpus() {
  std::string scts = kScts;
  return {
      std::string("00") + kDeliver,
      "06919471000000" + std::string(kDeliver),
      "0044039121f30000" + scts + "0d06080412340302e8329bfd06",
      "0044039121f30000" + scts + "11097002abcd00032a0302802eb3d96f",
      "000404d011000000" + scts + "0120",
      "0044039121f30000" + scts + "140c22060791214365f701020003d06536fb0d",
      "0044039121f30000" + scts + "0d0605040b8423f0e8329bfd06",
      "0044039121f30008" + scts + "060324010100e7",
      "0004039121f30084" + scts + "02b0a1",
  };
}

TEST(SmsPduDecoder, EveryCutAndEveryOneOctetChangeIsSafe) {
  for (const std::string& pdu : corpus()) {
    for (size_t length = 0; length < pdu.size(); length += 2) {
      OpenDecoder d;
      d.decode(pdu.substr(0, length).c_str(), true);  // the sanitizers watch
    }
    std::string octets = TextConverter::hexToOctets(pdu);
    for (size_t i = 0; i < octets.size(); ++i) {
      for (int value : {0x00, 0x7f, 0x80, 0xff, static_cast<uint8_t>(octets[i]) ^ 0x55}) {
        std::string changed = octets;
        changed[i] = static_cast<char>(value);
        OpenDecoder d;
        d.decode(TextConverter::toHex(changed).c_str(), true);
      }
    }
  }
}

TEST(SmsPduDecoder, CutsInsideTheAddressTheTimeStampOrAHeaderElementFail) {
  std::string pdu = "0044039121f30000" + std::string(kScts) + "0d06080412340302e8329bfd06";
  // Octet positions: SMSC 0, first 1, address 2-5, PID 6, DCS 7, SCTS 8-14, UDL 15, UDH 16-22.
  for (size_t octets : {3u, 4u, 5u, 8u, 11u, 14u, 17u, 18u, 20u, 22u}) {
    OpenDecoder d;
    EXPECT_FALSE(d.decode(pdu.substr(0, 2 * octets).c_str(), true)) << octets;
  }
}

TEST(SmsPduDecoder, ReplyAddressAndPortsFromTheHeader) {
  OpenDecoder d;
  ASSERT_TRUE(d.decode(corpus()[5].c_str(), true));
  EXPECT_TRUE(d.hasReplyAddress());
  EXPECT_EQ(d.replyAddress().getDialString(), "+1234567");
  EXPECT_TRUE(d.isMwiPresent());
  EXPECT_TRUE(d.hasVoicemailCount());
  EXPECT_EQ(d.getVoicemailCount(), 3);
  EXPECT_EQ(d.getBody(), "hello");
  OpenDecoder ports;
  ASSERT_TRUE(ports.decode(corpus()[6].c_str(), true));
  EXPECT_EQ(ports.getDestPort(), 0x0b84);
  EXPECT_EQ(ports.getSourcePort(), 0x23f0);
  EXPECT_EQ(ports.getBody(), "hello");
}

TEST(SmsPduDecoder, ReadsGammusOwnCorpusAsGammuDoes) {
  std::vector<wdtest::GammuRow> rows = wdtest::gammu({"corpus"});
  ASSERT_GE(rows.size(), 12u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    SCOPED_TRACE(row[0]);
    OpenDecoder d;
    ASSERT_TRUE(d.decode(row[0].c_str(), true));
    EXPECT_EQ(d.getOriginatingAddress().getDialString(), row[1]);
    EXPECT_EQ(d.getBody(), wdtest::gammuText(row[2]));
    EXPECT_TRUE(d.isConcatenated());
    EXPECT_EQ(d.getConcatReference(), std::stoi(row[3]));
    EXPECT_EQ(d.getConcatSequence(), std::stoi(row[4]));
    EXPECT_EQ(d.getConcatTotal(), std::stoi(row[5]));
  }
}

TEST(SmsPduDecoder, GammuReadsTheVectorsTheSameWay) {
  std::vector<std::string> pdus = corpus();
  std::vector<std::string> arguments = {"decode"};
  arguments.insert(arguments.end(), pdus.begin(), pdus.end());
  std::vector<wdtest::GammuRow> rows = wdtest::gammu(arguments);
  ASSERT_EQ(rows.size(), pdus.size());
  for (size_t i = 0; i < pdus.size(); ++i) {
    SCOPED_TRACE(pdus[i]);
    OpenDecoder d;
    ASSERT_TRUE(d.decode(pdus[i].c_str(), true));
    const bool cphs = pdus[i].compare(2, 6, "0404d0") == 0;  // gammu keeps the indicator octets as the number
    if (!cphs) {
      EXPECT_EQ(d.getOriginatingAddress().getDialString(), rows[i][0]);
    }
    // Code page 949 is 8-bit data to gammu: its octets read by Python's cp949 codec.
    EXPECT_EQ(d.getBody(), wdtest::gammuText(rows[i][2] == "8bit" ? rows[i][10] : rows[i][1]));
    if (rows[i][5] != "-1") {  // gammu skips a header with an element it does not know
      EXPECT_EQ(d.getConcatSequence(), std::stoi(rows[i][5]));
      EXPECT_EQ(d.getConcatTotal(), std::stoi(rows[i][6]));
    }
    std::string smsc = d.getSmscAddress().getDialString();
    EXPECT_EQ(smsc.empty() ? "-" : smsc, rows[i][8]);
  }
}

}  // namespace
