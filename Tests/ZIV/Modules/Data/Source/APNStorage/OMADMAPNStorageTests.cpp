// The OMA-DM APN texts: the parser, and the storage on real preference files under a temporary
// root with carrier values from a double.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/OMADMAPNStorage.h"

using apntest::jsonOf;
using apntest::plistFromJson;

namespace {

constexpr const char* kFull = "1,internet,internet.example,IPv4v6,300,LTE,CHAP,user,s3cret";

std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

hvu::ts::TsSharedRef<TsArrayRef> texts(const std::vector<std::string>& list) {
  std::string json = "[";
  for (const auto& t : list) json += (json.size() > 1 ? ",\"" : "\"") + t + "\"";
  return hvu::ts::adoptCast<TsArrayRef>(plistFromJson(json + "]").retain());
}

class OMADMAPNStorageTest : public ::testing::Test {
 protected:
  OMADMAPNStorageTest() {
    ts::testing::resetPreferencesCache();
    useOMADMValues(true);
    fModem = getProductConfiguration().fCheckTetheringValidation;
  }
  ~OMADMAPNStorageTest() override {
    dmtest::loadCarrierFile("");
    getProductConfiguration().fCheckTetheringValidation = fModem;
    ts::testing::setWriteInterruption(nullptr);
    ts::testing::resetPreferencesCache();
  }
  // In the carrier settings themselves, where device management reads it.
  void useOMADMValues(bool on) {
    dmtest::useOMADM(std::string("<key>UseAPNValuesFromOMADM</key>") + (on ? "<true/>" : "<false/>"));
  }
  std::string devicePath() const {
    return "/var/wireless/Library/Preferences/ByHost/com.vorlane.wendmire.omadm_apns." + hostName() + ".plist";
  }
  std::string storedJson() {
    auto stored = hvu::ts::TsTypeSharedRef::adopt(TsPreferencesCopyValue(
        TSSTR("apns"), TsStringGetConstant(kOMADMAPNsDomain), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
    return stored ? jsonOf(stored.get()) : "absent";
  }
  // The records as the dump shows them.
  std::vector<std::string> records(OMADM_APN_Storage& storage) { return apntest::dumpedRecords(*fLog, storage); }

  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::ScopedLogCapture fLog;
  apntest::NoPasswordInAnyLine fNoPassword;
  bool fModem = false;
};

}  // namespace

TEST(OMAAPNText, FieldsAreReadInOrderAndEmptyFieldsDoNotCount) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t type, allowed, inactivity, tech;
    const char *name, *auth, *user, *password;
  } cases[] = {
      {kFull, true, 1, 3, 300, 40, "internet.example", "CHAP", "user", "s3cret"},
      {"0,internet,a,IPv4,0,LTE,PAP,u,p", false, 0, 0, 0, 0, "", "", "", ""},
      {"1,ota,null,IPv4,0,CDMA,null,null,null", true, 4096, 1, 0, 8, "", "PAP", "", ""},
      {"1,internet,,a.example,IPv4", true, 1, 1, 0, 0, "a.example", "", "", ""},
      {"1,internet,a,IPv4,0x1F", true, 1, 1, 31, 0, "a", "", "", ""},
      {"1,internet,a,IPv4,017", true, 1, 1, 15, 0, "a", "", "", ""},
      {"1,internet,a,IPv4,12ab", true, 1, 1, 12, 0, "a", "", "", ""},
      {"1,internet,a,IPv4,abc", true, 1, 1, 0, 0, "a", "", "", ""},
      {"1,pam,a,IPv6", true, 48, 2, 0, 0, "a", "", "", ""},
      {"1,mms,a,IPX,0,eHRPD", true, 0, 0, 0, 8, "a", "", "", ""},
      {"1,internet,a,IPv4,0,LTE,PAP,u,p,tenth", true, 1, 1, 0, 40, "a", "PAP", "u", "p"},
      {"1", true, 0, 0, 0, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OMA_APNInfo apn = parseOMAAPNText(c.text, 30);
    EXPECT_EQ(apn.fValid, c.valid);
    EXPECT_EQ(apn.fSource, kAPNInfoSourceOMA);
    EXPECT_EQ(apn.fId, 30);
    EXPECT_EQ(apn.fTypeMask, c.type);
    EXPECT_EQ(apn.fAllowedProtocolMask, c.allowed);
    EXPECT_EQ(apn.fInactivity, c.inactivity);
    EXPECT_EQ(apn.fTechMask, c.tech);
    EXPECT_EQ(apn.fApn, c.name);
    EXPECT_EQ(apn.fAuthType, c.auth);
    EXPECT_EQ(apn.fUsername, c.user);
    EXPECT_EQ(apn.fPassword, c.password);
    EXPECT_EQ(apn.fAllowedProtocolMaskInRoaming | apn.fDefaultProtocolMask | apn.fTechTypeMask, 0u);
  }
}

TEST(OMAAPNText, ThePasswordFieldIsRedacted) {
  EXPECT_EQ(redactOMAAPNText(kFull), "1,internet,internet.example,IPv4v6,300,LTE,CHAP,user,<redacted>");
  EXPECT_EQ(redactOMAAPNText("1,internet,,a,IPv4,0,LTE,PAP,u,pass,word"), "1,internet,,a,IPv4,0,LTE,PAP,u,<redacted>")
      << "counted as the parser counts, a comma in the password hides the rest";
  EXPECT_EQ(redactOMAAPNText("1,ota,null"), "1,ota,null");
}

TEST_F(OMADMAPNStorageTest, AnArrayIsParsedInOrderUpToAnEmptyText) {
  OMADM_APN_StorageImpl storage;
  ASSERT_TRUE(storage.setAPNs(texts({"0,internet,a,IPv4,0,LTE,PAP,u,p", kFull, "1,ota,null,IPv4,0,CDMA,null,null,null", "",
                                     "1,internet,late.example"})
                                  .get()));
  EXPECT_EQ(storage.getAPNCount(), 2u);
  auto inputs = fLog->textsOf("DATA:oma-apn:apply");
  EXPECT_NE(std::find(inputs.begin(), inputs.end(),
                      "oma-apn: Input = 1,internet,internet.example,IPv4v6,300,LTE,CHAP,user,<redacted>"),
            inputs.end());
  EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(), [](const std::string& l) { return l.rfind("oma-apn: Input", 0) == 0; }), 3)
      << "the texts before the empty one";
  auto list = records(storage);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rfind("src:OMA.30, name:'internet.example'", 0), 0u) << list[0];
  EXPECT_EQ(list[1].rfind("src:OMA.31, name:''", 0), 0u) << list[1];

  storage.setAPNs(texts({kFull, "", kFull}).get());
  EXPECT_EQ(storage.getAPNCount(), 1u);
}

