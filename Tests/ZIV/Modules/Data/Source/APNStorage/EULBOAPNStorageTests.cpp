// The EU local-breakout APN storage with a registration double, a settable home MCC and the
// default bundle's country tables under a temporary root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/EULBOAPNStorage.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

constexpr const char* kData = "com.vorlane.carrier.data";
constexpr const char* kOperator = "com.vorlane.operator";
constexpr const char* kBundle = "/var/mobile/Library/CarrierDefault.bundle";

std::mutex gMccLock;
std::string gHomeMcc;
std::string gServingMcc;

class ServingRegistration final : public RegistrationInterface {
 public:
  std::string getNetworkMcc() override {
    std::lock_guard<std::mutex> held(gMccLock);
    return gServingMcc;
  }
};

class EURadio : public wdtest::FakeRadioModule {
 public:
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return fModel; }
  std::shared_ptr<ServingRegistration> fModel = std::make_shared<ServingRegistration>();
};

std::string homeMcc() {
  std::lock_guard<std::mutex> held(gMccLock);
  return gHomeMcc;
}
std::string none() { return {}; }
const SubscriberMccFacade kMccs{&homeMcc, &none, &none};

class EULBOAPNStorageTest : public ::testing::Test {
 protected:
  EULBOAPNStorageTest() {
    wdtest::FakeRadioModule::installedRadio<EURadio>();
    bindSubscriberMccFacade(&kMccs);
    setMccs("262", "262");
    std::filesystem::create_directories(fRoot(kBundle));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));  // "zivdata"
    std::ofstream(fRoot(std::string(kBundle) + "/MCC2ISO.plist"))
        << "<plist version=\"1.0\"><dict><key>262</key><string>de</string><key>208</key><string>fr</string>"
           "<key>310</key><string>us</string><key>301</key><string>ca</string></dict></plist>";
    std::ofstream(fRoot(std::string(kBundle) + "/EUISO.plist"))
        << "<plist version=\"1.0\"><dict><key>eu-countries</key><array><string>de</string><string>fr</string>"
           "</array></dict></plist>";
    IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
    fSupport = getProductConfiguration().fCheckTetheringValidation;
  }
  ~EULBOAPNStorageTest() override {
    bindSubscriberMccFacade(nullptr);
    IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
    getProductConfiguration().fCheckTetheringValidation = fSupport;
  }
  void setMccs(const std::string& home, const std::string& serving) {
    std::lock_guard<std::mutex> held(gMccLock);
    gHomeMcc = home;
    gServingMcc = serving;
  }
  std::vector<std::string> refreshLines() { return fLog->textsOf("DATA:eu-apn:refresh"); }
  std::string line(const std::string& prefix) {
    for (const auto& l : refreshLines()) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return "(none)";
  }

  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::ScopedLogCapture fLog;
  apntest::NoPasswordInAnyLine fNoPassword;
  bool fSupport = false;
};

}  // namespace

TEST_F(EULBOAPNStorageTest, WithoutAHomeMCCItOptsOutAndChangesNothing) {
  setMccs("", "208");
  EULBO_APN_StorageImpl storage;
  EXPECT_FALSE(storage.refresh(false, true));
  EXPECT_EQ(refreshLines(), std::vector<std::string>{"no own MCC detected yet - opt-out"});
  EXPECT_FALSE(storage.isEnabled());
  EXPECT_FALSE(storage.isAllowed());
}

TEST_F(EULBOAPNStorageTest, AtHomeTheListIsEmptyEvenInTheEU) {
  EULBO_APN_StorageImpl storage;
  EXPECT_TRUE(storage.refresh(true, false)) << "allowed changed";
  EXPECT_EQ(line("EULBO switch"), "EULBO switch state not found, so is set to false");
  EXPECT_EQ(line("EULBO params"),
            "EULBO params: Home {MCC '262', ISO 'de', isEU:true, allowedForCarrier:false}, Network {MCC '262', ISO "
            "'de', isEU:true, allowedForOperator:false}, atHome:true");
  EXPECT_EQ(line("0 APN(s)"), "0 APN(s), fEnabled = false, fAllowed = [IWw]");
  EXPECT_TRUE(storage.isAllowed());
  EXPECT_EQ(storage.setEnabled(true), false) << "enabled, but no record is affected";
  EXPECT_EQ(storage.getAPN(1, 0, false), nullptr);
}

