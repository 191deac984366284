// The cell-broadcast requests from a real client process ("spi") to the request server in this
// process, with the message-center bit in the model mask, an SMS facade over a service on the real
// cell broadcast base with a recording driver, a carrier file in the carrier settings, a
// "CellBroadcast" table in the default carrier bundle and the real persistent store, all under a
// temporary root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/SpiClient.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/VemoctlClient.h"
#include "Tests/ZIV/Modules/SMS/Source/CellBroadcastDoubles.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(SmsCellBroadcastClient, AClientSetsASwitchReadsTheTypesAndInjectsABroadcast) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer log;
  log.server()->start();
  fs::create_directories(root("/var/wireless/Library/Preferences"));
  ZIVPersistentProperties::instance();
  fs::create_directories(root("/bundles"));
  wdtest::writeFile(
      root("/bundles/carrier.plist"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CellBroadcast</key><dict>"
      "<key>SwitchGroupTitle</key><string>CB_TITLE</string>"
      "<key>AlertTypes</key><dict><key>amber</key><dict><key>EnabledByDefault</key><false/>"
      "<key>Title</key><string>CB_AMBER</string></dict></dict>"
      "<key>MessageIDParameters3GPP</key><array>"
      "<dict><key>AlertType</key><string>amber</string><key>FromServiceID</key><integer>4379</integer>"
      "<key>ToServiceID</key><integer>4380</integer></dict></array>"
      "</dict></dict></plist>\n");
  auto settings = CarrierSettings::instance();
  settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
  settings->executeSync([] {});
  const std::string bundle = CarrierBundleInterface::getDefaultBundlePath();
  fs::create_directories(root(bundle + "/en.lproj"));
  wdtest::writeFile(root(bundle + "/en.lproj/CellBroadcast.strings"),
                    "\"CB_TITLE\" = \"Emergency alerts\";\n\"CB_AMBER\" = \"Child abduction alerts\";\n");
  getProductConfiguration().fSupportsCellBroadcast = true;
  setModelMask(0x20000);
  auto service = cbtest::WishingService::make();
  auto driver = std::make_shared<cbtest::RecordingDriver>();
  service->setDriver(driver);
  sms::Controller::setInstanceForTesting(std::make_shared<sms::Controller>(service));

  const std::string program = wdtest::installSpiClient(root);
  auto server = WdVemoServer::create(false);
  WdVemoServer::start();
  ASSERT_TRUE(log.capture().waitFor("Hv server handlers installed", 1, 30s));
  wdtest::VemoctlClient client(program, {});
  ASSERT_TRUE(client.ready());

  EXPECT_EQ(vemo::toJson(client.request(
                R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"amber",)"
                R"("kSmsCellBroadcastEnabled":true})")),
            R"({"kDidSucceed":true,"kSmsCellBroadcastAlertTypes":"amber"})");
  service->settle();
  EXPECT_EQ(driver->take(), (std::vector<std::string>{"3gpp 4379-4380", "3gpp2", "activate 1 on", "activate 0 on"}));
  EXPECT_EQ(vemo::toJson(client.request(
                R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"amber"})")),
            R"({"kSmsCellBroadcastEnabled":true,"kDidSucceed":true})");

  EXPECT_EQ(vemo::toJson(client.request(R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})")),
            R"({"kSmsCellBroadcastAlertTypes":{"AlertTypes":{"amber":{"EnabledByDefault":false,)"
            R"("Title":"Child abduction alerts"}},"SwitchGroupTitle":"Emergency alerts"}})");

  client.send(R"({"kRequest":"kInjectCellBroadcastMessage","kInjectCellBroadcastMessage":"test alert"})");
  service->settle();
  EXPECT_EQ(driver->take(), std::vector<std::string>{"inject test alert"});
  client.exit();

  sms::Controller::setInstanceForTesting(nullptr);
  setModelMask(0);
  getProductConfiguration().fSupportsCellBroadcast = false;
}

}  // namespace
