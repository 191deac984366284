// The carrier-bundle APN storage on a carrier-settings double with values per domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"

namespace {

constexpr const char* kData = "com.vorlane.carrier.data";
constexpr const char* kCarrier = "com.vorlane.carrier";

class CBAPNStorageTest : public ::testing::Test {
 protected:
  CBAPNStorageTest() : fNames(wdtest::FakeBundleHandler::installed()) { fNames.setNames("Data.bundle", "Data.bundle"); }

  std::vector<std::string> refreshLines() { return fLog->textsOf("DATA:cb-apn:refresh"); }
  // "CB.40 tech 44 type 0x1 tech-type 0x0" per record, in order (read through the dump).
  std::vector<std::string> records(CB_APN_Storage& storage) { return apntest::dumpedRecords(*fLog, storage); }

  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::FakeBundleHandler& fNames;
  wdtest::ScopedLogCapture fLog;
  apntest::NoPasswordInAnyLine fNoPassword;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST_F(CBAPNStorageTest, AFirstElementWithoutConfigurationIsTheLegacyFormat) {
  fCarrier.set(kData, "apns", R"([{"apn":"a","technology-mask":8,"type-mask":1},{"apn":"b","type-mask":4},{"apn":"c"}])");
  CB_APN_StorageImpl storage;
  EXPECT_TRUE(storage.isLegacy());
  auto lines = refreshLines();
  EXPECT_TRUE(contains(lines, "3 APN(s) in CB of legacy format.single bundle")) << testing::PrintToString(lines);
  EXPECT_TRUE(contains(lines, "cellularDataBundleName: Data.bundle")) << "both names exist, though the same";
  EXPECT_FALSE(contains(lines, "reading APNs from: com.vorlane.carrier"));
  auto a = storage.getAPN(1, 32, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fTechMask, 44u);
  EXPECT_EQ(a->shortName(), "CB.40");
  EXPECT_EQ(storage.getAPN(4, 4, false)->shortName(), "CB.41");
}

TEST_F(CBAPNStorageTest, ModernSectionsCountAcrossAndSkipWhatHasNoNumberMask) {
  fCarrier.set(kData, "apns",
               R"([{"technology-mask":1,"configuration":[{"apn":"u0","password":"s3cret","type-mask":1},{"apn":"u1","type-mask":4},{"apn":"u2"}]},)"
               R"({"technology-mask":"8","configuration":[{"apn":"ignored","type-mask":1}]},)"
               R"({"technology-mask":10,"configuration":[{"apn":"c0","type-mask":1},"junk",{"apn":"c1","type-mask":4}]},)"
               R"({"technology-mask":8}])");
  CB_APN_StorageImpl storage;
  EXPECT_FALSE(storage.isLegacy());
  auto lines = refreshLines();
  EXPECT_TRUE(contains(lines, "reading APNs from: com.vorlane.carrier.data"));
  EXPECT_TRUE(contains(lines, "Found 4 APNS in com.vorlane.carrier.data"));
  EXPECT_TRUE(contains(lines, "No technology mask for CB APN configuration 1, - ignore whole section"));
  EXPECT_TRUE(contains(lines, "5 APN(s) in CB of modern format.single bundle")) << testing::PrintToString(lines);
  auto recs = records(storage);
  ASSERT_EQ(recs.size(), 5u);
  const char* expected[] = {"src:CB.40, name:'u0'", "src:CB.41, name:'u1'", "src:CB.42, name:'u2'",
                            "src:CB.43, name:'c0'", "src:CB.44, name:'c1'"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(recs[i].rfind(expected[i], 0), 0u) << recs[i];
  EXPECT_NE(recs[0].find("tech-mask:0x4 (GSM/UMTS)"), std::string::npos) << recs[0];
  EXPECT_NE(recs[3].find("tech-mask:0x28 (CDMA, LTE)"), std::string::npos) << recs[3];
}

TEST_F(CBAPNStorageTest, WithoutAnArrayThereIsNothing) {
  for (const char* value : {"null", "[]", R"({"apn":"a"})"}) {
    SCOPED_TRACE(value);
    if (std::string(value) == "null") {
      fCarrier.remove(kData, "apns");
    } else {
      fCarrier.set(kData, "apns", value);
    }
    fLog->clear();
    CB_APN_StorageImpl storage;
    EXPECT_TRUE(contains(refreshLines(), "No APNS in com.vorlane.carrier.data"));
    EXPECT_TRUE(contains(refreshLines(), "0 APN(s) in CB of modern format.single bundle"));
    EXPECT_EQ(storage.getAPN(1, 44, false), nullptr);
    EXPECT_EQ(storage.getTechnology(), kWirelessTechnologyGsmUmts);
  }
}

TEST_F(CBAPNStorageTest, TwoBundlesShareTheConnectionTypesAndTheCounter) {
  fNames.setNames("Data.bundle", "Carrier.bundle");
  const char* record = R"([{"apn":"%s","type-mask":131075,"tech-type-mask":131073}])";
  char data[128];
  char carrier[128];
  snprintf(data, sizeof data, record, "d");
  snprintf(carrier, sizeof carrier, record, "c");
  fCarrier.set(kData, "apns", data);
  fCarrier.set(kCarrier, "apns", carrier);
  fCarrier.set("default", "apns", R"([{"apn":"from the default bundle"}])");
  CB_APN_StorageImpl storage;
  auto lines = refreshLines();
  const std::vector<std::string> order = {"cellularDataBundleName: Data.bundle", "carrierBundleName: Carrier.bundle",
                                          "reading APNs from: com.vorlane.carrier.data",
                                          "reading APNs from: com.vorlane.carrier",
                                          "2 APN(s) in CB of legacy format.dual bundle"};
  std::vector<std::string> seen;
  for (const auto& l : lines) {
    if (contains(order, l)) seen.push_back(l);
  }
  EXPECT_EQ(seen, order);
  auto recs = records(storage);
  ASSERT_EQ(recs.size(), 2u);
  // From the data bundle: bit 0 kept, VVM and IM gone, no tech-type mask.
  EXPECT_EQ(recs[0].rfind("src:CB.40, name:'d', username:'', auth-type:'', type-mask:[I](0x1), AllowedProtocolMask", 0), 0u)
      << recs[0];
  // From the carrier bundle: no type, IM alone on the tech-type mask.
  EXPECT_EQ(recs[1].rfind("src:CB.41, name:'c', username:'', auth-type:'', type-mask:[](0x0), tech-type-mask:[S](0x20000)", 0),
            0u)
      << recs[1];
}

TEST_F(CBAPNStorageTest, TheInternetFallbackStoresACopyAndEarlierHoldersKeepTheirs) {
  fCarrier.set(kData, "apns",
               R"([{"technology-mask":1,"configuration":[{"apn":"gsm","type-mask":1}]},)"
               R"({"technology-mask":8,"configuration":[{"apn":"mms","type-mask":4},{"apn":"mms2","type-mask":4}]}])");
  CB_APN_StorageImpl storage;
  auto before = storage.getAPN(4, 32, false);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->fApn, "mms");

  auto internet = storage.getAPN(1, 32, false);
  ASSERT_TRUE(internet);
  EXPECT_EQ(internet->fApn, "mms");
  EXPECT_EQ(internet->fTypeMask, 5u);
  EXPECT_EQ(before->fTypeMask, 4u) << "a record handed out is never changed";
  EXPECT_EQ(storage.getAPN(1, 32, false).get(), internet.get()) << "found directly the next time";
  EXPECT_EQ(storage.getAPN(4, 32, false).get(), internet.get()) << "the copy took the record's place";

  EXPECT_EQ(storage.getAPN(1, 8, false), nullptr) << "no record on CDMA";
  EXPECT_EQ(storage.getAPN(1, 32, true), nullptr) << "not on the tech-type mask";
  EXPECT_EQ(storage.getAPN(3, 4, false)->fApn, "gsm");
  EXPECT_EQ(storage.getAPN(2, 32, false), nullptr) << "only Internet falls back";
}

TEST_F(CBAPNStorageTest, TheTechnologyIsDecidedByTheFirstRecordWithoutGsm) {
  struct Case {
    const char* apns;
    WirelessTechnology expected;
  } cases[] = {
      {R"([{"technology-mask":15,"configuration":[{}]},{"technology-mask":10,"configuration":[{}]}])", kWirelessTechnologyCdma},
      {R"([{"technology-mask":15,"configuration":[{}]},{"technology-mask":8,"configuration":[{}]}])", kWirelessTechnologyLte},
      {R"([{"technology-mask":15,"configuration":[{}]}])", kWirelessTechnologyGsmUmts},
      {R"([{"technology-mask":4,"configuration":[{}]},{"technology-mask":8,"configuration":[{}]}])", kWirelessTechnologyGsmUmts},
      {"[]", kWirelessTechnologyGsmUmts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apns);
    fCarrier.set(kData, "apns", c.apns);
    CB_APN_StorageImpl storage;
    EXPECT_EQ(storage.getTechnology(), c.expected);
  }
}

TEST_F(CBAPNStorageTest, TheDumpNamesTheFormatAndNoPassword) {
  fCarrier.set(kData, "apns", R"([{"apn":"a","password":"s3cret","type-mask":1}])");
  CB_APN_StorageImpl storage;
  fLog->clear();
  storage.dump();
  auto lines = fLog->textsOf("DATA:");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "CB_APN_Storage:");
  EXPECT_EQ(lines[1], "\t1 APN(s) found, fIsLegacy: true");
  EXPECT_EQ(lines[2].rfind("\tAPNx0: src:CB.40, name:'a'", 0), 0u);
  storage.refresh();
  EXPECT_EQ(fLog->count("s3cret"), 0u);
}

TEST_F(CBAPNStorageTest, TheProcessStorageIsMadeOnceAndRefreshedAtCreation) {
  fCarrier.set(kData, "apns", R"([{"apn":"a","type-mask":1}])");
  auto first = getCBAPNStorage();
  EXPECT_EQ(first.get(), getCBAPNStorage().get());
  EXPECT_EQ(first->getAPN(1, 4, false)->fApn, "a");
}

TEST(CBAPNStorageOnCarrierFiles, TheDataDomainReadsTheLoadedCarrierFileAloneWithoutTheDefaultBundle) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  wdtest::FakeBundleHandler::installed().setNames("Data.bundle", "Data.bundle");
  wdtest::ScopedLogCapture log;
  auto write = [&](const std::string& devicePath, const std::string& apns) {
    std::filesystem::create_directories(std::filesystem::path(root(devicePath)).parent_path());
    std::ofstream(root(devicePath)) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                    << "<key>apns</key>" << apns << "</dict></plist>\n";
  };
  write("/bundles/carrier.plist",
        "<array><dict><key>technology-mask</key><integer>8</integer><key>configuration</key><array>"
        "<dict><key>apn</key><string>lte.example</string><key>type-mask</key><integer>1</integer></dict>"
        "</array></dict></array>");
  write("/bundles/default.plist",
        "<array><dict><key>apn</key><string>default.example</string><key>type-mask</key><integer>1</integer></dict>"
        "</array>");
  auto settings = CarrierSettings::instance();
  settings->loadPreferenceFile("com.vorlane.carrier", "/bundles/carrier.plist");
  settings->loadPreferenceFile("com.vorlane.carrier.default", "/bundles/default.plist");
  settings->executeSync([] {});
  CB_APN_StorageImpl storage;
  EXPECT_FALSE(storage.isLegacy());
  auto apn = storage.getAPN(1, kWirelessTechnologyLte, false);
  ASSERT_TRUE(apn);
  EXPECT_EQ(apn->fApn, "lte.example");
  EXPECT_EQ(apn->fTechMask, 32u);
  EXPECT_EQ(storage.getAPN(1, kWirelessTechnologyGsmUmts, false), nullptr) << "the default bundle's APNs are not read";
  EXPECT_EQ(log->count("1 APN(s) in CB of modern format.single bundle"), 1u);
}
