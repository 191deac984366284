// The call-model requests end to end on the test daemon of a wearable, whose IMS driver plays the
// network (WD_TEST_REPORTING_CALL_DRIVER): a "phone" client dials and ends a call while an "spi"
// client listens to the call events, both copies of vemoctl granted by the policy.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Vemo/VemoJson.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/VemoctlClient.h"

namespace fs = std::filesystem;

namespace {

const std::string kTestDaemon = std::string(WD_BINARY_DIR) + "/bin/wendmire_test_daemon";

class CallModelDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin", "/var/wireless/Library/Preferences"}) {
      fs::create_directories(fRoot(d));
    }
    fs::create_directories(fs::path(fRoot(quiddle::kDeviceDescriptionFile)).parent_path());
    std::ofstream(fRoot(quiddle::kDeviceDescriptionFile))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>ProductType</key><string>Wristlet4,2</string><key>HWModelStr</key><string>W42AP</string>"
        << "</dict></plist>\n";
    std::string entries;
    for (const auto& [name, permission] : {std::pair{"phone-client", "phone"}, std::pair{"spi-client", "spi"}}) {
      const std::string copy = fRoot(std::string("/usr/bin/") + name);
      fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", copy);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
      entries += std::string(entries.empty() ? "" : ",") + R"({"executable": "/usr/bin/)" + name + R"(", "uid": )" +
                 std::to_string(::geteuid()) + R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [")" +
                 permission + R"("]}})";
    }
    std::ofstream(fRoot("/etc/vemo/entitlements.json")) << R"({"entries": [)" << entries << "]}";
    // The carrier's settings as the mobile user's preference file holds them.
    fs::create_directories(fRoot("/var/mobile/Library/Preferences"));
    std::ofstream(fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>DisallowedDialingPrefixes</key><array><string>900</string></array></dict></plist>";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    ASSERT_TRUE(fDaemon.start(kTestDaemon, {"Wendmire"}, {{"WD_TEST_REPORTING_CALL_DRIVER", "1"}}));
    ASSERT_TRUE(wdtest::waitForText(fLog, "Wendmire Init: complete"));
  }
  void TearDown() override {
    fDaemon.signal(SIGTERM);
    EXPECT_EQ(fDaemon.waitForExitCode(), 0);
  }
  std::string client(const char* name) { return fRoot(std::string("/usr/bin/") + name); }

  wdtest::TempRoot fRoot;
  std::string fLog = fRoot("/var/log/Wendmire.log");
  wdtest::DaemonProcess fDaemon;
};

struct CallEvent {
  int64_t event = -1;
  std::vector<uint8_t> uuid;
  int64_t flags = -1;
};
CallEvent callEventOf(const vemo::dict& message) {
  vemo::dict call(vemo::dict(message.get_value("kNotificationAdditional")).get_value("kHvCallProcessing"));
  CallEvent e;
  e.event = message.getInt64("kEvent", -1);
  if (call) {
    vemo::object uuid = call.get_value("kUuid");
    if (uuid.isData()) e.uuid = uuid.dataValue();
    e.flags = call.getInt64("kCallFlags", -1);
  }
  return e;
}

TEST_F(CallModelDaemon, ADialledCallGoesThroughItsStatesAndEnds) {
  wdtest::VemoctlClient listener(client("spi-client"), {1, 2, 4});
  wdtest::VemoctlClient phone(client("phone-client"), {});
  ASSERT_TRUE(listener.ready() && phone.ready());

  vemo::dict dialled =
      phone.request(R"({"kRequest":"kCallModelDial","kPhoneNumber":"5551234","kCallTypes":0,"kSource":"e2e"})");
  ASSERT_TRUE(dialled.getBool("kValid")) << dialled.description();
  const std::vector<uint8_t> uuid = dialled.get_value("kUuid").dataValue();
  ASSERT_EQ(uuid.size(), 16u);

  // Identification, alerting, then the status event that says active; status events of the
  // earlier states may come between.
  std::vector<int64_t> order;
  for (;;) {
    vemo::dict message = listener.nextEvent();
    ASSERT_TRUE(message) << "no event";
    CallEvent e = callEventOf(message);
    EXPECT_EQ(e.uuid, uuid) << message.description();
    if (e.event != 1) order.push_back(e.event);
    if (e.event == 1 && (e.flags & 0xff) == 0) break;
  }
  EXPECT_EQ(order, (std::vector<int64_t>{4, 2}));

  vemo::array listed(phone.request(R"({"kRequest":"kCallModelGetAllCallInfo","kCallTypes":3})").get_value("kCallArray"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(vemo::dict(listed.at(0)).get_value("kUuid").dataValue(), uuid);

  phone.send(R"({"kRequest":"kCallModelEnd","kUuid":)" + vemo::toJson(vemo::makeData(uuid)) + "}");
  for (;;) {
    vemo::dict message = listener.nextEvent();
    ASSERT_TRUE(message) << "no end";
    CallEvent e = callEventOf(message);
    if (e.event == 1 && (e.flags & 0xff) == 5) {
      EXPECT_EQ(e.uuid, uuid);
      break;
    }
  }
  // The ended call is cleaned up on the controller's queue after the event: asked again until
  // the list no longer holds it.
  std::string calls;
  for (int i = 0; i < 200; ++i) {
    calls = vemo::toJson(phone.request(R"({"kRequest":"kCallModelGetAllCallInfo","kCallTypes":3})"));
    if (calls == R"({"kCallArray":[]})") break;
  }
  EXPECT_EQ(calls, R"({"kCallArray":[]})");

  // A number the carrier disallows is refused with an alert, and no call event comes for it: the
  // next event is the next call's.
  EXPECT_EQ(vemo::toJson(phone.request(
                R"({"kRequest":"kCallModelDial","kPhoneNumber":"900123","kCallTypes":0,"kSource":"e2e"})")),
            R"({"kValid":false})");
  EXPECT_TRUE(wdtest::waitForText(fLog, "Number is disallowed by bundle"));
  EXPECT_TRUE(wdtest::waitForText(fLog, "User notification: level 3, time-out 20 s, header \"Call disallowed\""));
  vemo::dict next =
      phone.request(R"({"kRequest":"kCallModelDial","kPhoneNumber":"5551234","kCallTypes":0,"kSource":"e2e"})");
  ASSERT_TRUE(next.getBool("kValid"));
  CallEvent after = callEventOf(listener.nextEvent());
  EXPECT_EQ(after.event, 4);
  EXPECT_EQ(after.uuid, next.get_value("kUuid").dataValue());
}

}  // namespace
