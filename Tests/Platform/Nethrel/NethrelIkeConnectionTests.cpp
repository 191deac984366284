// The IKE engine's connection for fixture IKE and first-child dictionaries, compared whole.
#include "Platform/Nethrel/NethrelIkeConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace {

using hvu::ts::TsSharedRef;
using nethrel::vici::Section;

// body is pasted in as it stands, so it has to be well-formed plist XML, with keys and values
// alternating and markup characters escaped.
TsSharedRef<TsDictionaryRef> dict(const std::string& body) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
  return TsSharedRef<TsDictionaryRef>::adopt(static_cast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr)));
}

// The two spellings the fixtures use; the daemon passes its own canonicaliser.
const char* canonical(std::string_view name) {
  if (name == "EAP-AKA" || name == "eap-aka") return "EAP-AKA";
  if (name == "EAP-MSCHAPv2") return "EAP-MSCHAPv2";
  // Null marks a name as unknown, which ikeConnectionFor turns into a refusal.
  return nullptr;
}

const std::string kChild =
    "<key>TrafficSelectorsLocal</key><array><dict><key>TSType</key><string>IPv4</string><key>TSStartAddress</key>"
    "<string>0.0.0.0</string><key>TSEndAddress</key><string>255.255.255.255</string><key>TSProtocol</key>"
    "<integer>0</integer></dict><dict><key>TSType</key><string>IPv6</string><key>TSStartAddress</key><string>::</string>"
    "<key>TSEndAddress</key><string>ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff</string></dict></array>"
    "<key>TrafficSelectorsRemote</key><array><dict><key>TSType</key><string>IPv4</string><key>TSStartAddress</key>"
    "<string>10.8.0.1</string><key>TSProtocol</key><integer>17</integer><key>TSStartPort</key><integer>5060</integer>"
    "<key>TSEndPort</key><integer>5062</integer></dict></array>";

