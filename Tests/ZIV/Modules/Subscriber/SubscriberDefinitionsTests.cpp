#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "Tests/Support/TempRoot.h"

using namespace subscriber;

namespace {

TEST(SimState, Predicates) {
  struct Case {
    SimState state;
    const char* name;
    bool present, missing, ready;
  } cases[] = {
      {kSimStateUnknown, "kSimStateUnknown", false, false, false},
      {kSimStateNoSim, "kSimStateNoSim", false, true, false},
      {kSimStateDetected, "kSimStateDetected", true, false, false},
      {kSimStateLocked, "kSimStateLocked", true, false, false},
      {kSimStateAutoUnlock, "kSimStateAutoUnlock", true, false, false},
      {kSimStateBlocked, "kSimStateBlocked", true, false, false},
      {kSimStateReady, "kSimStateReady", true, false, true},
      {kSimStatePermanentlyBlocked, "kSimStatePermanentlyBlocked", true, false, false},
      {kSimStateDead, "kSimStateDead", true, false, false},
      {kSimStateInsertedBlank, "kSimStateInsertedBlank", false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(asString(c.state), c.name);
    EXPECT_EQ(isSimPresent(c.state), c.present) << c.name;
    EXPECT_EQ(isSimMissing(c.state), c.missing) << c.name;
    EXPECT_EQ(isSimReady(c.state), c.ready) << c.name;
  }
  EXPECT_STREQ(asString(static_cast<SimState>(10)), "???");
  EXPECT_STREQ(asString(static_cast<SimState>(-1)), "???");
}

TEST(SimStateDeathTest, UnknownStateStopsTheDaemon) {
  // The child of a fast death test shares this root, so its system-log line lands here.
  GTEST_FLAG_SET(death_test_style, "fast");
  wdtest::TempRoot root;
  EXPECT_DEATH(isSimPresent(static_cast<SimState>(10)), "");
  EXPECT_DEATH(isSimMissing(static_cast<SimState>(-1)), "");
  EXPECT_DEATH(isSimReady(static_cast<SimState>(42)), "");
  std::ifstream log(root("/var/log/system.log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  size_t count = 0;
  for (size_t at = 0; (at = text.find("Assertion failure: ( 0 && \"unknown SimState value\" ), in file "
                                      "ZIV/Modules/Subscriber/SubscriberDefinitions, line: ",
                                      at)) != std::string::npos;
       ++at) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << text;
}

TEST(SubscriberNames, CardsAuthTypesAndIdInfo) {
  EXPECT_STREQ(asString(kSimCardGw), "kSimCardGw");
  EXPECT_STREQ(asString(kSimCard1x), "kSimCard1x");
  EXPECT_STREQ(asString(kSimCardNp), "kSimCardNp");
  EXPECT_STREQ(asString(static_cast<SimCard>(3)), "???");
  const char* auth[] = {"kEAP_SIM", "kEAP_AKA", "kIMS_AKA", "kIMS_GBA_BS", "kIMS_GBA_NAF"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(asString(static_cast<SimAuthType>(i)), auth[i]);
  EXPECT_STREQ(asString(static_cast<SimAuthType>(5)), "???");

  const char* info[] = {"Unknown", "Untrusted", "Available", "Change", "????"};
  for (int i = 0; i < 5; ++i) {
    std::ostringstream out;
    out << static_cast<SubscriberIDInfo>(i);
    EXPECT_EQ(out.str(), info[i]);
  }
}

TEST(UiccAuth, KeysAndTypes) {
  EXPECT_EQ(parseUiccAuthType(std::string("kHvSimSupportUICCAuthenticationTypeEAPAKA")), kEAP_AKA);
  EXPECT_EQ(parseUiccAuthType(std::string("kHvSimSupportUICCAuthenticationTypeEAPSIM")), kEAP_SIM);
  EXPECT_FALSE(parseUiccAuthType(std::string("kHvSimSupportUICCAuthenticationTypeKey")));
  EXPECT_FALSE(parseUiccAuthType(std::string("kHvSimSupportUICCAuthenticationTypeeapaka")));
  EXPECT_FALSE(parseUiccAuthType(std::nullopt));

  EXPECT_EQ(uiccAuthKeyName(kUiccAuthRand), "kHvSimSupportUICCAuthenticationRandKey");
  EXPECT_EQ(uiccAuthKeyName(kUiccAuthKsExtNaf), "kHvSimSupportUICCAuthenticationKsExtNafKey");
  EXPECT_EQ(uiccAuthKeyName(kUiccAuthAuts), "kHvSimSupportUICCAuthenticationAutsKey");
  for (int i = 0; i <= 9; ++i) {
    auto key = static_cast<UiccAuthKey>(i);
    auto name = uiccAuthKeyName(key);
    ASSERT_TRUE(name) << i;
    EXPECT_EQ(parseUiccAuthKey(name), key);
  }
  EXPECT_FALSE(uiccAuthKeyName(static_cast<UiccAuthKey>(10)));
  EXPECT_FALSE(uiccAuthKeyName(static_cast<UiccAuthKey>(-1)));
  EXPECT_FALSE(parseUiccAuthKey(std::string("kHvSimSupportUICCAuthenticationRandKey ")));
  EXPECT_FALSE(parseUiccAuthKey(std::nullopt));
}

TEST(ImsInfo, Text) {
  t_ims_info info{"impi@x", {"sip:a", "tel:+1"}, "ims.example", {}, false};
  EXPECT_EQ(asString(info), "t_ims_info(impi@x, sip:a, tel:+1, ims.example)");
  info.impu.clear();
  EXPECT_EQ(asString(info), "t_ims_info(impi@x, ims.example)");
  std::ostringstream out;
  out << t_ims_info{};
  EXPECT_EQ(out.str(), "t_ims_info(, )");
}

}  // namespace
