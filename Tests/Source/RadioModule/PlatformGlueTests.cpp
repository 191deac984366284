#include "Source/PlatformGlue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Tessaline/TsData.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/FileLogWriter.h"

namespace {

TEST(PlatformGlue, DeviceTreeOptionsAreReadUnderThePlatformRoot) {
  wdtest::TempRoot root;
  EXPECT_EQ(getBootArgs(), "");
  EXPECT_EQ(copyDeviceTreeOption("boot-args"), nullptr);
  std::filesystem::create_directories(root("/proc/device-tree/options"));
  std::ofstream(root("/proc/device-tree/options/boot-args"), std::ios::binary) << std::string("debug=0x14e\0", 12);
  EXPECT_EQ(getBootArgs(), "debug=0x14e");
  TsTypeRef value = copyDeviceTreeOption("boot-args");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(TsDataGetLength(static_cast<TsDataRef>(value)), 12u);
  TsRelease(value);
  for (const char* name : {"", ".", "..", "../options/boot-args"}) EXPECT_EQ(copyDeviceTreeOption(name), nullptr) << name;
}

TEST(PlatformGlue, TimeRecordsAreReadAsUtcIgnoringOffsetAndDaylight) {
  LocalTimeRecord r{0, 0, 0, 1, 1, 2001, 0, 0};
  EXPECT_EQ(timeRecordToUtcSeconds(r), 978307200);
  r = {13, 45, 30, 29, 2, 2024, -300, 1};
  EXPECT_EQ(timeRecordToUtcSeconds(r), 1709214330);
  LocalTimeRecord now{};
  getLocalTimeRecord(&now);
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_TRUE(now.daylightSaving == 0 || now.daylightSaving == 1);
}

TEST(PlatformGlue, UptimeFollowsTheBootClock) {
  double procUptime = 0;
  std::ifstream("/proc/uptime") >> procUptime;
  uint64_t up = getUptimeSeconds();
  EXPECT_GE(up + 1, static_cast<uint64_t>(procUptime));
  EXPECT_GE(getUptimeSeconds(), up);
  BootTime boot = getBootTime();
  EXPECT_GT(boot.seconds, 0);
  EXPECT_NEAR(static_cast<double>(boot.seconds) + static_cast<double>(up), static_cast<double>(getCurrentTimeSeconds()),
              2.0);
  EXPECT_LE(getCurrentTimeMilliseconds() / 1000 - getCurrentTimeSeconds(), 1u);
}

TEST(PlatformGlue, TextHelpers) {
  char buf[6];
  EXPECT_EQ(copyCString(buf, "wearable", sizeof buf), 8u);
  EXPECT_STREQ(buf, "weara");
  EXPECT_EQ(formatString(buf, sizeof buf, "%d-%s", 42, "abcdef"), 9);
  EXPECT_STREQ(buf, "42-ab");
  EXPECT_STREQ(boolToString(true), "true");
  EXPECT_STREQ(boolToString(false), "false");
  EXPECT_EQ(timeDifference(5, 7), -2);
  EXPECT_FALSE(isTTYEnabled());
  std::optional<std::string> imsi, mcc, mnc, gid1, gid2, simGid1, simGid2;
  EXPECT_EQ(platformQueryStub(imsi, mcc, mnc, gid1, gid2, simGid1, simGid2), 0);
  EXPECT_FALSE(imsi || mcc || mnc || gid1 || gid2 || simGid1 || simGid2) << "fills none on this build";
  EXPECT_TRUE(isEntitlementContextInMask(0x8000));
  EXPECT_TRUE(isEntitlementContextInMask(0x18001));
  EXPECT_FALSE(isEntitlementContextInMask(0x7FFF));
}

TEST(PlatformGlue, SystemInitKeepsItsStrings) {
  setModemPathAndBuildVersion("/dev/modem", "/var/wireless/Library/Logs/Baseband", "21S100");
  setDebugUartPath("/dev/uart.debug");
  EXPECT_EQ(getStoredModemPath(), "/dev/modem");
  EXPECT_EQ(getStoredBuildVersion(), "21S100");
  EXPECT_EQ(getStoredDebugUartPath(), "/dev/uart.debug");
  EXPECT_EQ(FileLogWriter::getInstance()->getFolder(), "/var/wireless/Library/Logs/Baseband/");
  setModemPathAndBuildVersion(nullptr, nullptr, "21S101");  // no modem path given: the old one stays
  EXPECT_EQ(getStoredModemPath(), "/dev/modem");
  EXPECT_EQ(getStoredBuildVersion(), "21S101");
  EXPECT_EQ(getStoredDebugUartPath(), "");
}

}  // namespace