TEST_F(OMADMAPNStorageTest, AWirelessModemRecordKeepsItsTypesOnlyWhereTetheringIsSupported) {
  OMADM_APN_StorageImpl storage;
  for (bool modem : {false, true}) {
    SCOPED_TRACE(modem);
    getProductConfiguration().fCheckTetheringValidation = modem;
    storage.setAPNs(texts({"1,pam,tether.example,IPv4,0,LTE"}).get());
    auto list = records(storage);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find(modem ? "(0x30)" : "(0x0)"), std::string::npos) << list[0];
    EXPECT_EQ(storage.allowsWirelessModem(), modem) << "records exist; only one with bit 4 allows it";
  }
}

TEST_F(OMADMAPNStorageTest, TheArrayIsStoredOwnerOnlyAndSurvivesARestart) {
  {
    OMADM_APN_StorageImpl storage;
    EXPECT_EQ(storage.getAPNCount(), 0u);
    ASSERT_TRUE(storage.setAPNs(texts({kFull}).get()));
  }
  EXPECT_EQ(fLog->textsOf("DATA:oma-apn:setAPNs"), std::vector<std::string>{"OMA APN(s) update"});
  struct stat st {};
  ASSERT_EQ(::stat(fRoot(devicePath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ts::testing::resetPreferencesCache();
  OMADM_APN_StorageImpl restarted;
  EXPECT_EQ(restarted.getAPNCount(), 1u) << "refreshed at creation";
  EXPECT_EQ(storedJson(), std::string("[\"") + kFull + "\"]");

  ASSERT_TRUE(restarted.setAPNs(nullptr));
  EXPECT_EQ(restarted.getAPNCount(), 0u);
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(storedJson(), "absent");
}

// A failed write is answered as one, and the texts stored before stay in use.
TEST_F(OMADMAPNStorageTest, AFailedSynchroniseIsAnsweredAndTheStoredTextsStay) {
  OMADM_APN_StorageImpl storage;
  ASSERT_TRUE(storage.setAPNs(texts({kFull}).get()));
  ts::testing::setWriteInterruption([](const char*) { return false; });
  EXPECT_FALSE(storage.setAPNs(texts({"1,ota,ota.example,IPv4v6,0,CDMA", kFull}).get()));
  EXPECT_FALSE(storage.setAPNs(nullptr));
  ts::testing::setWriteInterruption(nullptr);
  EXPECT_EQ(fLog->textsOf("DATA:oma-apn:save"),
            (std::vector<std::string>{"sync FAILED, not a problem", "sync FAILED, not a problem"}));
  EXPECT_EQ(storage.getAPNCount(), 1u);
  EXPECT_EQ(storedJson(), std::string("[\"") + kFull + "\"]");
}

TEST_F(OMADMAPNStorageTest, WithoutOMADMValuesTheArrayIsKeptButGivesNoRecord) {
  useOMADMValues(false);
  OMADM_APN_StorageImpl storage;
  storage.setAPNs(texts({kFull}).get());
  EXPECT_EQ(storedJson(), std::string("[\"") + kFull + "\"]");
  EXPECT_EQ(storage.getAPNCount(), 0u);
  EXPECT_TRUE(storage.allowsWirelessModem());
  EXPECT_TRUE(fLog->textsOf("DATA:oma-apn:apply").empty());
}

TEST_F(OMADMAPNStorageTest, ALookUpCopiesTheRecordWithTheReferencesMasks) {
  OMADM_APN_StorageImpl storage;
  storage.setAPNs(texts({"1,ota,ota.example,IPv4v6,0,CDMA", kFull}).get());
  auto reference = std::make_shared<APNInfo>();
  reference->fTypeMask = 5;
  reference->fAllowedProtocolMask = 1;
  reference->fAllowedProtocolMaskInRoaming = 2;
  reference->fDefaultProtocolMask = 3;

  auto apn = storage.getAPN(1, 32, reference);
  ASSERT_TRUE(apn);
  EXPECT_EQ(apn->fApn, "internet.example") << "the OTA record is not on LTE and shares no type";
  EXPECT_EQ(apn->fTypeMask, 5u);
  EXPECT_EQ(apn->fAllowedProtocolMask, 1u);
  EXPECT_EQ(apn->fAllowedProtocolMaskInRoaming, 2u);
  EXPECT_EQ(apn->fDefaultProtocolMask, 3u);
  EXPECT_EQ(apn->fPassword, "s3cret");
  EXPECT_EQ(storage.getAPN(1, 32, reference)->fAllowedProtocolMask, 1u) << "the stored record is unchanged";
  EXPECT_EQ(storage.getAPN(4, 32, reference)->fApn, "internet.example") << "any type the reference serves";

  EXPECT_FALSE(storage.getAPN(1, 32, nullptr));
  EXPECT_FALSE(storage.getAPN(2, 32, reference)) << "a type the reference does not serve";
  EXPECT_FALSE(storage.getAPN(1, 4, reference)) << "no record on GSM/UMTS";
}

TEST_F(OMADMAPNStorageTest, TheCurrentSettingsCombineTheCarrierInternetRecordOnLTE) {
  OMADM_APN_StorageImpl storage;
  storage.setAPNs(texts({kFull}).get());
  fCarrier.remove("com.vorlane.carrier.data", "apns");
  getCBAPNStorage()->refresh();
  EXPECT_FALSE(storage.copyCurrentAPNSettings()) << "no carrier record";

  fCarrier.set("com.vorlane.carrier.data", "apns", R"([{"apn":"cb.example","type-mask":1,"AllowedProtocolMask":3}])");
  getCBAPNStorage()->refresh();
  auto settings = storage.copyCurrentAPNSettings();
  ASSERT_TRUE(settings);
  auto cb = getCBAPNStorage()->getAPN(1, 32, false);
  ASSERT_TRUE(cb);
  EXPECT_EQ(jsonOf(settings.get()), jsonOf(storage.getAPN(1, 32, cb)->toDictionary().get()));
  EXPECT_EQ(TsStringGetView(hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(settings.get(), "apn"))), "internet.example");
  fCarrier.remove("com.vorlane.carrier.data", "apns");
  getCBAPNStorage()->refresh();
}

TEST_F(OMADMAPNStorageTest, TheDumpListsTheRecords) {
  OMADM_APN_StorageImpl storage;
  storage.setAPNs(texts({kFull}).get());
  fLog->clear();
  storage.dump();
  auto lines = fLog->textsOf("DATA:");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "OMADM_APN_Storage:");
  EXPECT_EQ(lines[1], "\t1 APN(s) found");
  EXPECT_EQ(lines[2].rfind("\tAPNx0: src:OMA.30", 0), 0u) << lines[2];
}

TEST_F(OMADMAPNStorageTest, TheAttachAPNIsTheFirstMarkedDictionaryOfTheStoredArray) {
  OMADM_APN_StorageImpl storage;
  auto array = hvu::ts::adoptCast<TsArrayRef>(
      plistFromJson(std::string(R"([7,{"apn":"plain"},{"apn":"attach.example","AttachAPN":true},")") + kFull +
                    R"(",{"apn":"second","AttachAPN":true}])")
          .retain());
  storage.setAPNs(array.get());
  auto attach = storage.copyAttachAPN();
  ASSERT_TRUE(attach);
  EXPECT_EQ(jsonOf(attach.get()), R"({"AttachAPN":true,"apn":"attach.example"})");
  EXPECT_EQ(storage.getAPNCount(), 1u) << "elements that are not texts are skipped, not the end";
  storage.setAPNs(nullptr);
  EXPECT_FALSE(storage.copyAttachAPN());
}
