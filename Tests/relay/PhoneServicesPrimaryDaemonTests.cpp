// The phone's phone services in a real daemon whose device description names a phone: without a
// SIM or carrier bundle Wi-Fi calling is announced at start and stays unsupported, and a client's
// forced account-status update stops at the request's first gate.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/VemoctlClient.h"

namespace {

using wdtest::readFile;
using wdtest::waitForText;

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";

// A root whose device description names a phone, with a client allowed the private requests;
// answers that client's path.
std::string preparePhoneRoot(wdtest::TempRoot& root) {
  for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin", "/var/wireless/Library/Preferences"}) {
    std::filesystem::create_directories(root(d));
  }
  wdtest::writeDeviceDescription(root, "<key>ProductType</key><string>Handrel14,2</string>"
                                       "<key>HWModelStr</key><string>H39AP</string>");
  const std::string client = root("/usr/bin/spi-client");
  std::filesystem::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", client);
  std::filesystem::permissions(client, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  std::ofstream(root("/etc/vemo/entitlements.json"))
      << R"({"entries": [{"executable": "/usr/bin/spi-client", "uid": )" << ::geteuid()
      << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
  return client;
}

// Whether `needles` stand in `text` in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& needles) {
  size_t at = 0;
  for (const std::string& n : needles) {
    at = text.find(n, at);
    if (at == std::string::npos) return false;
    at += n.size();
  }
  return true;
}

// Starts the daemon on `root` and waits for the end of its start.
::testing::AssertionResult startOn(const wdtest::TempRoot& root, wdtest::DaemonProcess& daemon) {
  if (!daemon.start(kDaemon, {"Wendmire"}, {{"VORLANE_ROOT", root.path()}})) {
    return ::testing::AssertionFailure() << "the daemon did not start";
  }
  const std::string log = root("/var/log/Wendmire.log");
  if (!waitForText(log, "Wendmire Init: complete")) return ::testing::AssertionFailure() << readFile(log);
  return ::testing::AssertionSuccess();
}

TEST(PhoneServicesPrimaryDaemon, AnnouncesBothServicesAndGatesTheForcedAccountStatusRequest) {
  wdtest::TempRoot root;
  const std::string client = preparePhoneRoot(root);
  const std::string log = root("/var/log/Wendmire.log");

  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(startOn(root, daemon));
  // The start-up refresh announces Wi-Fi calling (the relay control's refresh announces nothing yet).
  EXPECT_TRUE(waitForText(log, "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: update"))
      << readFile(log);

  wdtest::VemoctlClient listener(client, {92});
  ASSERT_TRUE(listener.ready());
  listener.send(R"({"kRequest":"kRegistrationUpdateRegisteredLocationStatus"})");
  EXPECT_TRUE(waitForText(log,
                          "service is not allowed - getPSAS ignored (supported:false, available:false, "
                          "allowed:false, forced:true)"))
      << readFile(log);
  // Both services are announced again; the relay's first announcement counts as its update.
  EXPECT_TRUE(waitForText(log, "kHvEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: requested"))
      << readFile(log);
  EXPECT_TRUE(waitForText(log, "kHvEventCallCapabilitiesChanged.Keswold notification sent, reason: "))
      << readFile(log);
  listener.exit();

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

TEST(PhoneServicesPrimaryDaemon, DumpsOnUsr2AndPassesADeviceToTheRelay) {
  wdtest::TempRoot root;
  const std::string client = preparePhoneRoot(root);
  const std::string log = root("/var/log/Wendmire.log");

  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(startOn(root, daemon));
  // The relay control has started.
  ASSERT_TRUE(waitForText(log, "Created, status:")) << readFile(log);

  // No relay account on this phone: the relay control says so.
  wdtest::VemoctlClient sender(client, {});
  ASSERT_TRUE(sender.ready());
  sender.send(R"({"kRequest":"kPhoneServicesAddDevice","kTelephonyCapability":"kHvCapabilityPhoneServices",)"
              R"("kPhoneServicesDeviceId":"d1"})");
  EXPECT_TRUE(waitForText(log, "ps.kwp:addDevice: account  not found in the storage")) << readFile(log);
  EXPECT_TRUE(inOrder(readFile(log), {"ps.prm:addDevice: [Keswold] (null), d1",
                                      "ps.kwp:addDevice: account  not found in the storage"}))
      << readFile(log);
  sender.exit();

  // The dump: the object's line, then the Wi-Fi calling control's, then the relay control's.
  daemon.signal(SIGUSR2);
  ASSERT_TRUE(waitForText(log, "ps.kwp:dumpState: fReprovisioningRequested: ")) << readFile(log);
  EXPECT_TRUE(inOrder(readFile(log), {"ps.prm:handleDumpState: fSubscriberId: , fIMSSIMInfo: {}\n",
                                      "ps.wfc:dumpState: fDeviceStatus: ", "ps.kdm:dumpState: fDevType: Primary",
                                      "ps.kdm:dumpState: fAccountId: ", "ps.kwp:dumpState: fDeviceStatus: ",
                                      "ps.kwp:dumpState: fAwaitingGetProvisioning: ",
                                      "ps.kwp:dumpState: fReprovisioningRequested: "}))
      << readFile(log);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);
}

}  // namespace