TEST_F(EULBOAPNStorageTest, RoamingInTheEUWithoutOperatorAPNsMakesOneRecord) {
  struct Case {
    const char* name;
    bool support;
    const char* reroutable;  // "EULocalBreakOut" of the data bundle (JSON), null: absent
    const char* home;
    uint32_t allowed;
    uint32_t typeMask;
  } cases[] = {
      {"with wireless-modem support", true, nullptr, "262", 49, 49},
      {"on this device", false, nullptr, "262", 49, 1},
      {"reroutable services given", false, R"({"ReroutableServices":5})", "262", 5, 1},
      {"reroutable services not a number", false, R"({"ReroutableServices":"5"})", "310", 49, 1},
      {"neither home nor carrier allows", false, R"({"EnableByDefault":true})", "310", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    getProductConfiguration().fCheckTetheringValidation = c.support;
    if (c.reroutable) {
      fCarrier.set(kData, "EULocalBreakOut", c.reroutable);
    } else {
      fCarrier.remove(kData, "EULocalBreakOut");
    }
    setMccs(c.home, "208");
    fLog->clear();
    EULBO_APN_StorageImpl storage;
    EXPECT_TRUE(storage.refresh(false, false));
    EXPECT_EQ(storage.isAllowed(), c.allowed != 0);
    fLog->clear();
    storage.dump();
    auto dumped = fLog->textsOf("DATA:");
    ASSERT_EQ(dumped.size(), 3u);
    EXPECT_EQ(dumped[0], "EULBO_APN_Storage:");
    EXPECT_EQ(dumped[2].rfind("\tAPNx0: src:EU-LBO.0, name:'EUInternet'", 0), 0u) << dumped[2];
    char typeMask[32];
    snprintf(typeMask, sizeof typeMask, "(0x%x)", c.typeMask);
    EXPECT_NE(dumped[2].find(typeMask), std::string::npos) << dumped[2];
    const bool enabledByDefault = c.reroutable && std::string(c.reroutable).find("EnableByDefault") != std::string::npos;
    storage.setEnabled(true);
    auto apn = storage.getAPN(1, 0, false);
    EXPECT_EQ(apn != nullptr, c.allowed & 1) << "enabled by default: " << enabledByDefault;
  }
}

TEST_F(EULBOAPNStorageTest, OperatorAPNsAreUsedAndTheirPasswordsNeverLogged) {
  fCarrier.set(kOperator, "EULocalBreakOut",
               R"({"apns":[{"apn":"lbo.example","username":"u","password":"s3cret","type-mask":1},"junk",)"
               R"({"apn":"lbo2","type-mask":4}]})");
  fCarrier.set(kData, "EULocalBreakOut", R"({"ReroutableServices":5,"EnableByDefault":true})");
  setMccs("310", "310");  // not in the EU: the operator allows it
  EULBO_APN_StorageImpl storage;
  EXPECT_TRUE(storage.refresh(false, false));
  EXPECT_EQ(line("EULBO switch"), "EULBO switch state not found, so is set to true");
  const std::string cbob = line("EULBO CB/OB");
  EXPECT_EQ(cbob.rfind("EULBO CB/OB: allowed:5, apns:", 0), 0u) << cbob;
  EXPECT_NE(cbob.find("lbo.example"), std::string::npos) << cbob;
  EXPECT_NE(cbob.find("<redacted>"), std::string::npos) << cbob;
  EXPECT_EQ(fLog->count("s3cret"), 0u);
  EXPECT_EQ(storage.getAPN(1, 0, false)->fApn, "lbo.example");
  EXPECT_EQ(storage.getAPN(4, 0, false)->shortName(), "EU-LBO.2") << "positions stay the array index";
  EXPECT_EQ(storage.getAPN(2, 0, false), nullptr) << "not reroutable";
  storage.dump();
  EXPECT_EQ(fLog->count("s3cret"), 0u);
}

TEST_F(EULBOAPNStorageTest, InitialisedOnceAServingMCCIsKnownThenOnlyForcedRefreshesRebuild) {
  setMccs("262", "");
  EULBO_APN_StorageImpl storage;
  EXPECT_TRUE(storage.refresh(false, false));
  setMccs("262", "208");
  fLog->clear();
  EXPECT_TRUE(storage.refresh(false, false)) << "not initialised without a serving MCC: rebuilt, a record appeared";
  fLog->clear();
  EXPECT_FALSE(storage.refresh(false, false));
  EXPECT_EQ(line("EULBO params"), "(none)") << "not rebuilt";
  EXPECT_FALSE(storage.refresh(false, true)) << "forced, nothing changed";
  EXPECT_TRUE(storage.refresh(true, true)) << "only the list's emptiness changed";
  EXPECT_TRUE(storage.refresh(false, true));
}

TEST_F(EULBOAPNStorageTest, TheSwitchIsStoredOnlyWhenItChanges) {
  setMccs("262", "208");
  ZIVPersistentProperties* store = ZIVPersistentProperties::instance();
  store->remove("EULBOEnabled");
  EULBO_APN_StorageImpl storage;
  storage.refresh(false, false);
  EXPECT_FALSE(storage.setEnabled(false));
  EXPECT_EQ(store->get("EULBOEnabled", "absent"), "absent") << "the same value writes nothing";
  EXPECT_EQ(storage.getAPN(1, 0, false), nullptr) << "not enabled";
  EXPECT_TRUE(storage.setEnabled(true)) << "allowed and not empty";
  EXPECT_EQ(store->get("EULBOEnabled", "absent"), "0x1");
  EXPECT_EQ(storage.getAPN(1, 0, false)->fApn, "EUInternet");
  EXPECT_EQ(storage.getAPN(1, 0, true), nullptr) << "no tech-type mask";

  EULBO_APN_StorageImpl later;
  fLog->clear();
  later.refresh(false, false);
  EXPECT_EQ(line("EULBO switch"), "EULBO switch state found, so is set to true");
  EXPECT_TRUE(later.isEnabled());
  EXPECT_TRUE(later.setEnabled(false));
  EXPECT_EQ(store->get("EULBOEnabled", "absent"), "0x0");
  fLog->clear();
  later.dump();
  EXPECT_EQ(fLog->textsOf("DATA:")[1], "\t1 APN(s) found, fEnabled = false, fAllowed = [IWw]");
}

TEST_F(EULBOAPNStorageTest, ASwitchThatCannotBeStoredIsNotChanged) {
  setMccs("262", "208");
  std::filesystem::remove_all(fRoot("/var/wireless"));
  EULBO_APN_StorageImpl storage;
  storage.refresh(false, false);
  EXPECT_FALSE(storage.setEnabled(true));
  EXPECT_FALSE(storage.isEnabled());
  EXPECT_EQ(storage.getAPN(1, 0, false), nullptr);
  EXPECT_EQ(fLog->textsOf("DATA:eu-apn:setEnabled"),
            std::vector<std::string>{"EULBO switch could not be stored, stays false"});
}
