// The manual voicemail push on the daemon program with the mobile helper, on an internal build
// (full request and event dumps on), under a temporary root: the cloud item this process writes
// is read again on a client's "kVVMEventPush", announced to a listening client (event 19) and
// counted, a registration response the same way; without the item the push only says so; no line
// of the daemon's or the helper's log holds the item's password or the response's signature.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/SpiClient.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/VemoctlClient.h"
#include "ZIV/Modules/SMS/Source/NimbrelVVMConfig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";

TEST(VoicemailOnTheDaemon, AClientsPushAnnouncesTheCloudNotificationAndCountsIt) {
  wdtest::TempRoot root;
  for (const char* folder : {"/tmp", "/var/log", "/var/mobile/Library/Preferences", "/var/wireless/Library/Logs",
                             "/var/wireless/Library/Preferences"}) {
    fs::create_directories(root(folder));
  }
  wdtest::writeDeviceDescription(root, std::string(wdtest::kWearableFacts) + "<key>InternalBuild</key><true/>");
  const std::string helperLog = root("/var/log/WendmireHelper.log");
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", helperLog});
  ASSERT_TRUE(helper.ready());
  const std::string client = wdtest::installSpiClient(root);
  NimbrelVVMConfig::getInstance()->updateNimbrelConfig("STATE?state=Active;server=imap.example;pw=s3cret", 300);

  wdtest::DaemonProcess daemon;
  const std::string log = root("/var/log/Wendmire.log");
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));

  wdtest::VemoctlClient listener(client, {19});
  ASSERT_TRUE(listener.ready());
  wdtest::ChildProcess push({client, "send", kWdVemoServiceName,
                             R"({"kRequest":"kVVMEventPush","kVVMEventPushCount":3})", "--no-reply"});
  ASSERT_EQ(push.wait(30s), 0);
  vemo::dict event = listener.nextEvent();
  ASSERT_EQ(event.getInt64("kEvent", -1), 19) << vemo::toJson(event);
  vemo::dict indicator(event.get_value("kNotificationDict"));
  EXPECT_EQ(indicator.getString("kHvIndicatorsVoiceMailURL"),
            "STATE?_timestamp=300;pw=s3cret;server=imap.example;state=Active");
  EXPECT_EQ(vemo::toJson(listener.request(R"({"kRequest":"kGetVoicemailCount"})")),
            R"({"kVoicemailAvailable":true,"kVoicemailCount":3})");

  // A registration response kept in the item goes the same way; its signature is a secret too.
  NimbrelVVMConfig::getInstance()->updateNimbrelConfig("REG-RESP?v=3;r=7;s=s1gnatur3", 400);
  wdtest::ChildProcess response({client, "send", kWdVemoServiceName, R"({"kRequest":"kVVMEventPush"})", "--no-reply"});
  ASSERT_EQ(response.wait(30s), 0);
  event = listener.nextEvent();
  ASSERT_EQ(event.getInt64("kEvent", -1), 19) << vemo::toJson(event);
  EXPECT_EQ(vemo::dict(event.get_value("kNotificationDict")).getString("kHvIndicatorsVoiceMailURL"),
            "REG-RESP?_timestamp=400;r=7;s=s1gnatur3;v=3");

  // Without the item the push stops at the read.
  NimbrelVVMConfig::getInstance()->clearNimbrelConfig();
  wdtest::ChildProcess again({client, "send", kWdVemoServiceName, R"({"kRequest":"kVVMEventPush"})", "--no-reply"});
  ASSERT_EQ(again.wait(30s), 0);
  EXPECT_TRUE(wdtest::waitForText(log, "manualVVMEventPush, readFromKeychain failed"));
  listener.exit();

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  // The request and event dumps were on, yet no line shows the password or the signature.
  EXPECT_FALSE(wdtest::linesContaining(log, "Full request: {\"kRequest\": \"kVVMEventPush\"").empty());
  EXPECT_FALSE(wdtest::linesContaining(log, "\"kHvIndicatorsVoiceMailURL\": \"<redacted>\"").empty());
  for (const std::string& file : {log, helperLog}) {
    for (const char* secret : {"s3cret", "s1gnatur3"}) {
      EXPECT_TRUE(wdtest::linesContaining(file, secret).empty()) << file << ":\n" << wdtest::readFile(file);
    }
  }
}

}  // namespace
