/*
 * Exercises an address held as 16 bytes, a family and a prefix length, from parsing through
 * masking to network comparison. IPv4 occupies the first four bytes with zeros behind them, and a
 * prefix length of 255 means that none is set. Text that does not parse becomes zero IPv4 without
 * raising an error, so a mistyped literal shows up as 0.0.0.0. Tables stream the text of the row
 * into the failure message.
 */
#include "ZIV/Source/Common/IPAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>

namespace {

// Checks the bytes from the given index up to 16. With a start of 16 the loop does not run and the
// answer is true, which lets IPv6 rows share the padding check of IPv4.
bool allZeroFrom(const IPAddress& a, size_t from) {
  for (size_t i = from; i < 16; ++i) {
    if (a.bytes()[i] != 0) return false;
  }
  return true;
}

TEST(IPAddress, DefaultIsZeroIPv4WithoutPrefix) {
  IPAddress a;
  EXPECT_TRUE(a.isIPv4());
  EXPECT_TRUE(a.isZero());
  EXPECT_EQ(a.getPrefixLength(), 255);
  EXPECT_EQ(a.toString(), "0.0.0.0");
}

TEST(IPAddress, Parse) {
  IPAddress v6("fe80::1");
  EXPECT_TRUE(v6.isIPv6());
  EXPECT_EQ(v6.toString(), "fe80::1");
  EXPECT_EQ(v6.getPrefixLength(), 255);

  IPAddress v4(std::string("10.0.0.1"));
  EXPECT_TRUE(v4.isIPv4());
  EXPECT_EQ(v4.bytes()[0], 10);
  EXPECT_EQ(v4.bytes()[3], 1);
  EXPECT_TRUE(allZeroFrom(v4, 4));
  EXPECT_EQ(v4.getPrefixLength(), 255);
}

// The whole text has to be an address: a "/24" suffix or a leading blank rejects it, and so does
// the three-part "1.2.3", which inet_aton would accept.
TEST(IPAddress, TextThatIsNoAddressGivesZeroIPv4) {
  for (const char* text : {"", "not an address", "1.2.3", "256.1.1.1", "fe80::1::2", ":", "10.0.0.1/24",
                           " 10.0.0.1"}) {
    IPAddress a(text);
    EXPECT_TRUE(a.isIPv4()) << text;
    EXPECT_TRUE(a.isZero()) << text;
    EXPECT_EQ(a.getPrefixLength(), 255) << text;
  }
  IPAddress null(static_cast<const char*>(nullptr));
  EXPECT_TRUE(null.isIPv4() && null.isZero());
}

TEST(IPAddress, CanonicalTextRoundTrips) {
  for (const char* text : {"::", "::1", "fe80::1", "2001:db8::1", "2001:db8:abcd:1234:5678:9abc:def0:1",
                           "0.0.0.0", "255.255.255.255", "192.168.1.77"}) {
    EXPECT_EQ(IPAddress(text).toString(), text);
    EXPECT_EQ(IPAddress(IPAddress(text).toString()), IPAddress(text));
  }
  // Non-canonical IPv6 text prints in canonical form.
  EXPECT_EQ(IPAddress("2001:DB8::0:1").toString(), "2001:db8::1");
  EXPECT_EQ(IPAddress("fe80:0:0:0:0:0:0:1").toString(), "fe80::1");
  std::ostringstream out;
  out << IPAddress("10.1.2.3");
  EXPECT_EQ(out.str(), "10.1.2.3");
}

TEST(IPAddress, EqualityIgnoresPrefixButNotFamily) {
  IPAddress a("10.1.2.3");
  IPAddress b("10.1.2.3");
  b.setPrefixLength(24);
  EXPECT_EQ(a, b);
  EXPECT_NE(IPAddress("10.1.2.3"), IPAddress("10.1.2.4"));
  // Zero IPv4 and zero IPv6 share their bytes but not their family.
  EXPECT_NE(IPAddress("0.0.0.0"), IPAddress("::"));
}

// The cap follows the family, so the same 200 becomes 128 for IPv6 and 32 for IPv4.
TEST(IPAddress, PrefixIsCappedPerFamily) {
  IPAddress v6("fe80::1");
  v6.setPrefixLength(200);
  EXPECT_EQ(v6.getPrefixLength(), 128);
  IPAddress v4("10.0.0.1");
  v4.setPrefixLength(200);
  EXPECT_EQ(v4.getPrefixLength(), 32);
  v4.setPrefixLength(8);
  EXPECT_EQ(v4.toString(), "10.0.0.1") << "the plain setter does not mask";
}

TEST(IPAddress, MaskingToPrefix) {
  // Expected networks computed independently (Python ipaddress, strict=False).
  struct Case {
    const char* address;
    uint8_t prefix;
    const char* network;
  } cases[] = {
      {"192.168.1.77", 20, "192.168.0.0"},
      {"192.168.1.77", 24, "192.168.1.0"},
      {"10.255.255.255", 9, "10.128.0.0"},
      {"10.1.2.3", 0, "0.0.0.0"},
      {"10.1.2.3", 32, "10.1.2.3"},
      {"10.1.2.3", 40, "10.1.2.3"},
      {"2001:db8:abcd:1234:5678::1", 52, "2001:db8:abcd:1000::"},
      {"2001:db8:abcd:1234:5678::1", 64, "2001:db8:abcd:1234::"},
      {"fe80::1:2:3:4", 127, "fe80::1:2:3:4"},
      {"fe80::1:2:3:5", 127, "fe80::1:2:3:4"},
  };
  for (const Case& c : cases) {
    IPAddress a(c.address);
    a.setPrefixLength(c.prefix, true);
    EXPECT_EQ(a.toString(), c.network) << c.address << "/" << int(c.prefix);
    EXPECT_TRUE(allZeroFrom(a, a.isIPv4() ? 4 : 16));
  }
}

TEST(IPAddress, PrefixLengthOfMask) {
  struct Case {
    const char* mask;
    int length;
  } cases[] = {
      {"255.255.240.0", 20}, {"255.0.255.0", 8},    {"255.255.255.255", 32}, {"0.0.0.0", 0},
      {"255.255.255.254", 31}, {"128.0.0.0", 1},    {"ffff:ffff:ffff:ffff::", 64},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128}, {"ffff:fe00::", 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPAddress(c.mask).prefixLengthOfMask(), c.length) << c.mask;
  }
}

