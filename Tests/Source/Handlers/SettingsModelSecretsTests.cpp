// PINs and passwords sent through the settings requests to the request server of this process,
// on an internal build (whole messages are logged) with every logger at its most verbose: the
// fakes behind the requests receive the values, no log file under the root holds one, and the
// server's dumps show the secret keys redacted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"
#include "Tests/Source/Handlers/RegistrationDoubles.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"

namespace {

namespace fs = std::filesystem;

const char* const kSecrets[] = {"731904", "846215", "592748", "318406", "264093", "957162"};

class SettingsSecrets : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  // Before the log server is made: it reads the build type.
  void writeInternalBuild() {
    fs::create_directories(fRoot("/etc/quiddle"));
    std::ofstream(fRoot("/etc/quiddle/DeviceDescription.plist"))
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>InternalBuild</key><true/></dict></plist>)";
    fs::create_directories(fRoot("/var/wireless/Library/Preferences"));
  }
  void SetUp() override {
    writeInternalBuild();
    wdtest::RegistrationRadio::installed().settings = fModel;
    RestFixture::SetUp();
    for (const auto& [name, level] : fLog->copyConfiguredLevels()) fLog->setDomainLevel(name, 0);
    setModelMask(0x6000);
    installSubscriberInterfaceForTesting(fSubscriber);
  }
  void TearDown() override {
    installSubscriberInterfaceForTesting(nullptr);
    wdtest::RegistrationRadio::installed().settings = std::make_shared<ZIVSettingsModel>();
    setModelMask(0);
    RestFixture::TearDown();
  }

  std::shared_ptr<wdtest::FakeSettingsModel> fModel = std::make_shared<wdtest::FakeSettingsModel>();
  std::shared_ptr<wdtest::FakeSubscriber> fSubscriber = std::make_shared<wdtest::FakeSubscriber>();
};

TEST_F(SettingsSecrets, ValuesReachTheFakesAndNoLog) {
  if (!wdVemoServerFullDumps()) GTEST_SKIP() << "build type fixed earlier in this process";
  const std::string set =
      R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelChangePinPassword":true,)"
      R"("kSettingsModelOldPassword":"731904","kSettingsModelNewPassword":"846215","kSettingsModelEnabled":true,)"
      R"("kSettingsModelSaveSimLockValue":true,"kSettingsModelPin":"592748","kSettingsModelSaveCallBarringValue":true,)"
      R"("kSettingsModelPin2":"318406","kSettingsModelFacility":5,"kSettingsModelSaveFixedDialingValue":true,"kSettingsModelClss":1})";
  const std::string pin2 = R"({"kRequest":"kSettingsModelSetProperty","kSettingsModelChangePin2Password":true,)"
                           R"("kSettingsModelOldPassword":"264093","kSettingsModelNewPassword":"957162"})";
  const std::string barring =
      R"({"kRequest":"kSettingsModelFetchCallBarringValue","kSettingsModelPin2":"318406","kSettingsModelFacility":5})";
  const std::string fixed = R"({"kRequest":"kSettingsModelFetchFixedDialingValue","kSettingsModelPin":"592748"})";
  for (const std::string& request : {set, pin2, barring, fixed}) {
    // Plain requests: the client stays a moment, so that the server can take its permissions.
    wdtest::ChildProcess c({vemoctl("spi-client"), "listen", kWdVemoServiceName, request, "--timeout", "1.5"});
    EXPECT_EQ(c.wait(std::chrono::seconds(60)), 0) << request;
  }
  ASSERT_TRUE(fLines->waitFor("## server_HvFetchFixedDialingValue"));

  EXPECT_EQ(fSubscriber->record.calls(), (std::vector<std::string>{"changePin 731904 846215", "saveSimLock 1 592748"}));
  EXPECT_EQ(fModel->record.calls(), (std::vector<std::string>{"saveCallBarring 1 318406 5 1", "saveFixedDialing 1 318406 1",
                                                               "fetchCallBarring 318406 0 5", "fetchFixedDialing 592748 0"}));

  fLog->flush()->wait(std::chrono::seconds(10));
  size_t redacted = 0;
  size_t dumps = 0;
  for (const std::string& line : fLines->texts()) {
    for (const char* secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    if (line.find("Full request: ") == std::string::npos) continue;
    ++dumps;
    for (size_t at = line.find("<redacted>"); at != std::string::npos; at = line.find("<redacted>", at + 1)) ++redacted;
  }
  EXPECT_GE(dumps, 4u);
  // Five secrets in the set, two in the PIN2 change, one in each fetch.
  EXPECT_GE(redacted, 9u);
  for (const auto& entry : fs::recursive_directory_iterator(fRoot("/"))) {
    if (!entry.is_regular_file() || entry.path().string().find("/usr/bin/") != std::string::npos) continue;
    const std::string text = wdtest::readFile(entry.path().string());
    for (const char* secret : kSecrets) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }
}

}  // namespace
