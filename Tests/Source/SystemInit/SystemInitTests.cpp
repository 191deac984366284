// System init under a temporary platform root, with a fake radio module installed before the
// first getRadioModule.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/SystemInit.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::ts::TsSharedRef;

class SystemInit : public ::testing::Test {
 protected:
  void SetUp() override { fRadio.reset(); }
  void TearDown() override {
    ::unsetenv("WD_STANDIN_FAIL");
    setBatteryOverride(nullptr);
  }

  static void setBatteryOverride(TsTypeRef value) {
    TsPreferencesSetValue(TSSTR("BatteryOverride"), value, TSSTR(kWendmirePreferencesDomain),
                          kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  }
  void writeVersionFile(const std::string& plist) {
    std::filesystem::create_directories(fRoot("/System/Library/Basewell"));
    wdtest::writeFile(fRoot("/System/Library/Basewell/SystemVersion.plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + plist + "</plist>\n");
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
};

TEST_F(SystemInit, MakesTheFoldersAndHandsOnPathsOptionsAndTheMask) {
  fRadio.mask = 0x1040200;
  ASSERT_TRUE(systemInit("/dev/modem0", "l1 args", true));
  const std::string home = _GetWirelessUserDirectory();
  struct Folder {
    const char* path;
    mode_t mode;
  } folders[] = {{"/Library", 0755}, {"/Library/Preferences", 0755}, {"/Library/Logs", 0775},
                 {"/Library/Logs/Baseband", 0775}};
  for (const Folder& f : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(fRoot(home + f.path).c_str(), &st), 0) << f.path;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
  }
  EXPECT_EQ(getStoredModemPath(), "/dev/modem0");
  EXPECT_EQ(getStoredDebugUartPath(), "/dev/uart.debug");
  EXPECT_TRUE(isRadioModuleLoaded());
  EXPECT_EQ(getModelMask(), 0x1040200u);
  EXPECT_TRUE(modelMaskContains(0x200));
  EXPECT_FALSE(modelMaskContains(0x204));
  // Then the notification dispatch's start makes the tethering assertion, which releases the
  // tethering connection's assertion.
  EXPECT_EQ(fRadio.record.calls(),
            (std::vector<std::string>{"start", "setLowLevelTrace l1 args", "setDisableModemResetDetect 1",
                                      "assertionUpdate 16 false", "reactivateAsserted TetheringAssertion::create"}));
}

// After the radio module's start, the data network monitor is made once and starts observing.
TEST_F(SystemInit, MakesTheWifiDataMonitorAfterTheRadioModule) {
  ASSERT_TRUE(systemInit(nullptr, nullptr, false));
  EXPECT_EQ(fRadio.record.count("start"), 1u);
  EXPECT_TRUE(fLog->waitForLine("DATA.wifi", "NetPathObserver created"));
  ASSERT_TRUE(systemInit(nullptr, nullptr, false));
  const auto lines = fLog->linesOf("DATA.wifi");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const wdtest::LogLine& l) { return l.text == "NetPathObserver created"; }),
            1);
}

