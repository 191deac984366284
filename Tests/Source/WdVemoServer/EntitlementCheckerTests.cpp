#include <gtest/gtest.h>

#include "Platform/Vemo/VemoJson.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"

namespace {

std::unique_ptr<WdVemoServerEntitlementChecker> checker(const char* json) {
  return WdVemoServerEntitlementChecker::createFromEntitlements(vemo::fromJson(json));
}

TEST(EntitlementChecker, GrantsByNameAndBooleanKeys) {
  struct Case {
    const char* entitlements;
    std::vector<int32_t> permitted;
    std::vector<int32_t> refused;
    const char* description;
  };
  const Case cases[] = {
      {R"({"com.vorlane.Wendmire.fine-grained":["spi"]})", {0, 1, 3, 5, 6, 7, 8, 9}, {2, 4, 10, 14, 24, -1},
       "supported=[spi]"},
      {R"({"com.vorlane.halvessa.SimAuthentiction.allow":true})", {0, 1, 4}, {3, 5}, "supported=[sim-authentication] (old-style)"},
      {R"({"com.vorlane.halvessa.Calls.allow":false,"com.vorlane.Wendmire.Messages-send":0})", {0, 1}, {6, 7},
       "supported=[] (old-style)"},
      {R"({"com.vorlane.Wendmire.fine-grained":"spi"})", {0, 1}, {3}, "supported=[] (old-style)"},
      {R"({"com.vorlane.Wendmire.fine-grained":["cellular-plan","bogus",5,"dm"],"com.vorlane.halvessa.Calls.allow":1})",
       {6, 22}, {24, 3}, "supported=[phone,dm,cellular-plan]"},
      {R"({"com.vorlane.Wendmire.fine-grained":["sms","sms"]})", {7}, {3}, "supported=[sms,sms]"},
      {R"([1,2])", {0, 1}, {3}, "supported=[] (old-style)"},
  };
  for (const auto& c : cases) {
    auto ch = checker(c.entitlements);
    for (int32_t id : c.permitted) EXPECT_TRUE(ch->isPermitted(permissionFromNumber(id))) << c.entitlements << " id " << id;
    for (int32_t id : c.refused) EXPECT_FALSE(ch->isPermitted(permissionFromNumber(id))) << c.entitlements << " id " << id;
    EXPECT_EQ(ch->description(), c.description) << c.entitlements;
  }
}

TEST(EntitlementChecker, EventsNeedTheirPermission) {
  auto everything = checker(R"({"com.vorlane.Wendmire.fine-grained":["spi","sim-authentication","data-usage",
      "public-subscriber-info","notify-all","identity","phone","sms","public-signal-strength","public-cell-id"]})");
  EXPECT_FALSE(everything->isEventPermitted(hvEventOfWireNumber(182)));
  EXPECT_FALSE(everything->isEventPermitted(hvEventOfWireNumber(-4)));
  EXPECT_TRUE(everything->isEventPermitted(kHvEventAll));
  auto none = checker("{}");
  EXPECT_FALSE(none->isEventPermitted(kHvEventAll));
  EXPECT_FALSE(none->isEventPermitted(kHvEventCallStatus));
  EXPECT_TRUE(none->isEventPermitted(kHvEventPublicCallStatus));
  EXPECT_TRUE(none->isEventPermitted(kHvEventNone));
  EXPECT_TRUE(none->isEventPermitted(kHvEventNewCarrier));
  auto signal = checker(R"({"com.vorlane.Halvessa.SignalStrength.allow":true})");
  EXPECT_TRUE(signal->isEventPermitted(kHvEventIndicatorSignalStrength));
  EXPECT_FALSE(signal->isEventPermitted(kHvEventRegistrationCellChanged));
}

TEST(Permissions, NamesAndIds) {
  EXPECT_STREQ(permissionName(kPermissionNever), "???");
  EXPECT_STREQ(permissionName(permissionFromNumber(25)), "???");
  EXPECT_STREQ(permissionName(kPermissionSpi), "spi");
  EXPECT_STREQ(permissionName(kPermissionCellularPlan), "cellular-plan");
  PermissionId id = permissionFromNumber(-1);
  EXPECT_TRUE(permissionIdForName("notify-all", &id));
  EXPECT_EQ(toWire(id), 18);
  EXPECT_FALSE(permissionIdForName("Phone", &id));
  EXPECT_FALSE(permissionIdForName("", &id));
  EXPECT_FALSE(permissionIdForName("spi ", &id));
}

TEST(HvEvent, NamesAlternatesAndSuppressedLogging) {
  EXPECT_STREQ(HvEventToString(-4), "?");
  EXPECT_STREQ(HvEventToString(182), "?");
  EXPECT_STREQ(HvEventToString(-3), "kHvEventDaemonReady");
  EXPECT_STREQ(HvEventToString(181), "kHvEventIMSConnectionChanged");
  EXPECT_STREQ(HvEventToString(124), "kHvEventReserved124");
  EXPECT_EQ(toWire(alternateEventFor(hvEventOfWireNumber(1))), 175);
  EXPECT_EQ(toWire(alternateEventFor(hvEventOfWireNumber(115))), 180);
  EXPECT_EQ(alternateEventFor(hvEventOfWireNumber(2)), kHvEventNone);
  EXPECT_EQ(alternateEventFor(hvEventOfWireNumber(175)), kHvEventNone);
  EXPECT_TRUE(eventLoggingSuppressed(hvEventOfWireNumber(164)));
  EXPECT_TRUE(eventLoggingSuppressed(hvEventOfWireNumber(165)));
  EXPECT_FALSE(eventLoggingSuppressed(hvEventOfWireNumber(163)));
}

}  // namespace
