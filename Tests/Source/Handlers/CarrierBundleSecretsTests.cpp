// APN passwords sent through the carrier-bundle requests to the request server of this process,
// and relayed back from the paired phone, on an internal build (whole messages are logged) with
// every logger at its most verbose: the data settings and the client get the values, no log file
// under the root holds one, and the lines and dumps show them redacted.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "s3cret";

class CarrierBundleSecrets : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  void SetUp() override {
    // Before the log server is made (in the fixture's set-up): it reads the build type.
    wdtest::setBuildKind(fRoot, wdtest::BuildKind::kInternal);
    fs::create_directories(fRoot("/var/wireless/Library/Preferences"));
    RestFixture::SetUp();
    for (const auto& [name, level] : fLog->copyConfiguredLevels()) fLog->setDomainLevel(name, 0);
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    setModelMask(0x4000);
    dm::data::testing::clear();
    fRelay->setCBValue({"APNs", "attach"}, vemo::fromJson(R"({"apn":"a","password":"s3cret"})"));
    PhoneServicesInterface::bind(fRelay);
  }
  void TearDown() override {
    PhoneServicesInterface::bind(nullptr);
    dm::data::testing::clear();
    setModelMask(0);
    RestFixture::TearDown();
  }

  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
};

TEST_F(CarrierBundleSecrets, PasswordsReachTheirTargetsAndNoLog) {
  if (!wdVemoServerFullDumps()) GTEST_SKIP() << "build type fixed earlier in this process";
  const std::string modifyOther =
      R"({"kRequest":"kCarrierBundleModifyAttachAPNSettings","kCarrierBundleAttachAPNSettings":{"other":{"apn":"a","password":"s3cret"}}})";
  const std::string modify3GPP =
      R"({"kRequest":"kCarrierBundleModifyAttachAPNSettings","kCarrierBundleAttachAPNSettings":{"3GPP":{"password":"s3cret"}}})";
  // Plain requests: the client stays a moment, so that the server can take its permissions.
  wdtest::ChildProcess other({vemoctl("spi-client"), "listen", kWdVemoServiceName, modifyOther, "--timeout", "1.5"});
  EXPECT_EQ(other.wait(std::chrono::seconds(60)), 0);
  ASSERT_TRUE(fLines->waitFor("3GPP dictionary was not found in the provided Attach APN dictionary: "));
  EXPECT_TRUE(dm::data::testing::lastAttachAPNSettings() == nullptr);
  wdtest::ChildProcess threeGPP({vemoctl("spi-client"), "listen", kWdVemoServiceName, modify3GPP, "--timeout", "1.5"});
  EXPECT_EQ(threeGPP.wait(std::chrono::seconds(60)), 0);
  // The second request was handled once the reply request after it is answered.
  EXPECT_EQ(send("spi-client", R"({"kRequest":"kVoiceCarrierBundleValueGet","kVoiceCarrierBundleKeyHierarchy":["APNs","attach"]})"),
            R"({"kVoiceCarrierBundleValue":{"apn":"a","password":"s3cret"}})");
  auto passed = dm::data::testing::lastAttachAPNSettings();
  ASSERT_TRUE(passed);
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(passed.get())), R"({"AttachAPN":{"3GPP":{"password":"s3cret"}}})");

  // The server writes a reply's line once the reply is out: the client can have it first.
  ASSERT_TRUE(fLines->waitFor("reply to request 'kVoiceCarrierBundleValueGet'. Full reply: "));
  fLog->flush()->wait(std::chrono::seconds(10));
  // The two modify requests' dumps, the relayed value's reply and the "not found" line.
  size_t requests = 0;
  size_t replies = 0;
  size_t notFound = 0;
  for (const std::string& line : fLines->texts()) {
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    if (line.find("\"password\": \"<redacted>\"") == std::string::npos) continue;
    requests += line.find("request: kCarrierBundleModifyAttachAPNSettings. Full request: ") != std::string::npos;
    replies += line.find("reply to request 'kVoiceCarrierBundleValueGet'. Full reply: ") != std::string::npos;
    notFound += line.find("3GPP dictionary was not found in the provided Attach APN dictionary: ") != std::string::npos;
  }
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(replies, 1u);
  EXPECT_EQ(notFound, 1u);
  for (const auto& entry : fs::recursive_directory_iterator(fRoot("/"))) {
    if (!entry.is_regular_file() || entry.path().string().find("/usr/bin/") != std::string::npos) continue;
    EXPECT_EQ(wdtest::readFile(entry.path().string()).find(kSecret), std::string::npos) << entry.path();
  }
}

}  // namespace
