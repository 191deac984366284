// The primary's account with a real secondary: the control in this process on the phone's
// platform root (a phone's product configuration) over the real transports, the wearable daemon
// on another root, the two joined by a companion link on each root. The account the control makes
// and the device it adds reach the daemon, which takes its slot secret and opens its slot; the
// wrist keeps no credential of the slot in the clear.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/ProgramOnRoot.h"
#include "Tests/relay/PrimaryControlFixture.h"

namespace {

using namespace primarytest;
using namespace std::chrono_literals;
using wdtest::OnRoot;
using wdtest::readFile;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";
const std::string kLink = std::string(WD_BINARY_DIR) + "/bin/companionlink";
constexpr const char* kNumber = "+15551234567";
constexpr const char* kAccount = "1861e395c5cdad6abd2fee461b24c97f109aa5e0";  // SHA-1 of kNumber
constexpr const char* kToken = "tok-slot0-7f3a9c";
constexpr const char* kImsPassword = "ims-pass-5be21d";
constexpr const char* kGatewayPassword = "gw-pass-c04e88";
// The daemon and the links print slowly under the sanitizers.
constexpr auto kLineWait = 60s;

entitlements::EntitlementTypeSet relaySupported(int source, const std::string& domain) {
  entitlements::EntitlementTypeSet set;
  if (source == 1 && domain == "com.vorlane.carrier") set.set(entitlements::kEntitlementKeswold);
  return set;
}

// Waits until a line of the file holds every one of `parts`.
bool waitForLineWith(const std::string& path, const std::vector<std::string>& parts) {
  return wdtest::waitForFile(
      path,
      [&](const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
          bool all = true;
          for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
          if (all) return true;
        }
        return false;
      },
      kLineWait);
}

// The files under `root` whose bytes hold `needle`, but the credential store's: tokens and keys
// belong there.
std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  const std::filesystem::path credentials = std::filesystem::path(root) / "var/wireless/Library/Keychains";
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().parent_path() == credentials) continue;
    if (entry.is_regular_file() && readFile(entry.path().string()).find(needle) != std::string::npos) {
      out.push_back(entry.path().string());
    }
  }
  return out;
}

class PrimaryPairTest : public PrimaryTest {
 protected:
  PrimaryPairTest() {
    // The relay is supported and the user's switch is on while the entitlement stays undecided:
    // a refresh on the way (the secrets' start, a record from the wrist) then neither takes the
    // account down again nor provisions anew.
    entitlements::bindSupportedEntitlements(&relaySupported);
    fSettings->number = kNumber;
    store(std::string("keswold.switch.status.") + kAccount, num(2));
  }
  ~PrimaryPairTest() override {
    drop();
    entitlements::bindSupportedEntitlements(nullptr);
  }
};

TEST_F(PrimaryPairTest, AWearableDaemonAddedToANewAccountTakesItsSecretAndFindsItsSlot) {
  const std::string wrist = fRoot->path() + "/wrist";
  std::filesystem::create_directories(wrist + "/var/log");
  const std::string socket = fRoot->path() + "/link.sock";
  const std::string log = wrist + "/var/log/Wendmire.log";

  OnRoot phoneLink(fRoot->path(), {kLink, "--listen", socket}, kLineWait);
  ASSERT_EQ(phoneLink.next("ready").substr(0, 5), "ready");
  OnRoot wristLink(wrist, {kLink, "--connect", socket}, kLineWait);
  ASSERT_EQ(wristLink.next("ready").substr(0, 5), "ready");
  const std::string wristId = wdtest::joinedPeer(phoneLink);
  const std::string phoneId = wdtest::joinedPeer(wristLink);
  ASSERT_FALSE(wristId.empty() || phoneId.empty());

  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}, {{"VORLANE_ROOT", wrist}}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete")) << readFile(log);

  make(true, true);
  on([&](TestPrimary& p) {
    ASSERT_EQ(p.account(), kAccount);
    p.setDeviceId(phoneId);
    entitlements::AuthenticationResponseData answer;
    answer.serviceTokens = std::vector<std::string>{kToken};
    answer.subscriberIds = std::vector<std::string>{"sub-0"};
    answer.msChap = std::vector<entitlements::MSChapCredentials>{{std::string("gw-0"), std::string(kGatewayPassword)}};
    p.setAuthenticationResponse(answer);
    entitlements::KeswoldIMSCredential set;
    set.sipUsername = "ims-user-0";
    set.sipPassword = kImsPassword;
    p.createKeswoldAccount(std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>(1, set));
    p.addDevice(std::nullopt, hvu::ts::makeTsStringFromStdString(wristId).get());
  });
  EXPECT_TRUE(fLog.has("ps.kwp:addDevice", "dev:" + wristId + " added to account: " + kAccount));

  // The wrist takes the account record (opened with the account's secret), then its slot secret,
  // and opens the slot the assignments give it.
  EXPECT_TRUE(waitForLineWith(log, {"<<<<<<<  recv ", std::string(": phone.services.") + kAccount + ", value:"}))
      << readFile(log);
  EXPECT_TRUE(wdtest::waitForText(log, "Received new individual encryption key")) << readFile(log);
  EXPECT_TRUE(wdtest::waitForText(log, "My slot 0")) << readFile(log);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
  // The wrist's stores hold the slot's credentials only sealed, and no line names them.
  const std::string store = readFile(wrist + "/var/wireless/Library/Preferences/com.vorlane.wendmire.callservices.plist");
  EXPECT_NE(store.find(std::string("phone.services.") + kAccount), std::string::npos);
  EXPECT_EQ(store.find("<key>token</key>"), std::string::npos);
  EXPECT_EQ(readFile(wrist + "/var/wireless/Library/Preferences/zivdata").find("token"), std::string::npos);
  for (const char* secret : {kToken, kImsPassword, kGatewayPassword}) {
    EXPECT_EQ(filesHolding(wrist, secret), std::vector<std::string>{}) << secret;
  }
}

}  // namespace
