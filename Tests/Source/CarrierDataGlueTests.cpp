// The carrier-bundle glue: the phone-number signature's header and the data-indicator override.

#include "Source/CarrierDataGlue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/DataIndicatorSettings.h"
#include "Tests/Support/LogCapture.h"
#include "entitlements/EntitlementServerAddress.h"

namespace {

class CarrierDataGlue : public ::testing::Test {
 protected:
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::LogCapture* fLog = &fLogs.capture();
};

TEST_F(CarrierDataGlue, PnrSignatureHeader) {
  struct Case {
    const char* address;
    std::vector<uint8_t> expected;
    const char* line;
  } cases[] = {
      {"https://a.example/x",
       {0x01, 0x00, 0x09, 'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x00, 0x02, 0xAA, 0xBB},
       "Converted HTTP PNR signature; added header 01 00 09 61 2e 65 78 61 6d 70 6c 65 00 02"},
      {"", {}, "Unable to convert server address to TsURLSharedRef"},
      {"urn:x", {}, "Unable to extract hostname from server address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    fLog->clear();
    entitlements::setServerAddressForTesting(c.address);
    std::vector<uint8_t> data = {0xAA, 0xBB};
    addPnrSignatureHeader(data);
    EXPECT_EQ(data, c.expected);
    EXPECT_THAT(fLog->textsOf("sms"), ::testing::ElementsAre(c.line));
  }
}

TEST_F(CarrierDataGlue, DataIndicatorOverride) {
  wdtest::DataIndicatorSettings settings;
  bindCarrierSettings(&settings);
  struct Case {
    uint32_t deviceClass;
    std::map<std::string, std::string> values;
    int32_t indicator;
    bool result;
    int32_t out;
  } cases[] = {
      {10, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}}, 3, true, 7},
      {10, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}}, 4, true, 7},
      {14, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}}, 5, true, 7},
      {10, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}}, 2, true, 2},
      {10, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}}, 6, true, 6},
      {8, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}}, 4, false, -1},
      {10, {{"com.vorlane.carrier", "4G"}}, 4, false, -1},
      {10, {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "LTE"}}, 4, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.deviceClass << " " << c.values.size() << " " << c.indicator);
    getProductConfiguration().fDeviceClass = c.deviceClass;
    settings.values = c.values;
    int32_t out = -1;
    EXPECT_EQ(getDataIndicatorOverride(c.indicator, &out), c.result);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_GE(fLog->count("Data Indicator override string in carrier bundle: 4G, operator bundle: 4G"), 5u);
  bindCarrierSettings(nullptr);
}

}  // namespace
