// The Wi-Fi manager over a temporary platform root: the devices it lists, attachments on the
// client's run loop (from real links in a private namespace, and from the test hook), and the
// Wake-on-Wi-Fi switch of devices without a wiphy.
#include "Platform/Skeinwave/Skeinwave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::ElementsAre;

struct Attachments {
  std::vector<std::string> names;  // "(null)" for a null device
  static void record(SkeinwaveManagerClientRef, SkeinwaveDeviceRef device, void* context) {
    auto* self = static_cast<Attachments*>(context);
    self->names.push_back(device ? SkeinwaveDeviceGetInterfaceName(device) : "(null)");
  }
};

class SkeinwaveTest : public ::testing::Test {
 protected:
  void SetUp() override { skeinwave::testing::clearSwitches(); }
  void TearDown() override {
    if (fClient) {
      SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fClient, nullptr, nullptr);
      SkeinwaveManagerClientUnscheduleFromRunLoop(fClient, ts::RunLoop::current());
      SkeinwaveManagerClientRelease(fClient);
    }
  }
  void addInterface(const std::string& name, bool wireless) {
    std::filesystem::create_directories(fRoot("/sys/class/net/" + name + (wireless ? "/wireless" : "")));
  }
  void makeScheduledClient() {
    fClient = SkeinwaveManagerClientCreate();
    ASSERT_NE(fClient, nullptr);
    SkeinwaveManagerClientScheduleWithRunLoop(fClient, ts::RunLoop::current());
    SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fClient, &Attachments::record, &fAttached);
  }
  // Runs this thread's loop until `count` attachments were called back (false after 10 s).
  bool runUntilAttached(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fAttached.names.size() < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ts::RunLoop::current()->runInMode(std::chrono::milliseconds(100), true);
    }
    return true;
  }
  // Runs this thread's loop until the source of a last hook announcement has run: a marker
  // device announced after it arrives last.
  void runUntilSettled(const std::string& marker) {
    addInterface(marker, true);
    const size_t before = fAttached.names.size();
    skeinwave::testing::announceLink(marker);
    ASSERT_TRUE(runUntilAttached(before + 1));
    ASSERT_EQ(fAttached.names.back(), marker);
    fAttached.names.pop_back();
  }

  wdtest::TempRoot fRoot;
  SkeinwaveManagerClientRef fClient = nullptr;
  Attachments fAttached;
};

TEST_F(SkeinwaveTest, TheDevicesAreTheInterfacesWithAWirelessFolder) {
  EXPECT_EQ(SkeinwaveManagerClientCreate(), nullptr);  // no /sys/class/net under the root
  addInterface("wl0", true);
  addInterface("eth0", false);
  addInterface("wl1", true);
  fClient = SkeinwaveManagerClientCreate();
  ASSERT_NE(fClient, nullptr);
  auto devices = SkeinwaveManagerClientCopyDevices(fClient);
  ASSERT_TRUE(devices.has_value());
  std::vector<std::string> names;
  for (const auto& d : *devices) names.push_back(SkeinwaveDeviceGetInterfaceName(d));
  EXPECT_THAT(names, ElementsAre("wl0", "wl1"));
  EXPECT_EQ(SkeinwaveDeviceGetInterfaceName(nullptr), "");
  std::filesystem::remove_all(fRoot("/sys/class/net"));
  EXPECT_FALSE(SkeinwaveManagerClientCopyDevices(fClient).has_value());
}

TEST_F(SkeinwaveTest, WithoutAWiphyTheSwitchAnswersFalseAndSendsNothing) {
  addInterface("wl0", true);
  fClient = SkeinwaveManagerClientCreate();
  ASSERT_NE(fClient, nullptr);
  EXPECT_FALSE(SkeinwaveManagerClientSetWoWState(fClient, true));
  EXPECT_FALSE(SkeinwaveManagerClientSetWoWState(fClient, false));
  auto switches = skeinwave::testing::switches();
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_TRUE(switches[0].enabled);
  EXPECT_FALSE(switches[1].enabled);
  for (const auto& s : switches) {
    EXPECT_FALSE(s.answered);
    EXPECT_TRUE(s.sentTo.empty());
  }
  // No wiphy either: no sleep support is published.
  TsStringRef key = TsStringCreateWithCString("State:/Network/Interface/wl0/ActiveDuringSleepSupported");
  EXPECT_EQ(QcxDynamicStoreCopyValue(nullptr, key), nullptr);
  TsRelease(key);
}