TEST_F(SystemInit, TheBuildVersionComesFromTheSystemVersionFile) {
  struct Case {
    const char* what;
    const char* plist;  // null: no file
    const char* version;
  } cases[] = {
      {"no file", nullptr, ""},
      {"not a dictionary", "<array><string>21A100</string></array>", ""},
      {"not a string", "<dict><key>ProductBuildVersion</key><integer>7</integer></dict>", ""},
      {"a string", "<dict><key>ProductBuildVersion</key><string>21A100</string></dict>", "21A100"},
      {"too long for its buffer",
       "<dict><key>ProductBuildVersion</key><string>0123456789012345678901234567890123</string></dict>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(fRoot("/System/Library/Basewell/SystemVersion.plist"));
    if (c.plist) writeVersionFile(c.plist);
    systemInit(nullptr, nullptr, false);
    EXPECT_EQ(getStoredBuildVersion(), c.version);
  }
}

TEST_F(SystemInit, AFailingDispatchStartFailsSystemInitAfterTheRadioStarted) {
  ::setenv("WD_STANDIN_FAIL", "systemInit", 1);
  EXPECT_FALSE(systemInit(nullptr, nullptr, false));
  EXPECT_TRUE(isRadioModuleLoaded());
  EXPECT_EQ(fRadio.record.count("start"), 1u);
}

// The battery identifier, with the battery bit: the preference first, then the device tree.
TEST_F(SystemInit, BatteryIdComesFromTheOverrideOrTheDeviceTree) {
  fRadio.mask = 0x4;
  using namespace hvu::ts;
  auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString("Kx"));
  auto empty = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(""));
  const uint8_t bytes[] = {'Q', 'R'};
  auto data = TsSharedRef<TsDataRef>::adopt(TsDataCreate(bytes, sizeof bytes));
  auto number = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(7));

  const std::string tree = fRoot("/proc/device-tree");
  const std::string firmware = fRoot("/sys/firmware/devicetree/base");
  auto clearTree = [&] {
    std::filesystem::remove_all(fRoot("/proc"));
    std::filesystem::remove_all(fRoot("/sys"));
    std::filesystem::remove_all(fRoot("/elsewhere"));
  };
  auto treeAsFolder = [&] {
    std::filesystem::create_directories(tree + "/a-node");
    std::filesystem::create_directories(tree + "/b-node/charger");
    wdtest::writeFile(tree + "/b-node/charger/battery-id", std::string("B\0", 2));
    std::filesystem::create_directories(tree + "/c-node");
    wdtest::writeFile(tree + "/c-node/battery-id", "C");
  };
  auto treeAsLink = [&] {
    std::filesystem::create_directories(firmware + "/battery");
    wdtest::writeFile(firmware + "/battery/battery-id", "L");
    std::filesystem::create_directories(fRoot("/proc"));
    std::filesystem::create_symlink("/sys/firmware/devicetree/base", tree);  // as on real kernels
  };
  auto linkInsideTree = [&] {
    std::filesystem::create_directories(tree);
    std::filesystem::create_directories(fRoot("/elsewhere"));
    wdtest::writeFile(fRoot("/elsewhere/battery-id"), "X");
    std::filesystem::create_directory_symlink(fRoot("/elsewhere"), tree + "/a-link");
  };
  struct Case {
    const char* what;
    TsTypeRef override;
    std::function<void()> makeTree;
    char id;
  } cases[] = {
      {"a string override", text.get(), treeAsFolder, 'K'},
      {"a data override", data.get(), treeAsFolder, 'Q'},
      {"an empty string override", empty.get(), treeAsFolder, 0},
      {"a number override", number.get(), treeAsFolder, 0},
      {"the tree as a folder", nullptr, treeAsFolder, 'B'},
      {"the tree as a link", nullptr, treeAsLink, 'L'},
      {"a link inside the tree", nullptr, linkInsideTree, 0},
      {"neither", nullptr, [] {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearTree();
    c.makeTree();
    setBatteryOverride(c.override);
    fRadio.battery.setBatteryId('?');
    systemInit(nullptr, nullptr, false);
    EXPECT_EQ(fRadio.battery.getBatteryId(), c.id);
  }
}

TEST_F(SystemInit, WithoutTheBatteryBitOrModelNoBatteryIdIsSet) {
  setBatteryOverride(TSSTR("K"));
  struct Case {
    uint32_t mask;
    bool model;
  } cases[] = {{0x200, true}, {0x4, false}};
  for (const Case& c : cases) {
    fRadio.mask = c.mask;
    fRadio.withBatteryModel = c.model;
    fRadio.battery.setBatteryId('?');
    systemInit(nullptr, nullptr, false);
    EXPECT_EQ(fRadio.battery.getBatteryId(), '?') << c.mask;
  }
}

}  // namespace
