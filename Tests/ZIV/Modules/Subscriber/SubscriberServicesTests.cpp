// The call-through layer: IMSI splitting, the client SIM-state codes, the buffer forms and the
// retry-count word, against a small fake interface.

#include "ZIV/Modules/Subscriber/SubscriberServices.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class FakeSubscriber final : public SubscriberInterface {
 public:
  std::string imsi;
  subscriber::Bytes gid1;
  subscriber::SimState state = subscriber::kSimStateUnknown;
  subscriber::SimState getSimState(int32_t) override { return state; }
  bool copyIdentity(int32_t kind, std::string& out) override {
    if (kind != subscriber::kIdentityImsi) return false;
    out = imsi;
    return true;
  }
  bool copyGidFile(int32_t which, subscriber::Bytes& out) override {
    out = which == 1 ? gid1 : subscriber::Bytes();
    return true;
  }
  void getPinPukRetryCounts(uint32_t& pin, uint32_t& puk) override {
    pin = 0xFFFFFFFE;
    puk = 7;
  }
};

TEST(SubscriberServices, SplitImsi) {
  struct Case {
    const char* imsi;
    const char* mcc;
    const char* mnc;
  };
  const Case cases[] = {
      {"31", "", ""},          {"3104", "310", ""},      {"23415", "234", "15"},
      {"31041", "310", ""},    {"310410123456789", "310", "410"}, {"234150123456789", "234", "15"},
  };
  for (const auto& c : cases) {
    auto [mcc, mnc] = subscriber::splitImsi(c.imsi);
    EXPECT_EQ(mcc, c.mcc) << c.imsi;
    EXPECT_EQ(mnc, c.mnc) << c.imsi;
  }
}

TEST(SubscriberServices, SimStateCodes) {
  const int64_t expected[] = {12, 0, 12, 2, 12, 1, 8, 10, 9, 14, 12};
  FakeSubscriber s;
  for (int32_t state = 0; state <= 10; ++state) {
    s.state = static_cast<subscriber::SimState>(state);
    EXPECT_EQ(subscriber::getSimStateCode(s), expected[state]) << state;
  }
}

TEST(SubscriberServices, BufferFormsWriteOnlyWhatFitsWithItsZero) {
  FakeSubscriber s;
  s.imsi = "310410123456789";
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(subscriber::copyImsiMnc(s, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "410");
  // A text as long as the buffer (here "310" into 3 bytes, as 32 characters into 32) leaves the
  // buffer as it was: the zero would not fit.
  char tight[3] = {'a', 'b', 'c'};
  EXPECT_FALSE(subscriber::copyImsiMcc(s, tight, sizeof tight));
  EXPECT_EQ(std::string(tight, 3), "abc");

  // The GID form takes the size: 32 bytes and their zero do not fit in 32.
  s.gid1 = subscriber::Bytes(32, 0xAB);
  uint8_t gid[32];
  std::memset(gid, 0x11, sizeof gid);
  size_t length = 99;
  EXPECT_FALSE(subscriber::copyGid1(s, gid, sizeof gid, &length));
  EXPECT_EQ(length, 99u);
  for (uint8_t b : gid) EXPECT_EQ(b, 0x11);
  uint8_t wider[33];
  EXPECT_TRUE(subscriber::copyGid1(s, wider, sizeof wider, &length));
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(wider[31], 0xAB);
  EXPECT_EQ(wider[32], 0);
  EXPECT_FALSE(subscriber::copyGid2(s, wider, sizeof wider, &length));  // an empty file
}

TEST(SubscriberServices, RetryCountsPinLowPukHigh) {
  FakeSubscriber s;
  EXPECT_EQ(subscriber::getPinPukRetryCounts(s), (uint64_t{7} << 32) | 0xFFFFFFFEu);
  EXPECT_EQ(subscriber::maxAuthChallengeLength(), 16u);
  EXPECT_EQ(getSubscriberInterface(), nullptr);
}

}  // namespace
