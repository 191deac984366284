// The configuration over the real carrier-settings look-up: a carrier bundle with
// "CarrierEntitlements" in front of the default bundle, and the seams of the base library that
// code below the entitlements library reads it through.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierDataGlue.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ModelMask.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/EntitlementServerAddress.h"
#include "entitlements/EntitlementTypes.h"

namespace {

void writeBundle(const wdtest::TempRoot& root, const std::string& devicePath, const std::string& entries) {
  std::filesystem::create_directories(root("/bundles"));
  wdtest::writeFile(root(devicePath), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                          entries + "</dict></plist>\n");
}

TEST(CarrierEntitlementsLookup, CarrierBundleInFrontOfTheDefaultOne) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  writeBundle(root, "/bundles/carrier.plist",
              "<key>CarrierEntitlements</key><dict><key>ServerAddress</key><string>https://ent.example.net/x</string>"
              "<key>SupportedEntitlements</key><integer>132</integer><key>UpdatePeriod</key><integer>12</integer>"
              "</dict>");
  writeBundle(root, "/bundles/default.plist",
              "<key>CarrierEntitlements</key><dict><key>UpdatePeriod</key><integer>1</integer></dict>"
              "<key>AllowedServicesTypeMaskOnInternet</key><integer>32768</integer>");
  auto settings = CarrierSettings::instance();
  settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
  settings->loadPreferenceFile(kCarrierSettingsDefaultDomain, "/bundles/default.plist");
  settings->executeSync([] {});

  TsStringRef carrier = TSSTR("com.vorlane.carrier");
  EXPECT_EQ(entitlements::getServerAddress(1, carrier), "https://ent.example.net/x");
  EXPECT_EQ(entitlements::getUpdatePeriodMinutes(1, carrier), 720) << "the carrier's dictionary, not the default's";
  EXPECT_EQ(entitlements::toString(entitlements::getSupportedEntitlements(1, carrier)),
            "[VistacallOverCellular, VoWiFi, ]");
  setModelMask(0x1000);
  EXPECT_TRUE(entitlements::isEntitlementTrafficAllowedOnInternet(1, carrier)) << "the default bundle's mask";
  setModelMask(0);

  // Below this library: the phone-number signature's header names the bundle's host, and the
  // supported set reaches the base library's seam.
  entitlements::setServerAddressForTesting("");
  EXPECT_EQ(entitlements::getServerAddress(1, std::string("com.vorlane.carrier.data")), "https://ent.example.net/x");
  std::vector<uint8_t> signature = {0xAA};
  addPnrSignatureHeader(signature);
  const std::string host = "ent.example.net";
  std::vector<uint8_t> expected = {0x01, 0x00, static_cast<uint8_t>(host.size())};
  expected.insert(expected.end(), host.begin(), host.end());
  expected.insert(expected.end(), {0x00, 0x01, 0xAA});
  EXPECT_EQ(signature, expected);
  EXPECT_EQ(entitlements::toString(entitlements::getSupportedEntitlements(1, std::string("com.vorlane.carrier"))),
            "[VistacallOverCellular, VoWiFi, ]");
  EXPECT_EQ(entitlements::toString(entitlements::getSupportedEntitlements(0, std::string("com.vorlane.carrier"))),
            "[]");

  // A test's own address still wins over the binding.
  entitlements::setServerAddressForTesting("https://test.example/x");
  EXPECT_EQ(entitlements::getServerAddress(1, std::string("com.vorlane.carrier.data")), "https://test.example/x");
  entitlements::setServerAddressForTesting("");
}

}  // namespace