TEST(IkeConnection, TheDefaultEapAkaConnection) {
  auto ike = dict(
      "<key>RemoteAddress</key><string>192.0.2.1</string>"
      "<key>LocalIdentifier</key><string>0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org</string>"
      "<key>RemoteIdentifier</key><string>ims</string><key>MOBIKESupported</key><true/>"
      "<key>InitialContact</key><true/><key>DisableSwitchToNATTPort</key><true/>"
      "<key>ConfigurationAttributeRequest</key><array><dict><key>Name</key><string>AssignedIPv4Address</string></dict>"
      "<dict><key>Name</key><string>AssignedIPv4DNS</string></dict>"
      "<dict><key>Name</key><string>AssignedIPv6Address</string></dict></array>");
  Section conn;
  std::string why;
  // The 3 becomes the section name tech3, and the 0 leaves out the dscp entry that the next test
  // gets for 800.
  ASSERT_TRUE(nethrel::ikeConnectionFor(ike.get(), dict(kChild).get(), {3, 0}, canonical, &conn, &why)) << why;
  Section expected;
  Section& c = expected.addSection("tech3");
  c.add("version", "2").addList("remote_addrs", {"192.0.2.1"}).add("encap", "yes").add("mobike", "yes");
  // InitialContact true gives unique no; the next test has it false and gets never.
  c.add("unique", "no").add("dpd_delay", "0").addList("vips", {"0.0.0.0", "::"});
  // The local identifier serves as both the IKE identity and the EAP identity.
  c.addSection("local")
      .add("auth", "eap-aka")
      .add("id", "0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org")
      .add("eap_id", "0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org");
  c.addSection("remote").add("auth", "pubkey").add("id", "ims");
  c.addSection("children")
      .addSection("first")
      .addList("local_ts", {"0.0.0.0-255.255.255.255", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"})
      .addList("remote_ts", {"10.8.0.1[17/5060-5062]"});
  EXPECT_TRUE(conn == expected);
  // Compared as the bytes sent, too.
  std::vector<uint8_t> got, want;
  ASSERT_TRUE(nethrel::vici::encodePacket({nethrel::vici::kCmdRequest, "load-conn", conn}, got));
  ASSERT_TRUE(nethrel::vici::encodePacket({nethrel::vici::kCmdRequest, "load-conn", expected}, want));
  EXPECT_EQ(got, want);
}

// Here the addresses to keep are given and go into vips as they are, with the netmask left out.
// MOBIKESupported is absent and gives mobike no, and without a RemoteIdentifier there is no id
// under remote.
TEST(IkeConnection, AnMschapv2HandoverWithTheVoiceClassAndProposals) {
  auto ike = dict(
      "<key>RemoteAddress</key><string>epdg.example</string><key>AuthenticationMethod</key><string>EAP-MSCHAPv2</string>"
      "<key>LocalIdentifier</key><string>lab-user</string><key>InitialContact</key><false/>"
      "<key>Proposals</key><array><string>aes256-sha256-modp2048</string></array>"
      "<key>ESPProposals</key><string>aes128gcm16</string>"
      "<key>ConfigurationAttributeRequest</key><array><dict><key>Name</key><string>AssignedIPv4Address</string>"
      "<key>Address</key><string>10.0.0.5</string></dict><dict><key>Name</key><string>AssignedIPv6Address</string>"
      "<key>Address</key><string>2001:db8::5</string><key>Netmask</key><string>ffff:ffff:ffff:ffff::</string></dict>"
      "</array>");
  Section conn;
  // No why is passed, so the reason has to stay optional for callers.
  ASSERT_TRUE(nethrel::ikeConnectionFor(ike.get(), dict(kChild).get(), {0, 800}, canonical, &conn));
  Section expected;
  Section& c = expected.addSection("tech0");
  c.add("version", "2").addList("remote_addrs", {"epdg.example"}).add("encap", "yes").add("mobike", "no");
  c.add("unique", "never").add("dpd_delay", "0").addList("vips", {"10.0.0.5", "2001:db8::5"});
  // The IKE proposals come as an array and the ESP ones as a plain string, yet both end up as
  // lists, the first on the connection and the second on the child. The 800 passed above selects
  // 101110, binary for 46, the code point of expedited forwarding.
  c.addList("proposals", {"aes256-sha256-modp2048"}).add("dscp", "101110");
  c.addSection("local").add("auth", "eap-mschapv2").add("id", "lab-user").add("eap_id", "lab-user");
  c.addSection("remote").add("auth", "pubkey");
  c.addSection("children")
      .addSection("first")
      .addList("local_ts", {"0.0.0.0-255.255.255.255", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"})
      .addList("remote_ts", {"10.8.0.1[17/5060-5062]"})
      .addList("esp_proposals", {"aes128gcm16"});
  EXPECT_TRUE(conn == expected);
}

// The exact reason is compared, so a refusal for some other cause doesn't pass. The selector row
// names no method, so the default applies and the check gets as far as the type FQDN.
TEST(IkeConnection, WhatTheEngineCannotTakeIsRefused) {
  struct Case {
    const char* name;
    std::string ike;
    std::string child;
    const char* why;
  };
  const Case cases[] = {
      {"no ePDG", "<key>LocalIdentifier</key><string>x</string>", kChild, "no RemoteAddress"},
      {"an unknown method", "<key>RemoteAddress</key><string>a</string><key>AuthenticationMethod</key><string>EAP-FOO</string>",
       kChild, "unknown EAP method EAP-FOO"},
      {"a selector of another type", "<key>RemoteAddress</key><string>a</string>",
       "<key>TrafficSelectorsLocal</key><array><dict><key>TSType</key><string>FQDN</string></dict></array>",
       "a traffic selector of type FQDN"},
  };
  for (const Case& c : cases) {
    Section conn;
    std::string why;
    EXPECT_FALSE(nethrel::ikeConnectionFor(dict(c.ike).get(), dict(c.child).get(), {}, canonical, &conn, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

}  // namespace