TEST(IPAddress, IPv4WordAndIPv6Bytes) {
  IPAddress v4("1.2.3.4");
  EXPECT_EQ(v4.toIPv4Word(), inet_addr("1.2.3.4"));
  EXPECT_EQ(IPAddress("fe80::1").toIPv4Word(), 0xFFFFFFFFu);

  IPAddress a("10.0.0.1");
  // Sets a prefix first, so that the 255 expected below proves that setIPv6Bytes drops it.
  a.setPrefixLength(8);
  const uint8_t bytes[20] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 9, 9, 9, 9};
  a.setIPv6Bytes(bytes, sizeof bytes);  // more than 16: only 16 are taken
  EXPECT_TRUE(a.isIPv6());
  EXPECT_EQ(a.getPrefixLength(), 255);
  EXPECT_EQ(a.toString(), "2001:db8::7");
  // The 7 stored in the last byte by the previous call has to be gone as well.
  a.setIPv6Bytes(bytes, 4);  // fewer: the rest is zero
  EXPECT_EQ(a.toString(), "2001:db8::");
}

TEST(IPAddress, InterfaceId) {
  IPAddress prefix("2001:db8:1:2::");
  IPAddress local("fe80::a:b:c:d");
  // Replaces the lower 8 bytes and keeps the upper 8. Both sides must be IPv6; otherwise the call
  // returns false and leaves the target as it was.
  EXPECT_TRUE(prefix.copyInterfaceId(local));
  EXPECT_EQ(prefix.toString(), "2001:db8:1:2:a:b:c:d");

  IPAddress v4("10.0.0.1");
  EXPECT_FALSE(v4.copyInterfaceId(local));
  EXPECT_EQ(v4.toString(), "10.0.0.1");
  EXPECT_FALSE(local.copyInterfaceId(v4));
  EXPECT_EQ(local.toString(), "fe80::a:b:c:d");
}

TEST(IPAddress, SameNetwork) {
  // Sets the prefix without masking, so the host bits stay in place and sameNetwork itself has to
  // ignore them.
  auto withPrefix = [](const char* text, uint8_t n) {
    IPAddress a(text);
    a.setPrefixLength(n);
    return a;
  };
  // Under /20 the third bytes 1 and 15 both mask to 0, while 16 stays 16 and is another network.
  EXPECT_TRUE(withPrefix("192.168.1.77", 20).sameNetwork(withPrefix("192.168.15.1", 20)));
  EXPECT_FALSE(withPrefix("192.168.1.77", 20).sameNetwork(withPrefix("192.168.16.1", 20)));
  EXPECT_TRUE(withPrefix("10.1.2.3", 16).sameNetwork(withPrefix("10.1.200.3", 16)));
  EXPECT_FALSE(withPrefix("10.1.2.3", 16).sameNetwork(withPrefix("10.2.2.3", 16)));
  EXPECT_FALSE(withPrefix("10.1.2.3", 16).sameNetwork(withPrefix("10.1.2.3", 24)))
      << "different prefix lengths";
  EXPECT_FALSE(withPrefix("::", 0).sameNetwork(withPrefix("0.0.0.0", 0))) << "different families";
  EXPECT_TRUE(withPrefix("2001:db8:1::1", 48).sameNetwork(withPrefix("2001:db8:1:ffff::9", 48)));
  // A prefix of 0 compares no address bits, so two IPv4 addresses always match here.
  EXPECT_TRUE(withPrefix("10.0.0.1", 0).sameNetwork(withPrefix("99.0.0.1", 0)));
  // Without a prefix only the same address counts.
  EXPECT_TRUE(IPAddress("10.0.0.1").sameNetwork(IPAddress("10.0.0.1")));
  EXPECT_FALSE(IPAddress("10.0.0.1").sameNetwork(IPAddress("10.0.0.2")));
}

}  // namespace
