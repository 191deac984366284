// The secondary relay control in a real daemon (the wearable role) on one platform root, joined
// through two companion links to a primary played by KeswoldPrimaryPeer on another root: the
// daemon finds the account, asks for its individual secret, opens its slot with the answer, and
// after a restart takes the secret from the credential store without asking again.

#include <signal.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/ProgramOnRoot.h"
#include "Tests/Support/TempRoot.h"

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
  const std::string joinedWrist = phoneLink.next("joined");
  const std::string joinedPhone = wristLink.next("joined");
  ASSERT_EQ(joinedWrist.rfind("joined ", 0), 0u) << joinedWrist;
  ASSERT_EQ(joinedPhone.rfind("joined ", 0), 0u) << joinedPhone;
  const std::string wristId = joinedWrist.substr(7);
  const std::string phoneId = joinedPhone.substr(7);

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

}  // namespace
