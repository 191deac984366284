// Whether the carrier uses OMA-DM and its APN values, from carrier files loaded into the real
// carrier settings.

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/TempRoot.h"

namespace {

class DMSettings : public ::testing::Test {
 protected:
  void SetUp() override { ts::testing::resetPreferencesCache(); }
  void TearDown() override {
    dmtest::loadCarrierFile("");
    dmtest::loadCarrierFile("", kCarrierSettingsDefaultDomain);
    ts::testing::resetPreferencesCache();
  }
  wdtest::TempRoot fRoot;
};

TEST_F(DMSettings, OnlyADictionaryInTheCarrierDomainMeansOMADMAndOnlyABooleanTrueItsAPNs) {
  struct Case {
    const char* name;
    const char* carrier;        // dictionary body of the carrier file
    const char* defaultBundle;  // dictionary body of the default bundle
    bool using_;
    bool apns;
  } cases[] = {
      {"a dictionary", "<key>DeviceManagement</key><dict/>", "", true, false},
      {"not a dictionary", "<key>DeviceManagement</key><string>yes</string>", "", false, false},
      {"absent", "<key>Other</key><true/>", "", false, false},
      {"only in the default bundle", "",
       "<key>DeviceManagement</key><dict><key>UseAPNValuesFromOMADM</key><true/></dict>", false, false},
      {"APN values true", "<key>DeviceManagement</key><dict><key>UseAPNValuesFromOMADM</key><true/></dict>", "",
       true, true},
      {"APN values the string true",
       "<key>DeviceManagement</key><dict><key>UseAPNValuesFromOMADM</key><string>true</string></dict>", "", true,
       false},
      {"APN values false", "<key>DeviceManagement</key><dict><key>UseAPNValuesFromOMADM</key><false/></dict>", "",
       true, false},
      {"APN values beside a non-dictionary", "<key>DeviceManagement</key><array><true/></array>"
                                             "<key>UseAPNValuesFromOMADM</key><true/>", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dmtest::loadCarrierFile(c.defaultBundle, kCarrierSettingsDefaultDomain);
    dmtest::loadCarrierFile(c.carrier);
    EXPECT_EQ(usingOMADM(), c.using_);
    EXPECT_EQ(useAPNValuesFromOMADM(), c.apns);
  }
}

}  // namespace
