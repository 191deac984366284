// The daemon program as a new user meets it: the radio preferences file turns airplane mode on
// and off ("/wd/props/airplane_mode" through restctl, the metric 0x80014 through kmdctl), and the
// subscriber requests answer a permitted and an unpermitted vemoctl client.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Source/InternalClient.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBin = std::string(WD_BINARY_DIR) + "/bin/";

using wdtest::countOf;

class SubscriberDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    fRestctl = wdtest::installInternalClient(fRoot, "restctl", "internal-restctl");
    fPermitted = copy("vemoctl", "subscriber-client");
    fPlain = copy("vemoctl", "plain-client");
    std::string entries;
    const std::pair<const char*, const char*> granted[] = {
        {"internal-restctl", R"("internal")"},
        {"subscriber-client", R"("spi", "identity", "sim-authentication")"},
    };
    for (const auto& [name, permissions] : granted) {
      entries += std::string(entries.empty() ? "" : ",") + R"({"executable": "/usr/bin/)" + name + R"(", "uid": )" +
                 std::to_string(::geteuid()) + R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [)" +
                 permissions + "]}}";
    }
    std::ofstream(fRoot("/etc/vemo/entitlements.json")) << "{\"entries\": [" << entries << "]}";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    ASSERT_TRUE(fDaemon.start(kBin + "Wendmire", {"Wendmire"}));
    ASSERT_TRUE(wdtest::waitForText(log(), "Hv server handlers installed: "));
  }
  void TearDown() override {
    fDaemon.signal(SIGTERM);
    EXPECT_EQ(fDaemon.waitForExitCode(), 0);
  }
  std::string copy(const std::string& program, const std::string& name) {
    const std::string to = fRoot("/usr/bin/" + name);
    fs::copy_file(kBin + program, to);
    fs::permissions(to, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return to;
  }
  std::string log() const { return fRoot("/var/log/Wendmire.log"); }
  static std::string trimmed(std::string out) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string get(const std::string& path) { return wdtest::restctlGet(fRestctl, path); }
  bool getsEventually(const std::string& path, const std::string& value) {
    return wdtest::restctlGetsEventually(fRestctl, path, value);
  }
  std::string send(const std::string& client, const std::string& json, bool reply = true) {
    std::vector<std::string> argv = {client, "send", "com.vorlane.wendmire.vemo", json, "--timeout", "20"};
    if (!reply) argv.push_back("--no-reply");
    wdtest::ChildProcess tool(argv, {.separateStderr = true});
    tool.wait(40s);
    return trimmed(tool.output());
  }
  std::string kmdctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "kmdctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    wdtest::ChildProcess tool(argv, {.separateStderr = true});
    EXPECT_EQ(tool.wait(60s), 0) << tool.errors();
    return tool.output();
  }
  // The radio preferences as an administrator writes them.
  void writePreferences(const std::string& body) {
    fs::create_directories(fRoot("/Library/Preferences"));
    const std::string path = fRoot("/Library/Preferences/com.vorlane.radios.plist");
    std::ofstream(path + ".new") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)" << body << "</dict></plist>\n";
    fs::rename(path + ".new", path);
  }

  wdtest::TempRoot fRoot;
  std::string fRestctl, fPermitted, fPlain;
  wdtest::DaemonProcess fDaemon;
};

TEST_F(SubscriberDaemon, ThePreferencesFileTurnsAirplaneModeOnAndOff) {
  // Nothing asserted yet: the property is unpublished (restctl shows no value).
  const std::string unset = get("/wd/props/airplane_mode");
  EXPECT_NE(unset, "true");
  writePreferences("<key>AirplaneMode</key><true/>");
  EXPECT_TRUE(getsEventually("/wd/props/airplane_mode", "true"));
  ASSERT_TRUE(wdtest::waitForText(log(), "QcxSettings::setAirplaneModeStatus: 1 (had assertion=0)"));
  EXPECT_EQ(countOf(kmdctl({"print"}), R"("id":"0x80014")"), 1u);
  kmdctl({"query", "0x80014"});  // the queriable metric answers
  EXPECT_EQ(countOf(kmdctl({"print"}), R"("id":"0x80014")"), 2u);

  writePreferences("<key>AirplaneMode</key><false/><key>LowPowerMode</key><false/>");
  EXPECT_TRUE(getsEventually("/wd/props/airplane_mode", "false"));
  EXPECT_TRUE(wdtest::waitForText(log(), "Exiting airplane mode;  enter-assertions: []; forbid-assertions: [] [cleanup]"));
}

TEST_F(SubscriberDaemon, RequestsAnswerAPermittedAndAnUnpermittedClient) {
  struct Case {
    const char* request;
    const char* permitted;  // the reply; "" for none (no reply expected)
    const char* unpermitted;
  };
  const Case cases[] = {
      {R"({"kRequest":"kSubscriberGetSimState"})", R"({"kSubscriberSimState":8})", R"({"kPosixError":13})"},
      {R"({"kRequest":"kSubscriberGetSimTrayStatus"})", R"({"kSubscriberSimTrayStatus":0})", R"({"kPosixError":13})"},
      {R"({"kRequest":"kSubscriberGetMobileEquipmentInfo"})", "{}", R"({"kPosixError":13})"},
      {R"({"kRequest":"kSubscriberGetFirmwareUpdateData"})", "{}", R"({"kPosixError":13})"},
      {R"({"kRequest":"kSubscriberGetIdentityProperty","kSubscriberImsi":true})", "{}", R"({"kPosixError":13})"},
      {R"({"kRequest":"kSubscriberGetPublicProperty","kSubscriberMnc":true})", "{}", "{}"},
      {R"({"kRequest":"kSubscriberGetProperty","kSubscriberMcc":true,"kSubscriberAuthInfo":true})", "{}",
       R"({"kPosixError":13})"},
      {R"({"kRequest":"kSubscriberAuthenticate","kSubscriberAuthChallenge":{"$data":"AQID"}})", "{}",
       R"({"kPosixError":13})"},
      {R"({"kRequest":"kUICCAuthenticationInfo","kUICCAuthenticationInfo":{}})", R"({"kPosixError":45})",
       R"({"kPosixError":13})"},
      {R"({"kRequest":"kPhoneBookGetProperty","kPhoneBookEntryCount":true})", R"({"kPhoneBookEntryCount":0})",
       R"({"kPosixError":13})"},
      {R"({"kRequest":"kPhoneBookGetEntry","kPhoneBookEntryIndex":1})", "{}", R"({"kPosixError":13})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(fPermitted, c.request), c.permitted) << c.request;
    EXPECT_EQ(send(fPlain, c.request), c.unpermitted) << c.request;
  }
  for (const char* plain : {R"({"kRequest":"kSubscriberPinUnlock","kSubscriberPin":"8642"})",
                            R"({"kRequest":"kSubscriberPukUnlock","kSubscriberPuk":"97531357","kSubscriberPin":"8642"})"}) {
    EXPECT_EQ(send(fPermitted, plain, false), "") << plain;
  }
  // The PIN and PUK reach no line of the log.
  EXPECT_TRUE(wdtest::waitForText(log(), "kSubscriberPukUnlock"));
  const std::string text = wdtest::readFile(log());
  EXPECT_EQ(text.find("8642"), std::string::npos);
  EXPECT_EQ(text.find("97531357"), std::string::npos);
}

}  // namespace
