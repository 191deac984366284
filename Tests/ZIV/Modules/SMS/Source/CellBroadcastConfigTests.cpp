// The cell broadcast configuration over a carrier file loaded into the carrier settings and the
// persistent store of the process's root: when cell broadcast is supported, which setting an
// alert type has (the stored byte over the bundle's default), and the ranges and entries of the
// switched-on types the baseband would be given.
#include "ZIV/Modules/SMS/Source/CellBroadcastConfig.h"
#include "ZIV/Modules/SMS/Source/CellBroadcastService.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/Files.h"
#include "Tests/ZIV/Modules/SMS/Source/CellBroadcastDoubles.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

namespace fs = std::filesystem;
using Range = CellBroadcastConfig::Range3gpp;
using Entry = CellBroadcastConfig::Entry3gpp2;

// The persistent store keeps the path it was made with: made once, in the process's root.
ZIVPersistentProperties* processStore() {
  static ZIVPersistentProperties* made = [] {
    wdtest::useProcessRoot();
    fs::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    return ZIVPersistentProperties::instance();
  }();
  return made;
}

const char* const kAlertTypes =
    "<key>AlertTypes</key><dict>"
    "<key>presidential</key><dict><key>EnabledByDefault</key><true/></dict>"
    "<key>amber</key><dict><key>EnabledByDefault</key><false/></dict>"
    "<key>test</key><dict/>"
    "</dict>"
    "<key>MessageIDParameters3GPP</key><array>"
    "<dict><key>AlertType</key><string>presidential</string><key>FromServiceID</key><integer>4370</integer>"
    "<key>ToServiceID</key><integer>4370</integer></dict>"
    "<dict><key>AlertType</key><string>amber</string><key>FromServiceID</key><integer>4379</integer>"
    "<key>ToServiceID</key><integer>4379</integer></dict>"
    "<dict><key>AlertType</key><string>presidential</string><key>FromServiceID</key><integer>4383</integer></dict>"
    "</array>"
    "<key>MessageIDParameters3GPP2</key><array>"
    "<dict><key>AlertType</key><string>presidential</string><key>Category</key><integer>4096</integer>"
    "<key>Language</key><integer>1</integer></dict>"
    "</array>";

