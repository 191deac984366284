// The managed cellular profile on real preference files under a temporary root, with carrier
// values and the carrier-bundle storage from a double.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/CellProfile.h"

using apntest::dictFromJson;
using apntest::jsonOf;

namespace {

class CellProfileTest : public ::testing::Test {
 protected:
  CellProfileTest() { ts::testing::resetPreferencesCache(); }
  ~CellProfileTest() override {
    fCarrier.remove("com.vorlane.carrier.data", "apns");
    getCBAPNStorage()->refresh();
    ts::testing::resetPreferencesCache();
  }
  void oldStyleFile(const std::string& xmlBody) {
    std::filesystem::create_directories(fRoot("/Library/Managed Preferences/mobile"));
    std::ofstream(fRoot(kOldStyleProfilePath)) << "<plist version=\"1.0\">" << xmlBody << "</plist>";
  }
  // The profile as another process (an earlier run) left it.
  void storeProfile(const std::string& json) {
    TsPreferencesSetValue(TSSTR("profile"), apntest::plistFromJson(json), TsStringGetConstant(kCellProfileDomain),
                          kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
    ASSERT_TRUE(TsPreferencesSynchronize(TsStringGetConstant(kCellProfileDomain), kTsPreferencesCurrentUser,
                                         kTsPreferencesCurrentHost));
    ts::testing::resetPreferencesCache();
  }
  // Every line of the profile's loggers and "DATA:", in order.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const char* name : {"DATA:viru:readAPN", "DATA:"}) {
      for (const auto& l : fLog->textsOf(name)) out.push_back(l);
    }
    return out;
  }

  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::ScopedLogCapture fLog;
  apntest::NoPasswordInAnyLine fNoPassword;
};

const char* kProfile = R"({"APNs":[{"apn":"viru.example","password":"s3cret","type-mask":1}],"AttachAPN":{"apn":"attach.example"}})";

}  // namespace

