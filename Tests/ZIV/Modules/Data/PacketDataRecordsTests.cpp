// The data service's status words and the phone-number registration notification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierDataGlue.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/DataIndicatorSettings.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/PhoneNumberRegistrationNotification.h"
#include "entitlements/EntitlementServerAddress.h"

namespace {

// A registration model with settable answers.
class SettableRegistration final : public RegistrationInterface {
 public:
  bool isDataAttached() override { return fAttached; }
  int32_t getDataMode() override { return fDataMode; }
  int32_t getRadioAccessTechnology() override { return fRat; }
  bool fAttached = true;
  int32_t fDataMode = 0;
  int32_t fRat = 7;
};

class StatusRadio : public wdtest::FakeRadioModule {
 public:
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return fModel; }
  bool getCellularDataIsEnabled() override { return fCellularData; }
  std::shared_ptr<SettableRegistration> fModel = std::make_shared<SettableRegistration>();
  bool fCellularData = true;
};

class DataServiceStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    fRadio.fModel->fAttached = true;
    fRadio.fCellularData = true;
    getProductConfiguration().fHasBaseband = true;
    getProductConfiguration().fDeviceClass = 8;
    fSettings.values.clear();
    bindCarrierSettings(&fSettings);
  }
  void TearDown() override { bindCarrierSettings(nullptr); }
  // The words 2, 3, 4, 6, 9 and the count, from a record filled with 99 first.
  std::vector<int32_t> fill() {
    DataStatusWords words;
    for (int32_t& w : words) w = 99;
    const uint32_t n = fillDataServiceStatus(words);
    return {words[2], words[3], words[4], words[6], words[9], static_cast<int32_t>(n)};
  }

  StatusRadio& fRadio = wdtest::FakeRadioModule::installedRadio<StatusRadio>();
  wdtest::DataIndicatorSettings fSettings;
};

TEST_F(DataServiceStatus, WithoutBasebandTheWordsAreFixed) {
  getProductConfiguration().fHasBaseband = false;
  fRadio.fModel->fAttached = false;
  fRadio.fModel->fDataMode = 3;
  EXPECT_EQ(fill(), (std::vector<int32_t>{1, 7, 99, 7, 99, 9}));
}

TEST_F(DataServiceStatus, DataModesGiveTheirIndicators) {
  const std::map<int32_t, int32_t> expected = {{1, 1},  {10, 1}, {2, 2},  {3, 3},  {11, 3}, {12, 3}, {13, 3},
                                               {15, 3}, {4, 4},  {5, 5},  {6, 0},  {7, 0},  {8, 0},  {9, 0},
                                               {14, 7}, {0, 0},  {16, 0}, {-1, 0}, {17, 0}};
  for (const auto& [mode, indicator] : expected) {
    SCOPED_TRACE(mode);
    fRadio.fModel->fDataMode = mode;
    EXPECT_EQ(fill(), (std::vector<int32_t>{1, indicator, 99, 7, 99, 9}));
  }
}

TEST_F(DataServiceStatus, NotAttachedCellularDataOffAndTheOverride) {
  fRadio.fModel->fDataMode = 14;
  fRadio.fModel->fAttached = false;
  EXPECT_EQ(fill(), (std::vector<int32_t>{0, 0, 99, 7, 99, 9}));
  fRadio.fModel->fAttached = true;
  fRadio.fCellularData = false;
  EXPECT_EQ(fill(), (std::vector<int32_t>{1, 0, 0, 7, 99, 9}));
  fRadio.fCellularData = true;
  fRadio.fModel->fDataMode = 4;
  fSettings.values = {{"com.vorlane.carrier", "4G"}, {"com.vorlane.operator", "4G"}};
  for (uint32_t deviceClass : {10u, 14u}) {
    getProductConfiguration().fDeviceClass = deviceClass;
    EXPECT_EQ(fill(), (std::vector<int32_t>{1, 4, 99, 7, 7, 10}));
  }
  getProductConfiguration().fDeviceClass = 8;
  EXPECT_EQ(fill(), (std::vector<int32_t>{1, 4, 99, 7, 99, 9}));
}

TEST_F(DataServiceStatus, ABasebandDeviceWithoutARegistrationModelIsNotAttached) {
  auto model = fRadio.fModel;
  fRadio.fModel = nullptr;
  EXPECT_EQ(fill(), (std::vector<int32_t>{0, 0, 99, 0, 99, 9}));
  fRadio.fModel = model;
}

class PnrNotification : public ::testing::Test {
 protected:
  void SetUp() override { entitlements::setServerAddressForTesting("https://a.example/x"); }
  void TearDown() override { entitlements::setServerAddressForTesting(""); }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeClientEventSink fSink;
};

TEST_F(PnrNotification, PushesTheSignedNumberWithItsHeader) {
  notifyPhoneNumberRegistrationResponse({"+15551234", "AAEC", "2", "310410000000001"});
  const auto events = fSink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kHvEventIndicatorPhoneNumberRegistrationNotification);
  const vemo::dict& d = events[0].data;
  EXPECT_EQ(d.get_value("n").stringValue(), "+15551234");
  EXPECT_EQ(d.get_value("status").stringValue(), "success");
  EXPECT_EQ(d.get_value("v").stringValue(), "2");
  EXPECT_EQ(d.get_value("imsi").stringValue(), "310410000000001");
  std::vector<uint8_t> expected = {0x00, 0x01, 0x02};
  addPnrSignatureHeader(expected);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(d.get_value("s").dataValue(), expected);
}

TEST_F(PnrNotification, AFailedRegistrationAndTheOptionalKeys) {
  notifyPhoneNumberRegistrationResponse({"", "AAEC", "", ""});
  const auto events = fSink.events();
  ASSERT_EQ(events.size(), 1u);
  const vemo::dict& d = events[0].data;
  EXPECT_EQ(d.get_value("status").stringValue(), "http-failed");
  EXPECT_TRUE(d.contains("n"));
  EXPECT_EQ(d.get_value("n").stringValue(), "");
  EXPECT_FALSE(d.contains("v"));
  EXPECT_FALSE(d.contains("imsi"));
}

TEST_F(PnrNotification, BadSignaturesPushNothing) {
  struct Case {
    const char* signature;
    const char* address;
    const char* logger;
    const char* line;
    hvu::LogLevel level;
  } cases[] = {
      {"", "https://a.example/x", "ent.notification", "PNR response with empty signature", 80},
      {"AAE", "https://a.example/x", "ent.notification", "PNR response with undecodable signature", 80},
      {"A=EC", "https://a.example/x", "ent.notification", "PNR response with undecodable signature", 80},
      {"AAEC", "urn:x", "sms", "Unable to extract hostname from server address", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    fLogs.capture().clear();
    entitlements::setServerAddressForTesting(c.address);
    notifyPhoneNumberRegistrationResponse({"+1555", c.signature, "1", "3104"});
    EXPECT_TRUE(fSink.events().empty());
    const auto lines = fLogs.capture().linesOf(c.logger);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(lines[0].level, c.level);
  }
}

}  // namespace
