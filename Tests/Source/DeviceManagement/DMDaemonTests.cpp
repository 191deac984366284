// The device-management requests on the daemon program, sent by vemoctl copies with and without
// the "dm" permission, for a carrier whose settings ask for OMA-DM.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Source/DaemonProcess.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kDaemon = std::string(WD_BINARY_DIR) + "/bin/Wendmire";

class DMDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/tmp", "/var/log", "/etc/vemo", "/usr/bin", "/var/mobile/Library/Preferences"}) {
      fs::create_directories(fRoot(d));
    }
    const std::string uid = std::to_string(::geteuid());
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/dm-client", "uid": )" << uid
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["dm", "spi"]}},
                           {"executable": "/usr/bin/spi-client", "uid": )" << uid
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
    std::ofstream(fRoot("/var/mobile/Library/Preferences/com.vorlane.carrier.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>DeviceManagement</key>"
           "<dict/></dict></plist>\n";
    fDM = install("/usr/bin/dm-client");
    fSpi = install("/usr/bin/spi-client");
  }
  std::string install(const std::string& device) {
    std::string path = fRoot(device);
    fs::copy_file(std::string(WD_BINARY_DIR) + "/bin/vemoctl", path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return path;
  }
  std::string send(const std::string& client, const std::string& json) {
    wdtest::ChildProcess c({client, "send", "com.vorlane.wendmire.vemo", json});
    int status = c.wait(40s);
    return std::to_string(status) + " " + c.output();
  }

  wdtest::TempRoot fRoot;
  std::string fDM, fSpi;
};

TEST_F(DMDaemon, ASessionResultIsTakenOnlyFromAClientHoldingDm) {
  const std::string log = fRoot("/var/log/Wendmire.log");
  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));

  const std::string update =
      R"({"kRequest":"kDeviceManagementUpdate","kDeviceManagementStatus":{"kHvDeviceManagementStatus":)"
      R"("kHvDeviceManagementStatusOK","kHvDeviceManagementIMSCredentialsList":"1,s3cret-a,b,c,d,e;"}})";
  struct Case {
    const char* name;
    const std::string* client;
    std::string request;
    std::string answer;
  } cases[] = {
      {"no dm", &fSpi, update, "4 {\"kPosixError\":13}\n"},  // vemoctl ends 4 on a refusal
      {"update", &fDM, update, "0 {}\n"},
      {"no profile stored", &fDM, R"({"kRequest":"kGetManagedCellularProfile"})", "0 {}\n"},
      {"profile missing", &fDM, R"({"kRequest":"kLoadManagedCellularProfile"})", "0 {\"kMachError\":15}\n"},
      {"profile malformed", &fDM, R"({"kRequest":"kLoadManagedCellularProfile","kManagedCellularProfileDict":3})",
       "0 {\"kMachError\":4}\n"},
      {"APNs malformed", &fSpi, R"({"kRequest":"kSetUIConfiguredApns","kUIApnsDict":"x"})", "0 {\"kMachError\":4}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(*c.client, c.request), c.answer);
  }
  EXPECT_TRUE(wdtest::waitForText(log, "DM status OK"));
  EXPECT_TRUE(wdtest::waitForText(log, "Firing event 'omadmComplete'"));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);

  // The line is in the credential store, and in no log.
  const std::string store = wdtest::readFile(fRoot("/var/wireless/Library/Keychains/items.plist"));
  EXPECT_FALSE(store.empty());
  for (const char* file : {"/var/log/Wendmire.log", "/var/log/system.log"}) {
    EXPECT_EQ(wdtest::readFile(fRoot(file)).find("s3cret"), std::string::npos) << file;
  }
}

TEST_F(DMDaemon, TheUserAPNsAreStoredForTheKnownSIMInAnOwnerOnlyFile) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string file =
      fRoot("/var/wireless/Library/Preferences/ByHost/com.vorlane.wendmire.user_apns." + std::string(host) + ".plist");
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>apns.per.iccid</key><dict><key>last.iccid</key><string>8901</string></dict>"
                         "</dict></plist>\n";
  const std::string log = fRoot("/var/log/Wendmire.log");
  wdtest::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(kDaemon, {"Wendmire"}));
  ASSERT_TRUE(wdtest::waitForText(log, "Wendmire Init: complete"));

  EXPECT_EQ(send(fSpi, R"({"kRequest":"kSetUIConfiguredApns","kUIApnsDict":{"source":"profile",)"
                       R"("apns":[{"apn":"a.example","password":"s3cret","type-mask":1}]}})"),
            "0 {}\n");
  const std::string got = send(fSpi, R"({"kRequest":"kGetUIConfiguredApns"})");
  EXPECT_EQ(got.rfind("0 {\"kUIApnsDict\":{", 0), 0u) << got;
  EXPECT_NE(got.find("\"apn\":\"a.example\""), std::string::npos) << got;
  EXPECT_NE(got.find("\"source\":\"profile\""), std::string::npos) << got;
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExitCode(), 0);

  // Under the SIM, as the property-list tool reads the file, which only its owner may read.
  wdtest::ChildProcess tool({"/usr/bin/plistutil", "-i", file, "-f", "xml"});
  ASSERT_EQ(tool.wait(20s), 0);
  const std::string text = tool.output();
  EXPECT_NE(text.find("<key>8901</key>"), std::string::npos) << text;
  EXPECT_NE(text.find("<string>a.example</string>"), std::string::npos) << text;
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const char* logFile : {"/var/log/Wendmire.log", "/var/log/system.log"}) {
    EXPECT_EQ(wdtest::readFile(fRoot(logFile)).find("s3cret"), std::string::npos) << logFile;
  }
}

}  // namespace