TEST_F(CellProfileTest, TheAPNComesFromTheProfileOrTheOldStyleFile) {
  struct Case {
    const char* name;
    const char* profile;     // null: none stored
    const char* oldStyle;    // null: no file
    const char* apn;         // "none": no record
    std::vector<std::string> lines;
  } cases[] = {
      {"no profile", nullptr, nullptr, "none",
       {"No VIRU profile or missing key 'profile'", "Pulling APN settings for 0 from profile or carrier settings",
        "VIRU file DOES NOT exist - old style profile reading skipped", "VIRU APN not found (old style)"}},
      {"the profile's first APN", kProfile, nullptr, "viru.example", {}},
      {"an old-style list", R"({"APNs":[]})", R"(<dict><key>apns</key><array><dict><key>apn</key><string>old.example</string></dict></array></dict>)",
       "old.example",
       {"No APN in VIRU profile", "Pulling APN settings for 0 from profile or carrier settings",
        "Found a list of APN settings in the managed profile", "VIRU APN found (old style)"}},
      {"an old-style dictionary", R"({"APNs":[]})", R"(<dict><key>apns</key><dict><key>apn</key><string>one.example</string></dict></dict>)",
       "one.example",
       {"No APN in VIRU profile", "Pulling APN settings for 0 from profile or carrier settings",
        "Found a dictionary of APN settings in the managed profile", "VIRU APN found (old style)"}},
      {"old-style garbage", R"({"APNs":[]})", R"(<dict><key>apns</key><integer>3</integer></dict>)", "none",
       {"No APN in VIRU profile", "Pulling APN settings for 0 from profile or carrier settings",
        "Found garbage for the APN settings in the managed profile", "VIRU APN not found (old style)"}},
      {"an empty old-style list", R"({"APNs":[]})", R"(<dict><key>apns</key><array/></dict>)", "none",
       {"No APN in VIRU profile", "Pulling APN settings for 0 from profile or carrier settings",
        "Found a list of APN settings in the managed profile", "VIRU APN not found (old style)"}},
      {"an old-style file that is no dictionary", R"({"APNs":[]})", R"(<array/>)", "none",
       {"No APN in VIRU profile", "Pulling APN settings for 0 from profile or carrier settings",
        "VIRU old style file is of incompatible format - skipped", "VIRU APN not found (old style)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fRoot(kOldStyleProfilePath));
    if (c.oldStyle) oldStyleFile(c.oldStyle);
    if (c.profile) {
      storeProfile(c.profile);
    } else {
      TsPreferencesSetValue(TSSTR("profile"), nullptr, TsStringGetConstant(kCellProfileDomain), kTsPreferencesCurrentUser,
                            kTsPreferencesCurrentHost);
      TsPreferencesSynchronize(TsStringGetConstant(kCellProfileDomain), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
    }
    fLog->clear();
    VIRU_CellProfileImpl profile;
    auto lines = this->lines();
    EXPECT_EQ(lines, c.lines);
    auto apn = profile.getAPN(1, 32);
    EXPECT_EQ(apn ? apn->fApn : "none", c.apn);
    auto dict = profile.copyAPNDictionary(false);
    EXPECT_EQ(dict ? "some" : "none", std::string(std::string(c.apn) == "none" ? "none" : "some"));
  }
}

TEST_F(CellProfileTest, AFirstLookUpCompletesACopyFromTheCarrierInternetAPN) {
  storeProfile(kProfile);
  fCarrier.set("com.vorlane.carrier.data", "apns", R"([{"apn":"cb.example","type-mask":1,"AllowedProtocolMask":3}])");
  getCBAPNStorage()->refresh();
  VIRU_CellProfileImpl profile;
  EXPECT_FALSE(profile.getAPN(4, 32)) << "without VIRUApnTypemask only the Internet type";
  auto apn = profile.getAPN(1, 32);
  ASSERT_TRUE(apn);
  EXPECT_EQ(apn->fTypeMask, 1u);
  EXPECT_EQ(apn->fTechMask, 44u) << "the carrier record's";
  EXPECT_EQ(apn->fAllowedProtocolMask, 3u);
  EXPECT_TRUE(apn->fAllowNoDNS);
  EXPECT_EQ(profile.getAPN(1, 32), apn) << "completed once";

  // Without a carrier Internet APN the record keeps 0x2C; one handed out earlier is unchanged.
  fCarrier.remove("com.vorlane.carrier.data", "apns");
  getCBAPNStorage()->refresh();
  fCarrier.set("com.vorlane.carrier", "VIRUApnTypemask", "5");
  auto before = profile.getAPN(1, 32);
  profile.refresh();
  auto again = profile.getAPN(4, 32);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fTypeMask, 5u);
  EXPECT_EQ(again->fTechMask, 0x2Cu);
  EXPECT_EQ(again->fAllowedProtocolMask, 1u) << "its own";
  EXPECT_EQ(before->fTechMask, 44u);
  EXPECT_EQ(before->fTypeMask, 1u);
}

TEST_F(CellProfileTest, AddingAndRemovingStoreTheProfileOwnerOnly) {
  VIRU_CellProfileImpl profile;
  EXPECT_FALSE(profile.getAPN(1, 32));
  ASSERT_TRUE(profile.addProfile(dictFromJson(kProfile).get()));
  EXPECT_EQ(fLog->textsOf("DATA:viru:addProfile"), std::vector<std::string>{"VIRU cellular profile added"});
  ASSERT_TRUE(profile.getAPN(1, 32));
  EXPECT_EQ(profile.getAPN(1, 32)->fApn, "viru.example");
  EXPECT_EQ(jsonOf(profile.copyProfile().get()), jsonOf(dictFromJson(kProfile).get()));
  EXPECT_EQ(jsonOf(profile.readAttachAPN().get()), R"({"apn":"attach.example"})");
  EXPECT_FALSE(profile.copyAPNDictionary(true));

  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(fRoot("/var/wireless/Library/Preferences/ByHost"))) {
    if (entry.path().filename().string().rfind(kCellProfileDomain, 0) != 0) continue;
    found = true;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(found);

  ts::testing::resetPreferencesCache();
  VIRU_CellProfileImpl restarted;
  EXPECT_EQ(restarted.getAPN(1, 32)->fApn, "viru.example") << "kept across a restart";

  ASSERT_TRUE(restarted.delProfile());
  EXPECT_EQ(fLog->textsOf("DATA:viru:delProfile"), std::vector<std::string>{"VIRU cellular profile removed"});
  EXPECT_FALSE(restarted.getAPN(1, 32));
  EXPECT_FALSE(restarted.copyProfile());
  fLog->clear();
  EXPECT_FALSE(restarted.readAttachAPN());
  EXPECT_EQ(fLog->textsOf("DATA:viru:readAttachAPN"), std::vector<std::string>{"No VIRU profile or missing key 'profile'"});
  restarted.addProfile(dictFromJson(R"({"APNs":[{"apn":"a"}]})").get());
  fLog->clear();
  EXPECT_FALSE(restarted.readAttachAPN());
  EXPECT_EQ(fLog->textsOf("DATA:viru:readAttachAPN"), std::vector<std::string>{"No AttachAPN in VIRU profile"});
}

TEST_F(CellProfileTest, TheDumpShowsTheRecordAndItsSettings) {
  VIRU_CellProfileImpl profile;
  fLog->clear();
  profile.dump();
  EXPECT_EQ(fLog->textsOf("DATA:"), (std::vector<std::string>{"VIRU_CellProfile:", "\tAPN: not present",
                                                               "\tfVIRUApnTypemask: 0x1", "\tIPFamilyFromCB:   false"}));
  fCarrier.set("com.vorlane.carrier", "VIRUApnTypemask", "26");
  profile.addProfile(dictFromJson(kProfile).get());
  fLog->clear();
  profile.dump();
  auto lines = fLog->textsOf("DATA:");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].rfind("\tAPN: src:VIRU.20, name:'viru.example'", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "\tfVIRUApnTypemask: 0x1A");
  EXPECT_EQ(lines[3], "\tIPFamilyFromCB:   true");
}
