// The secondary relay control in a real daemon (the wearable role) on one platform root, joined
// through two companion links to a primary played by KeswoldPrimaryPeer on another root: the
// daemon finds the account, asks for its individual secret, opens its slot with the answer, and
// after a restart takes the secret from the credential store without asking again. And the user
// switch as a client turns it on a daemon that has no paired phone yet.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/ProgramOnRoot.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/VemoctlClient.h"

namespace {

using namespace std::chrono_literals;
using wdtest::readFile;
using wdtest::waitForLines;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kLink = std::string(WD_BINARY_DIR) + "/bin/companionlink";
const std::string kPrimary = std::string(WD_BINARY_DIR) + "/bin/keswold_primary_peer";
constexpr const char* kAccount = "acct.e2e";

// The daemon and its links print slowly under the sanitizers.
constexpr auto kLineWait = 60s;
using wdtest::OnRoot;

size_t countIn(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(KeswoldSecondaryDaemon, FindsItsAccountAsksForItsSecretOpensItsSlotAndKeepsTheSecretAcrossARestart) {
  wdtest::TempRoot temp;
  const std::string phone = temp.path() + "/phone";
  const std::string wrist = temp.path() + "/wrist";
  std::filesystem::create_directories(phone);
  std::filesystem::create_directories(wrist + "/var/log");
  const std::string socket = temp.path() + "/link.sock";
  const std::string log = wrist + "/var/log/Wendmire.log";

  OnRoot wristLink(wrist, {kLink, "--connect", socket}, kLineWait);
  ASSERT_EQ(wristLink.next("ready").substr(0, 5), "ready");
  auto daemon = std::make_unique<wdtest::DaemonProcess>();
  ASSERT_TRUE(daemon->start(kDaemon, {"Wendmire"}, {{"VORLANE_ROOT", wrist}}));
  ASSERT_TRUE(waitForText(log, "Wendmire Init: complete")) << readFile(log);

  OnRoot phoneLink(phone, {kLink, "--listen", socket}, kLineWait);
  ASSERT_EQ(phoneLink.next("ready").substr(0, 5), "ready");
  const std::string wristId = wdtest::joinedPeer(phoneLink);
  const std::string phoneId = wdtest::joinedPeer(wristLink);
  ASSERT_FALSE(wristId.empty() || phoneId.empty());

  // The primary's records reach the wrist as the bootstrap set of a device seen first.
  OnRoot primary(phone, {kPrimary, kAccount, phoneId, wristId}, kLineWait);
  ASSERT_EQ(primary.next("ready"), "ready");

  // No secret yet: the secondary takes the account and asks the primary for its secret.
  EXPECT_TRUE(waitForText(log, std::string("Detected account to use: ") + kAccount)) << readFile(log);
  EXPECT_EQ(primary.next("message"), "message cmd=requestIndividualSecret sender=" + wristId);
  EXPECT_TRUE(waitForText(log, "No individual secret in keychain - request new one")) << readFile(log);

  primary.say("answer");
  EXPECT_TRUE(waitForText(log, "Received new individual encryption key")) << readFile(log);
  EXPECT_TRUE(waitForText(log, "My slot 1")) << readFile(log);

  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExitCode(), 0);
  const std::string store = readFile(wrist + "/var/wireless/Library/Preferences/com.vorlane.wendmire.callservices.plist");
  EXPECT_NE(store.find("last.account"), std::string::npos);
  EXPECT_NE(store.find(kAccount), std::string::npos);
  const size_t asked = countIn(readFile(log), "Requesting individual secret");
  EXPECT_GE(asked, 1u);

  // Restarted: the secret comes from the credential store, the slot opens, nothing is asked.
  daemon = std::make_unique<wdtest::DaemonProcess>();
  ASSERT_TRUE(daemon->start(kDaemon, {"Wendmire"}, {{"VORLANE_ROOT", wrist}}));
  EXPECT_TRUE(waitForText(log, "Individual secret was successfully restored from keychain")) << readFile(log);
  EXPECT_TRUE(waitForLines(log, "My slot 1", 2)) << readFile(log);
  EXPECT_EQ(countIn(readFile(log), "Requesting individual secret"), asked);
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->waitForExitCode(), 0);
  primary.say("ping");  // what the primary received before is read with it
  ASSERT_EQ(primary.next("pong"), "pong");
  EXPECT_EQ(primary.pending("message"), 0u);
}

// A new user's first switch: the keep-alive is taken (its marker written under the root) while
// the device knows no account yet, and the client hears the forced capability event.
TEST(KeswoldSecondaryDaemon, TheUserSwitchBeforeAnyAccountTakesTheKeepAliveAndAnnouncesTheCapability) {
  wdtest::TempRoot root;
  for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin", "/var/wireless/Library/Preferences"}) {
    std::filesystem::create_directories(root(d));
  }
  // A copy of vemoctl that the policy grants the switch's permission.
  const std::string client = root("/usr/bin/spi-client");
  std::filesystem::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", client);
  std::filesystem::permissions(client, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  std::ofstream(root("/etc/vemo/entitlements.json"))
      << R"({"entries": [{"executable": "/usr/bin/spi-client", "uid": )" << ::geteuid()
      << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
  const std::string log = root("/var/log/Wendmire.log");
  const std::string marker = root("/var/wireless/Library/Wendmire.KeepAlive.Enabled");

  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}, {{"VORLANE_ROOT", root.path()}}));
  ASSERT_TRUE(waitForText(log, "Wendmire Init: complete")) << readFile(log);
  EXPECT_FALSE(std::filesystem::exists(marker));

  wdtest::VemoctlClient listener(client, {92});
  ASSERT_TRUE(listener.ready());
  const vemo::dict reply = listener.request(
      R"({"kRequest":"kRegistrationSetPropertySync","kTelephonyCapability":"kHvCapabilityPhoneServices","kTelephonyCapabilityStatus":true})");
  EXPECT_TRUE(reply.isDictionary()) << reply.description();
  EXPECT_TRUE(waitForText(log, "Somebody wants us to stay alive")) << readFile(log);
  EXPECT_TRUE(waitForText(log, "no device ID or account ID yet")) << readFile(log);
  EXPECT_TRUE(std::filesystem::exists(marker));

  const vemo::dict event = listener.nextEvent();
  EXPECT_EQ(event.getInt64("kEvent", -1), 92) << event.description();
  EXPECT_TRUE(waitForText(log, "kHvEventCallCapabilitiesChanged.Keswold notification sent, reason: forced"))
      << readFile(log);

  // Read back: wanted, but not on (no account, nothing activating) and not settable yet.
  const vemo::dict answer = listener.request(
      R"({"kRequest":"kRegistrationGetProperty","kTelephonyCapability":"kHvCapabilityPhoneServices","kTelephonyCapabilityStatus":true})");
  ASSERT_TRUE(answer.isDictionary()) << answer.description();
  EXPECT_FALSE(answer.getBool("kTelephonyCapabilityStatus")) << answer.description();
  const vemo::dict information(answer.get_value("kTelephonyCapabilityInformation"));
  EXPECT_FALSE(information.getBool("kHvCapabilityCanSet")) << answer.description();
  listener.exit();

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  // The marker stays: the next start takes the keep-alive again.
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