TEST_F(SkeinwaveTest, AWiphyIndexThatIsNoNumberIsNoWiphy) {
  addInterface("wl0", true);
  std::filesystem::create_directories(fRoot("/sys/class/net/wl0/phy80211"));
  wdtest::writeFile(fRoot("/sys/class/net/wl0/phy80211/index"), "phy\n");
  EXPECT_FALSE(skeinwave::wiphyIndexOf("wl0").has_value());
  wdtest::writeFile(fRoot("/sys/class/net/wl0/phy80211/index"), "3\n");
  EXPECT_EQ(skeinwave::wiphyIndexOf("wl0"), 3u);
  EXPECT_FALSE(skeinwave::wiphyIndexOf("../wl0").has_value());
  EXPECT_FALSE(skeinwave::wiphyIndexOf("wl9").has_value());
}

TEST_F(SkeinwaveTest, AnAttachmentIsANewListedLinkCalledBackOnTheClientsRunLoop) {
  addInterface("wl0", true);
  makeScheduledClient();
  skeinwave::testing::announceLink("wl0");  // listed at creation: not new
  skeinwave::testing::announceLink("eth1");  // not listed
  addInterface("wl1", true);
  skeinwave::testing::announceLink("wl1");
  skeinwave::testing::announceLink("wl1");  // seen already
  ASSERT_TRUE(runUntilAttached(1));
  runUntilSettled("wl8");
  EXPECT_THAT(fAttached.names, ElementsAre("wl1"));

  // Cleared: nothing is called back; registered again, the next one is.
  SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fClient, nullptr, nullptr);
  addInterface("wl2", true);
  skeinwave::testing::announceLink("wl2");
  SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fClient, &Attachments::record, &fAttached);
  runUntilSettled("wl9");
  EXPECT_THAT(fAttached.names, ElementsAre("wl1"));
}

TEST_F(SkeinwaveTest, AnAttachmentWaitsUntilTheClientIsScheduled) {
  fClient = SkeinwaveManagerClientCreate();
  ASSERT_EQ(fClient, nullptr);
  addInterface("eth0", false);
  fClient = SkeinwaveManagerClientCreate();
  ASSERT_NE(fClient, nullptr);
  SkeinwaveManagerClientRegisterDeviceAttachmentCallback(fClient, &Attachments::record, &fAttached);
  addInterface("wl0", true);
  skeinwave::testing::announceLink("wl0");
  EXPECT_TRUE(fAttached.names.empty());
  SkeinwaveManagerClientScheduleWithRunLoop(fClient, ts::RunLoop::current());
  ASSERT_TRUE(runUntilAttached(1));
  EXPECT_THAT(fAttached.names, ElementsAre("wl0"));
}

// Real links from the rtnetlink watcher: a veth the root lists attaches, one it does not list
// never does.
TEST_F(SkeinwaveTest, ARealLinkAttachesOnlyWhenTheRootListsIt) {
  WDTEST_IN_PRIVATE_NETNS();
  addInterface("wl0", true);
  std::filesystem::remove_all(fRoot("/sys/class/net/wl0"));
  addInterface("eth0", false);
  makeScheduledClient();
  addInterface("wl0", true);  // listed before the link exists
  ASSERT_TRUE(wdtest::sh("ip link add wl5 type veth peer name far5"));
  ASSERT_TRUE(wdtest::sh("ip link add wl0 type veth peer name far0"));
  ASSERT_TRUE(runUntilAttached(1));
  EXPECT_EQ(fAttached.names.front(), "wl0");
  runUntilSettled("wl8");
  EXPECT_THAT(fAttached.names, ElementsAre("wl0"));
}

}  // namespace
