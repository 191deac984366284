// The EAP and EAP-AKA codec: packets read into the most specific class with their stored values
// (and written back octet for octet), packets built from fields, every refusal with its class and
// text, and the text form.

#include "entitlements/EAPPayload.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tests/entitlements/EapPackets.h"

namespace {

using eaptest::Bytes;
using eaptest::hex;
using eaptest::range;

enum class Kind { kNull, kPlain, kReqResp, kAka };

Kind kindOf(const std::shared_ptr<EAP::Payload>& p) {
  if (!p) return Kind::kNull;
  if (std::dynamic_pointer_cast<EAP::AKA::Payload>(p)) return Kind::kAka;
  if (std::dynamic_pointer_cast<EAP::ReqRespPayload>(p)) return Kind::kReqResp;
  return Kind::kPlain;
}

Bytes withOctet(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

TEST(EapCodec, ParseTable) {
  const Bytes challenge = eaptest::challenge();
  Bytes twoRands = challenge;  // a second RAND after the MAC, with other octets
  twoRands.insert(twoRands.end(), {0x01, 0x05, 0x00, 0x00});
  for (uint8_t b = 0x30; b < 0x40; ++b) twoRands.push_back(b);
  twoRands[3] = static_cast<uint8_t>(twoRands.size());
  const Bytes simStart = eaptest::simStart();

  struct Case {
    const char* name;
    Bytes input;
    Kind kind;
    uint8_t code = 0, identifier = 0, type = 0, subType = 0;
    std::map<uint8_t, Bytes> attributes = {};
  } cases[] = {
      {"three octets", hex("03 07 00"), Kind::kNull},
      {"success", hex("03 07 00 04"), Kind::kPlain, 3, 7},
      {"code outside 1-4", hex("09 00 00 04"), Kind::kPlain, 9, 0},
      {"length one less", hex("03 07 00 04 00"), Kind::kNull},
      {"length larger", hex("03 07 00 08"), Kind::kPlain, 3, 7},
      {"request without type", hex("01 07 00 04"), Kind::kNull},
      {"identity request", hex("01 07 00 06 01 41"), Kind::kReqResp, 1, 7, 1},
      {"aka of seven octets", hex("01 07 00 07 17 01 00"), Kind::kNull},
      {"aka without attributes", hex("01 07 00 08 17 01 00 00"), Kind::kAka, 1, 7, 23, 1},
      {"challenge", challenge, Kind::kAka, 1, 0x2a, 23, 1,
       {{1, range(0x00, 16)}, {2, range(0x10, 16)}, {11, range(0x20, 16)}}},
      {"rand of length 4", withOctet(challenge, 9, 4), Kind::kNull},
      {"length past the end", withOctet(challenge, 49, 6), Kind::kNull},
      {"length 0", withOctet(challenge, 49, 0), Kind::kNull},
      {"type without length", eaptest::withTail(challenge, {0x0b}), Kind::kNull},
      {"identity ending after its length", eaptest::withTail(challenge, {0x0e, 0x01}), Kind::kNull},
      {"two rands", twoRands, Kind::kAka, 1, 0x2a, 23, 1,
       {{1, range(0x30, 16)}, {2, range(0x10, 16)}, {11, range(0x20, 16)}}},
      {"iv, notification, counter, client error, unknown",
       eaptest::withTail(hex("02 05 00 08 17 0c 00 00"),
                         eaptest::concat({hex("81 05 00 00"), range(0x40, 16), hex("0c 01 40 00 13 01 00 07 16 01 00 03"),
                                          hex("05 02 aa bb cc dd ee ff")})),
       Kind::kAka, 2, 5, 23, 12,
       {{129, eaptest::concat({hex("00 00"), range(0x40, 16)})},
        {12, hex("40 00")},
        {19, hex("00 07")},
        {22, hex("00 03")},
        {5, hex("aa bb cc dd ee ff")}}},
      {"sim start as sim", withOctet(simStart, 4, 0x12), Kind::kReqResp, 2, 1, 18},
      {"sim start as aka", simStart, Kind::kAka, 2, 1, 23, 10,
       {{7, hex("01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10")}, {16, hex("00 01")}}},
      {"res of 40 bits", hex("02 03 00 14 17 01 00 00 03 03 00 28 01 02 03 04 05 00 00 00"), Kind::kAka, 2, 3, 23, 1,
       {{3, hex("01 02 03 04 05")}}},
      {"res longer than its attribute", hex("02 03 00 10 17 01 00 00 03 02 00 28 01 02 03 04"), Kind::kNull},
      {"identity with its length field", hex("02 03 00 10 17 05 00 00 0e 02 00 01 41 00 00 00"), Kind::kAka, 2, 3, 23,
       5, {{14, hex("00 01 41 00 00 00")}}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<EAP::Payload> p = EAP::Payload::deserialize(c.input);
    ASSERT_EQ(kindOf(p), c.kind) << c.name;
    if (!p) continue;
    EXPECT_EQ(p->getBytes(), c.input) << c.name;
    EXPECT_EQ(p->fCode, c.code) << c.name;
    EXPECT_EQ(p->fIdentifier, c.identifier) << c.name;
    if (auto r = std::dynamic_pointer_cast<EAP::ReqRespPayload>(p)) {
      EXPECT_EQ(r->fType, c.type) << c.name;
      EXPECT_TRUE(r->fTypeData.empty()) << c.name;
    }
    if (auto a = std::dynamic_pointer_cast<EAP::AKA::Payload>(p)) {
      EXPECT_EQ(a->fSubType, c.subType) << c.name;
      EXPECT_EQ(a->fAttributes, c.attributes) << c.name;
    }
  }
}

TEST(EapCodec, BuiltPackets) {
  const std::string user = "user@example.org";
  EAP::ReqRespPayload identity(false, 1, 7, Bytes(user.begin(), user.end()));
  EXPECT_EQ(identity.getBytes(), hex("02 07 00 15 01 75 73 65 72 40 65 78 61 6d 70 6c 65 2e 6f 72 67"));

  auto aka = [](uint8_t subType, std::map<uint8_t, Bytes> attributes) {
    EAP::AKA::Payload p;
    p.fCode = 2;
    p.fIdentifier = 1;
    p.fType = 23;
    p.fSubType = subType;
    p.fAttributes = std::move(attributes);
    return p;
  };
  EXPECT_EQ(aka(10, {{7, eaptest::concat({hex("00 00"), hex("01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10")})},
                     {16, hex("00 01")}})
                .getBytes(),
            eaptest::simStart());

  // Attributes go out in ascending type, whatever order they were put in.
  EAP::AKA::Payload response = aka(1, {});
  response.fAttributes[11] = range(0x20, 16);
  response.fAttributes[3] = hex("01 02 03 04 05 06 07 08");
  EXPECT_EQ(response.getBytes(), eaptest::concat({hex("02 01 00 28 17 01 00 00 03 03 00 40 01 02 03 04 05 06 07 08"),
                                                  hex("0b 05 00 00"), range(0x20, 16)}));
  EXPECT_EQ(aka(1, {{3, hex("01 02 03 04 05")}}).getBytes(),
            hex("02 01 00 14 17 01 00 00 03 03 00 28 01 02 03 04 05 00 00 00"));
}

// Every refusal of serialize: the class and the text.
TEST(EapCodec, SerializeRefusals) {
  auto aka = [](uint8_t type, uint8_t subType, std::map<uint8_t, Bytes> attributes) {
    auto p = std::make_shared<EAP::AKA::Payload>();
    p->fCode = 2;
    p->fType = type;
    p->fSubType = subType;
    p->fAttributes = std::move(attributes);
    return p;
  };
  auto plain = [](uint8_t code) { return std::make_shared<EAP::Payload>(code, 0); };
  enum class Thrown { kAttribute, kOutOfRange, kInvalidArgument };
  struct Case {
    const char* name;
    std::function<void()> run;
    Thrown thrown;
    const char* text;
  } cases[] = {
      {"mac of 15 octets", [&] { aka(23, 1, {{11, range(0, 15)}})->getBytes(); }, Thrown::kAttribute,
       "Invalid Attribute Size for Type MAC"},
      {"subtype 0", [&] { aka(23, 0, {})->getBytes(); }, Thrown::kOutOfRange, "Invalid AKA SubType"},
      {"subtype 15", [&] { aka(23, 15, {})->getBytes(); }, Thrown::kOutOfRange, "Invalid AKA SubType"},
      {"attribute type 0", [&] { aka(23, 1, {{0, hex("00 00")}})->getBytes(); }, Thrown::kOutOfRange,
       "Invalid Attribute Type"},
      {"code 0", [&] { plain(0)->getBytes(); }, Thrown::kOutOfRange, "Invalid Code"},
      {"code 5", [&] { plain(5)->getBytes(); }, Thrown::kOutOfRange, "Invalid Code"},
      {"request of type 0", [&] { EAP::ReqRespPayload(true, 0, 0, {}).getBytes(); }, Thrown::kOutOfRange,
       "Invalid Type"},
      {"aka of type 1", [&] { aka(1, 1, {})->getBytes(); }, Thrown::kInvalidArgument, "Invalid Type"},
      {"payload below its size", [&] { plain(1)->serialize(3); }, Thrown::kInvalidArgument, "Invalid Minimum Size"},
      {"request below its size", [&] { EAP::ReqRespPayload(true, 1, 0, {}).serialize(4); }, Thrown::kInvalidArgument,
       "Invalid Size"},
      {"aka below its size", [&] { aka(23, 1, {})->serialize(7); }, Thrown::kInvalidArgument, "Invalid size"},
      // A parsed RAND as stored: 16 octets do not fill whole units.
      {"rand of 16 octets", [&] { aka(23, 1, {{1, range(0, 16)}})->getBytes(); }, Thrown::kAttribute,
       "Invalid Attribute Size for Type RAND"},
      {"padding of 256 units", [&] { aka(23, 1, {{6, Bytes(1022, 0)}})->getBytes(); }, Thrown::kAttribute,
       "Invalid Attribute Size for Type PADDING"},
      {"res of 256 units", [&] { aka(23, 1, {{3, Bytes(1021, 0)}})->getBytes(); }, Thrown::kAttribute,
       "Invalid Attribute Size for Type RES"},
      {"packet past 65,535 octets", [&] { EAP::ReqRespPayload(false, 1, 0, Bytes(65531, 'x')).getBytes(); },
       Thrown::kOutOfRange, "Invalid data length"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const EAP::AKA::AttributeOutOfRange& e) {
      EXPECT_EQ(c.thrown, Thrown::kAttribute) << c.name;
      EXPECT_STREQ(e.what(), c.text) << c.name;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.thrown, Thrown::kOutOfRange) << c.name;
      EXPECT_STREQ(e.what(), c.text) << c.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.thrown, Thrown::kInvalidArgument) << c.name;
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }
  // The largest RES and PADDING still fit, and a refused packet leaves nothing behind.
  EXPECT_EQ(aka(23, 1, {{3, Bytes(1016, 0)}})->getBytes().size(), 8u + 1020u);
  EXPECT_EQ(aka(23, 1, {{6, Bytes(1018, 0)}})->getBytes().size(), 8u + 1020u);
  auto refused = aka(23, 1, {{11, range(0, 15)}});
  EXPECT_THROW(refused->getBytes(), EAP::AKA::AttributeOutOfRange);
  EXPECT_TRUE(refused->fBytes.empty());
}

TEST(EapCodec, TextForm) {
  EAP::ReqRespPayload identity(false, 1, 7, {});
  EXPECT_EQ(identity.toString(), "Code: Response\nIdent: 7\nType: Identity\n");
  std::shared_ptr<EAP::Payload> challenge = EAP::Payload::deserialize(eaptest::challenge());
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->toString(),
            "Code: Request\nIdent: 42\nType: EAP-AKA\nSub-Type: Challenge\nAttributes: \nRAND Length: 16\n"
            "AUTN Length: 16\nMAC Length: 16\n");
  EXPECT_EQ(EAP::Payload(9, 1).toString(), "Code: ????\nIdent: 1\n");
  EXPECT_EQ(EAP::ReqRespPayload(true, 99, 1, {}).toString(), "Code: Request\nIdent: 1\nType: ????\n");
  for (uint8_t subType : {0, 3, 6, 7, 8, 9, 15, 200}) EXPECT_STREQ(EAP::AKA::subTypeName(subType), "????");
  EXPECT_STREQ(EAP::AKA::attributeName(127), "MAX NON-SKIPPABLE");
  EXPECT_STREQ(EAP::AKA::attributeName(255), "MAX");
  EXPECT_STREQ(EAP::AKA::attributeName(5), "????");
}

}  // namespace