class CellBroadcast : public ::testing::Test {
 protected:
  void SetUp() override {
    fStore = processStore();
    for (const char* type : {"presidential", "amber", "test"}) fStore->remove(std::string("CellBroadcastSetting:") + type);
    getProductConfiguration().fSupportsCellBroadcast = true;
    getProductConfiguration().fDeviceClass = 15;
  }
  void TearDown() override {
    getProductConfiguration().fSupportsCellBroadcast = false;
    getProductConfiguration().fDeviceClass = 0;
  }
  void carrier(const std::string& cellBroadcast) {
    fs::create_directories(wdtest::processRoot() + "/bundles");
    wdtest::writeFile(wdtest::processRoot() + "/bundles/carrier.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CellBroadcast</key>"
                      "<dict>" + cellBroadcast + "</dict></dict></plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
    settings->executeSync([] {});
  }
  bool sms(const std::string& line) const { return fLogs.has("sms", line); }

  wdtest::ScopedDefaultLogServer fLogs;
  ZIVPersistentProperties* fStore = nullptr;
  CellBroadcastConfig fConfig;
};

TEST_F(CellBroadcast, SupportFollowsTheProductAndTheDeviceCategory) {
  struct Case {
    bool product;
    uint32_t category;
    const char* minimum;  // null: none
    bool supported;
  };
  const Case cases[] = {
      {false, 8, nullptr, false}, {true, 8, nullptr, true}, {true, 15, "3", true},
      {true, 2, "3", false},      {true, 8, "3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.category) + " " + (c.minimum ? c.minimum : "-"));
    getProductConfiguration().fSupportsCellBroadcast = c.product;
    getProductConfiguration().fDeviceClass = c.category;
    carrier(c.minimum ? std::string("<key>MinimumDeviceCategorySupported</key><integer>") + c.minimum + "</integer>" : "");
    EXPECT_EQ(fConfig.isCmasSupported(), c.supported);
  }
  EXPECT_TRUE(sms("Device does not support CMAS"));
  EXPECT_TRUE(sms("Device is not assigned a category, assuming supported"));
}

TEST_F(CellBroadcast, TheStoredSwitchWinsOverTheBundlesDefault) {
  carrier(kAlertTypes);
  bool enabled = false;
  EXPECT_TRUE(fConfig.getCellBroadcastSetting(std::string("amber"), enabled));
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(fConfig.setCellBroadcastSetting(std::string("amber"), true));
  EXPECT_TRUE(fConfig.getCellBroadcastSetting(std::string("amber"), enabled));
  EXPECT_TRUE(enabled);
  // Kept as the store's hex byte.
  std::string stored;
  EXPECT_TRUE(fStore->getString("CellBroadcastSetting:amber", stored));
  EXPECT_EQ(stored, "0x1");

  // No "EnabledByDefault" and nothing stored: found, the output as it was.
  bool untouched = true;
  EXPECT_TRUE(fConfig.getCellBroadcastSetting(std::string("test"), untouched));
  EXPECT_TRUE(untouched);
  EXPECT_TRUE(sms("Cannot retrieve EnabledByDefault from the carrier bundle for alert type test"));
  EXPECT_FALSE(fConfig.getCellBroadcastSetting(std::string("unknown"), enabled));
  EXPECT_TRUE(sms("Not a known alert type unknown"));
  EXPECT_FALSE(fConfig.getCellBroadcastSetting(std::nullopt, enabled));
  EXPECT_TRUE(sms("Invalid alert type"));
  EXPECT_FALSE(fConfig.setCellBroadcastSetting(std::string("unknown"), true));
}

TEST_F(CellBroadcast, TheSwitchedOnTypesGiveTheConfiguration) {
  carrier(kAlertTypes);
  std::vector<Range> ranges;
  std::vector<Entry> entries;
  EXPECT_TRUE(fConfig.readCmasConfiguration(ranges, entries));
  EXPECT_EQ(ranges, (std::vector<Range>{{4370, 4370, 1}}));
  EXPECT_EQ(entries, (std::vector<Entry>{{4096, 1, 1}}));
  EXPECT_TRUE(sms("Failed to retrieve ToServiceID in MessageID dictionary"));

  // Every type off: nothing to give.
  for (const char* type : {"presidential", "amber", "test"}) ASSERT_TRUE(fConfig.setCellBroadcastSetting(std::string(type), false));
  ranges.clear();
  entries.clear();
  EXPECT_FALSE(fConfig.readCmasConfiguration(ranges, entries));
  EXPECT_TRUE(sms("3GPP does not have any configuration"));
  EXPECT_TRUE(sms("3GPP2 does not have any configuration"));
}

using cbtest::RecordingDriver;
using cbtest::WishingService;

TEST_F(CellBroadcast, PushesSendTheConfigurationThenActivateEachMode) {
  carrier(kAlertTypes);
  auto service = WishingService::make();
  // Without a driver only the activation is remembered.
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_TRUE(fLogs.has("sms", "WMS Driver is not yet available"));
  auto driver = std::make_shared<RecordingDriver>();
  service->setDriver(driver);

  const std::vector<std::string> full = {"3gpp 4370-4370", "3gpp2 4096/1", "activate 1 on", "activate 0 on"};
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_EQ(driver->take(), full);
  // The same wish again activates again until both modes confirmed it.
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_EQ(driver->take(), full);
  service->confirmActivation(0);
  service->confirmActivation(1);
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_EQ(driver->take(), (std::vector<std::string>{"3gpp 4370-4370", "3gpp2 4096/1"}));
  EXPECT_TRUE(fLogs.has("sms", "Activation (1) has been done before"));

  // The switch off is the wish: the next push deactivates.
  service->setCellBroadcastEnabled(false);
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_EQ(driver->take(), (std::vector<std::string>{"3gpp 4370-4370", "3gpp2 4096/1", "activate 1 off", "activate 0 off"}));
  service->setCellBroadcastEnabled(true);

  // Every type off: deactivated.
  for (const char* type : {"presidential", "amber", "test"}) ASSERT_TRUE(fConfig.setCellBroadcastSetting(std::string(type), false));
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_EQ(driver->take(), (std::vector<std::string>{"activate 1 off", "activate 0 off"}));
  // Through the facade a service's pushes reach the driver.
  sms::Controller facade(service);
  ASSERT_TRUE(facade.setCellBroadcastSetting(std::string("presidential"), true));
  service->settle();
  EXPECT_EQ(driver->take(), (std::vector<std::string>{"3gpp 4370-4370", "3gpp2 4096/1", "activate 1 on", "activate 0 on"}));
  EXPECT_TRUE(fLogs.has("sms", "Deactivating the CMAS as could not read the config from operator bundle"));

  service->injectCellBroadcastMessage("hello");
  service->settle();
  EXPECT_EQ(driver->take(), std::vector<std::string>{"inject hello"});
}

TEST_F(CellBroadcast, NothingIsPushedBeforeTheMessagingServiceIsReady) {
  carrier(kAlertTypes);
  getProductConfiguration().fWmsReadyIndication = true;
  auto service = WishingService::make();
  auto driver = std::make_shared<RecordingDriver>();
  service->setDriver(driver);
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_TRUE(driver->take().empty());
  EXPECT_TRUE(fLogs.has("sms", "WMS ready indication is supported but WMS service state is not ready"));
  service->setWmsReady(true);
  service->pushCellBroadcastConfiguration();
  service->settle();
  EXPECT_EQ(driver->take().size(), 4u);
  getProductConfiguration().fWmsReadyIndication = false;
  // Without cell broadcast on the product nothing goes.
  getProductConfiguration().fSupportsCellBroadcast = false;
  service->pushCellBroadcastConfiguration();
  service->injectCellBroadcastMessage("x");
  service->settle();
  EXPECT_TRUE(driver->take().empty());
  EXPECT_TRUE(fLogs.has("sms", "Device inherently does not support cell broadcast, not pushing any configuration"));
  EXPECT_TRUE(fLogs.has("sms", "Inject Cell Broadcast: Device does not support CMAS"));
}

// The facade answers the settings from the configuration once a service stands behind it, and a
// set pushes the configuration again.
class PushCountingService : public sms::Service {
 public:
  std::shared_ptr<sms::Model> createOutgoingModel() override { return nullptr; }
  void setMessageDatabaseFull(bool) override {}
  void setCellBroadcastEnabled(bool) override {}
  bool isCellBroadcastEnabled() override { return true; }
  sms::TextEncoding getDefaultTextEncoding() override { return sms::kBestGuess; }
  void sendMessages(const std::vector<std::shared_ptr<sms::SendModel>>&) override {}
  void setTestMode(bool) override {}
  void pushCellBroadcastConfiguration() override { ++fPushes; }
  void injectCellBroadcastMessage(const std::string& text) override { fInjected.push_back(text); }
  int fPushes = 0;
  std::vector<std::string> fInjected;
};

TEST_F(CellBroadcast, TheFacadeForwardsToTheConfigurationAndItsService) {
  carrier(kAlertTypes);
  sms::Controller none;
  EXPECT_FALSE(none.getCellBroadcastSetting(std::string("presidential")).success);
  EXPECT_FALSE(none.setCellBroadcastSetting(std::string("presidential"), false));
  auto service = std::make_shared<PushCountingService>();
  sms::Controller facade(service);
  sms::Controller::CellBroadcastSetting setting = facade.getCellBroadcastSetting(std::string("presidential"));
  EXPECT_TRUE(setting.success);
  EXPECT_TRUE(setting.enabled);
  EXPECT_TRUE(facade.setCellBroadcastSetting(std::string("presidential"), false));
  EXPECT_EQ(service->fPushes, 1);
  EXPECT_TRUE(fLogs.has("sms", "Cell broadcast setting has been changed, pushing the configuration to baseband again"));
  EXPECT_FALSE(facade.getCellBroadcastSetting(std::string("presidential")).enabled);
  EXPECT_FALSE(facade.setCellBroadcastSetting(std::string("unknown"), true));
  EXPECT_EQ(service->fPushes, 1);
  facade.injectCellBroadcastMessage("hello");
  EXPECT_EQ(service->fInjected, std::vector<std::string>{"hello"});
}

TEST_F(CellBroadcast, ClientsGetTheAlertTypesLocalizedFromTheCellBroadcastTable) {
  const std::string bundle = CarrierBundleInterface::getDefaultBundlePath();
  fs::create_directories(wdtest::processRoot() + bundle + "/en.lproj");
  wdtest::writeFile(wdtest::processRoot() + bundle + "/en.lproj/CellBroadcast.strings",
                    "\"CB_TITLE\" = \"Emergency alerts\";\n\"CB_AMBER\" = \"Child abduction alerts\";\n");
  carrier("<key>SwitchGroupTitle</key><string>CB_TITLE</string><key>AlertTypes</key><dict>"
          "<key>amber</key><dict><key>EnabledByDefault</key><false/><key>Title</key><string>CB_AMBER</string></dict>"
          "</dict>");
  sms::Controller none;
  EXPECT_FALSE(none.copyCellBroadcastAlertTypes());
  auto service = WishingService::make();
  sms::Controller facade(service);
  EXPECT_EQ(vemo::toJson(facade.copyCellBroadcastAlertTypes()),
            R"({"AlertTypes":{"amber":{"EnabledByDefault":false,"Title":"Child abduction alerts"}},)"
            R"("SwitchGroupTitle":"Emergency alerts"})");
  // Without a title only the types; without cell broadcast nothing.
  carrier("<key>AlertTypes</key><dict><key>amber</key><dict/></dict>");
  EXPECT_EQ(vemo::toJson(facade.copyCellBroadcastAlertTypes()), R"({"AlertTypes":{"amber":{}}})");
  getProductConfiguration().fSupportsCellBroadcast = false;
  EXPECT_FALSE(facade.copyCellBroadcastAlertTypes());
  EXPECT_TRUE(sms("Copy Cell Broadcast Alert Types: Device does not support CMAS"));
}

TEST_F(CellBroadcast, TheFacadeAsksTheServiceItsReadiness) {
  auto service = WishingService::make();
  sms::Controller facade(service);
  sms::Controller none;
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    std::function<bool(sms::Controller&)> ask;
  };
  const Case cases[] = {
      {"service centre", [&](bool on) { service->setServiceCenterAddress(on ? ZIVPhoneNumber("+15551234") : ZIVPhoneNumber()); },
       [](sms::Controller& c) { return c.isServiceCenterAddressAvailable(); }},
      {"over IMS", [&](bool on) { service->setSmsOverImsAvailable(on); },
       [](sms::Controller& c) { return c.isSmsOverImsAvailable(); }},
      {"online", [&](bool on) { service->setSmsServiceOnline(on); },
       [](sms::Controller& c) { return c.isSmsServiceOnline(); }},
      {"ready", [&](bool on) { service->setSmsReadyState(on); },
       [](sms::Controller& c) { return c.getSmsReadyState(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.ask(facade));
    c.set(true);
    EXPECT_TRUE(c.ask(facade));
    EXPECT_FALSE(c.ask(none));
    c.set(false);
    EXPECT_FALSE(c.ask(facade));
  }
  EXPECT_TRUE(sms("Received a call to check if Service Center Address is Available"));
  EXPECT_TRUE(sms("Service Center Address availability 1"));
  EXPECT_TRUE(sms("Service Center Address availability 0"));
}

TEST_F(CellBroadcast, ASimulatedDeliverPduReachesTheServicesDelivery) {
  auto service = WishingService::make();
  sms::Controller facade(service);
  // SMS-DELIVER from +123, "hello" in GSM 7-bit.
  facade.simulateSmsReceived("000403912143" "0000" "99309251619580" "05" "E8329BFD06");
  service->settle();
  EXPECT_EQ(service->fDelivered, std::vector<std::string>{"-1 +123 hello"});
  EXPECT_TRUE(sms("Simulated sms received"));
  for (const char* bad : {"0791", "zz", ""}) {
    SCOPED_TRACE(bad);
    facade.simulateSmsReceived(bad);
  }
  service->settle();
  EXPECT_EQ(service->fDelivered.size(), 1u);
  EXPECT_EQ(fLogs.count("sms", "Failed to decode the sms pdu for simulation"), 3u);
}

}  // namespace
