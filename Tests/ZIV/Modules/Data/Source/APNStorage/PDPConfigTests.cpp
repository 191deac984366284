// The APN configuration on the real storages (preference files under a temporary root, carrier
// values from a double), some wrapped to record what they are asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Confluxa/QcxNetworkSet.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/CellProfile.h"
#include "ZIV/Modules/Data/Source/APNStorage/EULBOAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/OMADMAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/PDPConfig.h"
#include "ZIV/Modules/Data/Source/APNStorage/UIAPNStorage.h"

using apntest::dictFromJson;
using apntest::jsonOf;
using ::testing::ElementsAre;

namespace {

constexpr const char* kData = "com.vorlane.carrier.data";
constexpr const char* kCarrier = "com.vorlane.carrier";
constexpr const char* kSource = "source: ";  // the recorders' lines

// Logs under a category of its own, so look-ups by the configuration's categories leave these
// lines out, while fLog->texts() still shows them in order between the configuration's own.
void note(const std::string& what) { HVU_LOG(makeNamedLogger("test.sources"), 40, "%s%s", kSource, what.c_str()); }

// Each storage's refresh (and the profile's look-ups) logged, then passed on to the real one.
class RecordingCB final : public CB_APN_Storage {
 public:
  explicit RecordingCB(std::shared_ptr<CB_APN_Storage> real) : fReal(std::move(real)) {}
  // The comma operator logs before the real refresh runs, so this line stands ahead of whatever
  // the real storage logs.
  void refresh() override { note("CB refresh"), fReal->refresh(); }
  std::shared_ptr<APNInfo> getAPN(uint32_t t, uint32_t w, bool u) override { return fReal->getAPN(t, w, u); }
  bool isLegacy() override { return fReal->isLegacy(); }
  void dump() override { fReal->dump(); }
  WirelessTechnology getTechnology() override { return fReal->getTechnology(); }
  // Public, so that a test can refresh the real storage through it and leave no "source:" line;
  // carrierAPNs() and userAPNs() do so.
  std::shared_ptr<CB_APN_Storage> fReal;
};
class RecordingOMA final : public OMADM_APN_Storage {
 public:
  explicit RecordingOMA(std::shared_ptr<OMADM_APN_Storage> real) : fReal(std::move(real)) {}
  void refresh() override { note("OMA refresh"), fReal->refresh(); }
  bool setAPNs(TsArrayRef a) override { return fReal->setAPNs(a); }
  std::shared_ptr<APNInfo> getAPN(uint32_t t, uint32_t w, const std::shared_ptr<APNInfo>& r) override {
    return fReal->getAPN(t, w, r);
  }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyCurrentAPNSettings() override { return fReal->copyCurrentAPNSettings(); }
  size_t getAPNCount() override { return fReal->getAPNCount(); }
  bool allowsWirelessModem() override { return fReal->allowsWirelessModem(); }
  void dump() override { fReal->dump(); }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAttachAPN() override { return fReal->copyAttachAPN(); }
  std::shared_ptr<OMADM_APN_Storage> fReal;
};
class RecordingUI final : public UI_APN_Storage {
 public:
  explicit RecordingUI(std::shared_ptr<UI_APN_Storage> real) : fReal(std::move(real)) {}
  bool refresh(const std::string& iccid) override { return note("UI refresh(" + iccid + ")"), fReal->refresh(iccid); }
  bool setAPNs(TsDictionaryRef a) override { return fReal->setAPNs(a); }
  hvu::ts::TsSharedRef<TsDictionaryRef> getAPNs() override { return fReal->getAPNs(); }
  std::shared_ptr<APNInfo> getAPN(uint32_t t, uint32_t w, const std::shared_ptr<APNInfo>& r, bool u) override {
    return fReal->getAPN(t, w, r, u);
  }
  std::shared_ptr<APNInfo> getAttachAPN() override { return fReal->getAttachAPN(); }
  void dump() override { fReal->dump(); }
  std::shared_ptr<UI_APN_Storage> fReal;
};
class RecordingEU final : public EULBO_APN_Storage {
 public:
  explicit RecordingEU(std::shared_ptr<EULBO_APN_Storage> real) : fReal(std::move(real)) {}
  bool refresh(bool atHome, bool force) override {
    note(std::string("EU refresh(") + (atHome ? "true" : "false") + ", " + (force ? "true" : "false") + ")");
    return fReal->refresh(atHome, force);
  }
  std::shared_ptr<APNInfo> getAPN(uint32_t t, uint32_t i, bool u) override { return fReal->getAPN(t, i, u); }
  void dump() override { fReal->dump(); }
  bool setEnabled(bool e) override { return fReal->setEnabled(e); }
  bool isEnabled() override { return fReal->isEnabled(); }
  bool isAllowed() override { return fReal->isAllowed(); }
  std::shared_ptr<EULBO_APN_Storage> fReal;
};
class RecordingVIRU final : public VIRU_CellProfile {
 public:
  explicit RecordingVIRU(std::shared_ptr<VIRU_CellProfile> real) : fReal(std::move(real)) {}
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAPNDictionary(bool f) override { return fReal->copyAPNDictionary(f); }
  hvu::ts::TsSharedRef<TsDictionaryRef> readAttachAPN() override { return fReal->readAttachAPN(); }
  // Look-ups are counted and not logged, which leaves the source lines to the refreshes and the
  // relay's questions.
  std::shared_ptr<APNInfo> getAPN(uint32_t t, uint32_t w) override {
    ++fLookUps;
    return fReal->getAPN(t, w);
  }
  bool addProfile(TsDictionaryRef p) override { return fReal->addProfile(p); }
  bool delProfile() override { return fReal->delProfile(); }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyProfile() override { return fReal->copyProfile(); }
  void refresh() override { note("VIRU refresh"), fReal->refresh(); }
  void dump() override { fReal->dump(); }
  std::shared_ptr<VIRU_CellProfile> fReal;
  // Atomic because the racing test uses this recorder from several threads at once.
  std::atomic<int> fLookUps{0};
};

// The relayed IMS settings: every question logged in order; one record for one type.
class RelayedIMS final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  std::shared_ptr<APNInfo> getIMSAPNSettings(uint32_t typeMask, uint32_t technology, const std::shared_ptr<APNInfo>&) override {
    note("IMS " + std::to_string(typeMask) + " " + std::to_string(technology));
    // Equality, not a bit test: a mask of several types gets no record even if fServed is among
    // them. The question is logged first, so unanswered ones show too.
    if (typeMask != fServed) return nullptr;
    auto apn = std::make_shared<APNInfo>();
    apn->fApn = "ims.relay";
    apn->fSource = kAPNInfoSourceSpecial;
    apn->fId = 50;
    return apn;
  }
  uint32_t fServed = 0;
};

class PDPConfigTest : public ::testing::Test {
 protected:
  // The members are constructed before this body, so the temporary root, the log capture and the
  // storages already exist. The preference cache and the set services lie outside the fixture and
  // may hold another test's state, so they are reset before a configuration is made.
  PDPConfigTest() {
    ts::testing::resetPreferencesCache();
    qcx::testing::setCurrentSetServices(std::nullopt);
    // Saved because one test turns this shared flag on; the destructor puts it back.
    fModem = getProductConfiguration().fCheckTetheringValidation;
    dmtest::useOMADM("<key>UseAPNValuesFromOMADM</key><true/>");  // where device management reads it
  }
  // Undoes the state that lies outside the fixture: the device management setting, the bound
  // relay, the set services, the product flag and the preference cache. The members, with the
  // temporary root, still live while this runs.
  ~PDPConfigTest() override {
    dmtest::loadCarrierFile("");
    PhoneServicesInterface::bind(nullptr);
    qcx::testing::setCurrentSetServices(std::nullopt);
    getProductConfiguration().fCheckTetheringValidation = fModem;
    ts::testing::resetPreferencesCache();
  }
  // Sets the value and lets the real storage read it again, unrecorded. A configuration already
  // made doesn't change by this: it needs a forced reconfigure() afterwards.
  void carrierAPNs(const std::string& json) {
    fCarrier.set(kData, "apns", json);
    fCB->fReal->refresh();
  }
  // Takes a JSON array of comma-separated texts, such as
  // "1,internet,oma.example,IPv4,0,LTE,PAP,u,s3cret".
  void omaTexts(const std::string& json) { fOMA->setAPNs(hvu::ts::adoptCast<TsArrayRef>(apntest::plistFromJson(json).retain()).get()); }
  // The subscriber comes first, since the real storage saves a dictionary only under an ICCID.
  // Callers mark the dictionary "source":"profile", which applies without the carrier's
  // AllowEDGEEditing.
  void userAPNs(const std::string& json) {
    fUI->fReal->refresh("8901");
    fUI->setAPNs(dictFromJson(json).get());
  }
  // The constructor migrates and builds the first list, so carrier values, profiles and the relay
  // must be in place before this call if they are to show in that list. The result is kept in
  // fConfig for entries().
  std::shared_ptr<OstrelPDPConfigImpl> make() {
    fConfig = std::make_shared<OstrelPDPConfigImpl>(PDPConfigSources{fCB, fOMA, fUI, fEU, fVIRU});
    return fConfig;
  }
  // "<name> 0x<type mask>/0x<tech-type mask>" per entry.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    // Walks up from 0 to the first null, which getAPNAtIndex() answers past the end, so the length
    // need not be known.
    for (int i = 0;; ++i) {
      auto apn = fConfig->getAPNAtIndex(i);
      if (!apn) return out;
      char masks[64];
      std::snprintf(masks, sizeof masks, " 0x%X/0x%X", apn->fTypeMask, apn->fTechTypeMask);
      out.push_back(apn->fApn + masks);
    }
  }
  std::vector<std::string> textsFrom(const std::string& first) {
    auto all = fLog->texts();
    auto it = std::find(all.begin(), all.end(), first);
    return std::vector<std::string>(it, all.end());
  }
  std::vector<std::string> reconfigureLines() { return fLog->textsOf("DATA:ot-apn:reconfigure"); }

  // Declaration order matters: the root comes before the storages, so their files fall under it,
  // and the log capture before them, so that what they log on creation is caught. Destruction runs
  // the other way round.
  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::ScopedLogCapture fLog;
  apntest::NoPasswordInAnyLine fNoPassword;
  bool fModem = false;
  std::shared_ptr<RecordingCB> fCB = std::make_shared<RecordingCB>(std::make_shared<CB_APN_StorageImpl>());
  std::shared_ptr<RecordingOMA> fOMA = std::make_shared<RecordingOMA>(std::make_shared<OMADM_APN_StorageImpl>());
  std::shared_ptr<RecordingUI> fUI = std::make_shared<RecordingUI>(std::make_shared<UI_APN_StorageImpl>());
  std::shared_ptr<RecordingEU> fEU = std::make_shared<RecordingEU>(std::make_shared<EULBO_APN_StorageImpl>());
  std::shared_ptr<RecordingVIRU> fVIRU = std::make_shared<RecordingVIRU>(std::make_shared<VIRU_CellProfileImpl>());
  std::shared_ptr<OstrelPDPConfigImpl> fConfig;
};

// rfind with position 0 is a starts-with test. The recorders' and the relay's lines are kept, in
// log order and without their prefix.
std::vector<std::string> sourceLines(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (t.rfind(kSource, 0) == 0) out.push_back(t.substr(std::string(kSource).size()));
  }
  return out;
}

}  // namespace

// A carrier record for LTE only makes LTE the default technology, where records without a
// technology-mask give GSM/UMTS. The expected order is entry line, OMA migration, default
// technology, EULBO refresh, then an unforced build.
TEST_F(PDPConfigTest, ConstructionMigratesThenBuildsForTheDefaultTechnology) {
  carrierAPNs(R"([{"technology-mask":8,"configuration":[{"apn":"cb.example","type-mask":1}]}])");  // LTE only
  fLog->clear();
  make();
  std::vector<std::string> sequence;
  // Keeps just the lines that mark a step, so other log output between them can't upset the check
  // of their order. The empty text is the constructor's own entry line.
  for (const auto& t : fLog->texts()) {
    if (t.empty() || t.rfind("Default wireless", 0) == 0 || t.rfind(kSource, 0) == 0 || t.rfind("tech:", 0) == 0 ||
        t == "no old OMA APNs")
      sequence.push_back(t);
  }
  EXPECT_THAT(sequence, ElementsAre("", "no old OMA APNs", "Default wireless technology is LTE",
                                    "source: EU refresh(true, true)", "tech:LTE, forced:false"));
  EXPECT_EQ(fLog->textsOf("DATA:ot-apn:OstrelPDPConfig"), (std::vector<std::string>{"", "Default wireless technology is LTE"}));
  EXPECT_THAT(entries(), ElementsAre("cb.example 0x1/0x0"));
  EXPECT_EQ(reconfigureLines().back().rfind("APN 0, src:CB.40, name:'cb.example'", 0), 0u) << reconfigureLines().back();
}

// Type masks 1 and 4 are joined to 0x5, and the spelling that came first is kept.
TEST_F(PDPConfigTest, NamesDifferingOnlyInCaseShareOneEntry) {
  carrierAPNs(R"([{"apn":"Internet.Example","type-mask":1},{"apn":"internet.example","type-mask":4}])");
  make();
  EXPECT_THAT(entries(), ElementsAre("Internet.Example 0x5/0x0"));
}

// The types are shared out bit by bit: with ui.example on 1, the carrier's 5 leaves 4 for the
// OMA-DM record. cb.ims has 256, which neither of the others claims, and stays the carrier's.
TEST_F(PDPConfigTest, TheUsersAPNBeatsTheCarriersAndOMADMOnlyRenamesWhatTheCarrierServes) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":5},{"apn":"cb.ims","type-mask":256}])");
  omaTexts(R"(["1,internet,oma.example,IPv4,0,LTE,PAP,u,s3cret"])");
  make();
  EXPECT_THAT(entries(), ElementsAre("cb.example 0x5/0x0", "cb.ims 0x100/0x0")) << "the OMA record is not on GSM/UMTS";
  // The OMA-DM record is for LTE, while the first build was for GSM/UMTS. On LTE it takes over the
  // whole carrier entry: the mask stays 0x5, the name and the password become its own.
  fConfig->reconfigure(kWirelessTechnologyLte, true);
  EXPECT_THAT(entries(), ElementsAre("oma.example 0x5/0x0", "cb.ims 0x100/0x0"))
      << "OMA-DM takes the carrier's types that share a bit with its own";
  EXPECT_EQ(fConfig->getAPNAtIndex(0)->fPassword, "s3cret");

  userAPNs(R"({"source":"profile","apns":[{"apn":"ui.example","type-mask":1}]})");
  fConfig->reconfigure(kWirelessTechnologyLte, true);
  EXPECT_THAT(entries(), ElementsAre("ui.example 0x1/0x0", "oma.example 0x4/0x0", "cb.ims 0x100/0x0"));
}

// The profile is added before make(), so the count covers the constructor's first build. Once the
// carrier withdraws the permission, the same profile is asked and wins over cb.example.
TEST_F(PDPConfigTest, WithNAISelectionAllowedTheProfileIsNeverAsked) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":1}])");
  fVIRU->addProfile(dictFromJson(R"({"APNs":[{"apn":"viru.example"}]})").get());
  fCarrier.set(kCarrier, "AllowNAISelection", "true");
  make();
  EXPECT_EQ(fVIRU->fLookUps.load(), 0);
  EXPECT_THAT(entries(), ElementsAre("cb.example 0x1/0x0"));
  fCarrier.set(kCarrier, "AllowNAISelection", "false");
  // Forced, because GSM/UMTS is the technology of the first build and an unforced call would be
  // skipped as compatible.
  fConfig->reconfigure(kWirelessTechnologyGsmUmts, true);
  EXPECT_GT(fVIRU->fLookUps.load(), 0);
  EXPECT_THAT(entries(), ElementsAre("viru.example 0x1/0x0"));
}

// 49 is 0x31: the Internet bit 0x1 and the wireless modem bits 0x30. With an empty OMA-DM storage
// all three bits are served.
TEST_F(PDPConfigTest, OMADMRecordsWithoutTetheringLeaveNoEntryForTheWirelessModemTypes) {
  getProductConfiguration().fCheckTetheringValidation = true;
  carrierAPNs(R"([{"apn":"cb.example","type-mask":49}])");
  make();
  EXPECT_THAT(entries(), ElementsAre("cb.example 0x31/0x0")) << "an empty OMA-DM storage serves them";
  // This record is for CDMA, so it serves nothing on GSM/UMTS itself. Its presence alone, without
  // tethering, takes 0x30 out of the carrier's 0x31 and leaves 0x1.
  omaTexts(R"(["1,ota,ota.example,IPv4,0,CDMA"])");
  fConfig->reconfigure(kWirelessTechnologyGsmUmts, true);
  EXPECT_THAT(entries(), ElementsAre("cb.example 0x1/0x0"));
}

// inet.example asks for tech types 5, that is 4 and 1; the Internet bit 1 is dropped in the Wi-Fi
// pass, so 0x4 is left. The Internet entry comes first. After it the order is that of the
// carrier's list: x.example stands before y.example, though its type bit 8 is the higher one.
TEST_F(PDPConfigTest, TheWiFiPassNeverServesTheInternetTypeAndLaterEntriesFollowTheirIds) {
  carrierAPNs(R"([{"apn":"x.example","type-mask":8},{"apn":"inet.example","type-mask":1,"tech-type-mask":5},)"
              R"({"apn":"y.example","type-mask":2},{"apn":"wifi.example","tech-type-mask":64}])");
  make();
  EXPECT_THAT(entries(), ElementsAre("inet.example 0x1/0x4", "x.example 0x8/0x0", "y.example 0x2/0x0",
                                     "wifi.example 0x0/0x40"));
}

// The tech settings offer 0x20000 and 0x40, the relay just 0x20000. The relay is asked first and
// takes its type, so tech.example is left with 0x40.
TEST_F(PDPConfigTest, AWiFiTypeWithoutCarrierOrUserAPNAsksTheRelayThenTheTechSettings) {
  const std::string framework = fRoot("/System/Library/PrivateFrameworks/Halvessa.framework");
  // The settings are found through a bundle: Info.plist gives its identifier and
  // Support/tech_config.plist the APNs. Both files, and the relay, must be in place before make(),
  // whose first build already asks for them.
  std::filesystem::create_directories(framework + "/Support");
  std::ofstream(framework + "/Info.plist")
      << "<plist version=\"1.0\"><dict><key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string></dict></plist>";
  std::ofstream(framework + "/Support/tech_config.plist")
      << "<plist version=\"1.0\"><dict><key>apns</key><array><dict><key>apn</key><string>tech.example</string>"
         "<key>tech-type-mask</key><integer>131136</integer></dict></array></dict></plist>";  // 0x20040
  auto relay = std::make_shared<RelayedIMS>();
  relay->fServed = 0x20000;
  PhoneServicesInterface::bind(relay);
  fLog->clear();
  make();
  EXPECT_THAT(entries(), ElementsAre("tech.example 0x0/0x40", "ims.relay 0x0/0x20000"));
  auto asked = sourceLines(fLog->texts());
  std::vector<std::string> expected;
  // The bits run from 2 to 0x200000, which makes 21 questions; bit 1, the Internet type, is left
  // out of the Wi-Fi pass. The 4 after each mask is the technology argument.
  for (uint32_t bit = 2; bit <= 0x200000; bit <<= 1) expected.push_back("IMS " + std::to_string(bit) + " 4");
  // The first source line is skipped: it is the EULBO refresh that the constructor asks for before
  // it builds.
  EXPECT_EQ(std::vector<std::string>(asked.begin() + 1, asked.end()), expected) << "every Wi-Fi type, in order";
}

// The first four calls answer false, yet not for one reason. A forced call, or one for a
// technology not yet compatible, rebuilds and finds no change; an unforced call for a compatible
// technology is skipped without a rebuild.
TEST_F(PDPConfigTest, ReconfigureRebuildsOnlyWhenNeededAndKeepsIdenticalRecords) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":1}])");
  make();
  auto first = fConfig->getAPNAtIndex(0);
  fLog->clear();
  EXPECT_FALSE(fConfig->reconfigure(kWirelessTechnologyLte, false));
  EXPECT_FALSE(fConfig->reconfigure(kWirelessTechnologyLte, false));
  EXPECT_FALSE(fConfig->reconfigure(kWirelessTechnologyUnknown, true));
  EXPECT_FALSE(fConfig->reconfigure(kWirelessTechnologyUnknown, false));
  const std::string apnLine = "APN 0, " + first->toString();
  EXPECT_THAT(reconfigureLines(),
              ElementsAre("tech:LTE, forced:false", "skipped - no changes detected", apnLine,  //
                          "tech:LTE, forced:false", "skipped - compatible technology (LTE), no forced", apnLine,
                          "tech:unknown, forced:true", "skipped - no changes detected", apnLine,
                          "tech:unknown, forced:false", "skipped - compatible technology (unknown), no forced", apnLine));
  EXPECT_EQ(fConfig->getAPNAtIndex(0), first) << "the same record object";
  fLog->clear();
  fConfig->dump();
  // The first LTE call added LTE to GSM/UMTS here, which is why the second one was skipped.
  EXPECT_NE(fLog->textsOf("DATA:")[1].find("fCompatibleTechnologies: (GSM/UMTS, LTE)"), std::string::npos)
      << fLog->textsOf("DATA:")[1];

  carrierAPNs(R"([{"apn":"other.example","type-mask":1}])");
  fLog->clear();
  // Forced, as LTE is compatible by now and the new carrier value would go unnoticed otherwise.
  EXPECT_TRUE(fConfig->reconfigure(kWirelessTechnologyLte, true));
  EXPECT_EQ(reconfigureLines()[1], "APNs updated");
  EXPECT_EQ(fConfig->getAPNAtIndex(0)->fApn, "other.example");
  // A rebuild puts a new object in the list instead of writing to the old one, so a caller may go
  // on reading the record it holds.
  EXPECT_EQ(first->fApn, "cb.example") << "a record handed out is never changed";
  EXPECT_FALSE(fConfig->getAPNAtIndex(1));
  EXPECT_FALSE(fConfig->getAPNAtIndex(-1));
}

TEST_F(PDPConfigTest, AnInstalledTestAPNBeatsTheListUntilRemoved) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":1}])");
  make();
  APNInfo installed;
  installed.fApn = "installed.example";
  // Installed by a free function, outside fConfig, so it would outlast this test. Both indexes are
  // therefore cleared with nullopt before the end, after which the list's own answers show again.
  ostrel_pdp_config::testing::setAPNAtIndex(0, installed);
  ostrel_pdp_config::testing::setAPNAtIndex(3, installed);
  EXPECT_EQ(fConfig->getAPNAtIndex(0)->fApn, "installed.example");
  EXPECT_EQ(fConfig->getAPNAtIndex(3)->fApn, "installed.example") << "also past the list's end";
  ostrel_pdp_config::testing::setAPNAtIndex(0, std::nullopt);
  ostrel_pdp_config::testing::setAPNAtIndex(3, std::nullopt);
  EXPECT_EQ(fConfig->getAPNAtIndex(0)->fApn, "cb.example");
  EXPECT_FALSE(fConfig->getAPNAtIndex(3));
}

// The Internet APN comes from the profile, corp.example, and differs from the carrier's
// cb.example, so the flag is true.
TEST_F(PDPConfigTest, AManagedInternetAPNUnlikeTheCarriersIsCorporate) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":1}])");
  omaTexts(R"(["1,internet,oma.example,IPv4,0,LTE"])");
  fVIRU->addProfile(dictFromJson(R"({"APNs":[{"apn":"corp.example"}]})").get());
  make();
  fLog->clear();
  fConfig->dump();
  EXPECT_NE(fLog->textsOf("DATA:")[1].find("fIsCorporateInternetAPN: true"), std::string::npos);
  // With the carrier's name in the profile the flag turns false, although the record still comes
  // from the profile.
  fVIRU->addProfile(dictFromJson(R"({"APNs":[{"apn":"cb.example"}]})").get());
  fConfig->reconfigure(kWirelessTechnologyGsmUmts, true);
  fLog->clear();
  fConfig->dump();
  EXPECT_NE(fLog->textsOf("DATA:")[1].find("fIsCorporateInternetAPN: false"), std::string::npos);
}

TEST_F(PDPConfigTest, RefreshAsksEverySourceInOrderAndKeepsTheSubscriber) {
  make();
  userAPNs(R"({"source":"profile","apns":[{"apn":"ui.example","type-mask":1}]})");
  fLog->clear();
  fConfig->refresh(nullptr);  // as the bundle update of the data service asks
  fConfig->refresh("8902");
  // A null ICCID reaches the user storage as an empty one, logged as "UI refresh()". Each refresh
  // asks all five sources once, in the same order.
  EXPECT_THAT(sourceLines(fLog->texts()),
              ElementsAre("CB refresh", "OMA refresh", "VIRU refresh", "UI refresh()", "EU refresh(true, true)",
                          "CB refresh", "OMA refresh", "VIRU refresh", "UI refresh(8902)", "EU refresh(true, true)"));
  auto lines = fLog->textsOf("DATA:ui-apn:refresh");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "refresh for subscriber:'8901' (same)") << "no ICCID keeps the user's SIM";
  // The answer tells whether the subscriber changed: from 8902 to 8903 it did, on the repeat it
  // did not.
  EXPECT_TRUE(fConfig->refreshUIStorage("8903"));
  EXPECT_FALSE(fConfig->refreshUIStorage("8903"));
}

TEST_F(PDPConfigTest, AlteredOlderSettingsMigrateToTheUsersStorageWithoutTheirPassword) {
  // A subscriber is needed before the migration, because without an ICCID the user storage can't
  // save what is moved over.
  fUI->fReal->refresh("8901");
  fCarrier.set(kData, "AllowEDGEEditing", "true");  // the user may edit the Internet APN
  // Each service tests one condition: svc-1 is flagged as altered and moves; svc-2 has the right
  // type but no flag, so it is logged and not added; svc-3 is flagged but is an Ethernet service
  // and isn't even logged.
  QcxNetworkService altered{"svc-1", "com.vorlane.Wendmire",
                            dictFromJson(R"({"SettingsHaveBeenAlteredByPreferences":true,)"
                                         R"("Setup":{"apn":"old.example","password":"s3cret","type-mask":1,"extra":1}})")};
  QcxNetworkService untouched{"svc-2", "com.vorlane.Wendmire", dictFromJson(R"({"Setup":{"apn":"plain.example"}})")};
  QcxNetworkService other{"svc-3", "Ethernet", dictFromJson(R"({"SettingsHaveBeenAlteredByPreferences":true,"Setup":{"apn":"e"}})")};
  qcx::testing::setCurrentSetServices(std::vector<QcxNetworkService>{altered, untouched, other});
  make();
  auto lines = fLog->textsOf("DATA:ot-apn:migrateUISettingsIfNeeded");
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("previous config: ", 0), 0u);
  EXPECT_NE(lines[0].find("old.example"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "added to UI APN candidates");
  EXPECT_EQ(lines[2].rfind("previous config: ", 0), 0u);
  EXPECT_EQ(lines[3], "1 APN(s) were migrated to UI_APN_Storage");
  EXPECT_EQ(qcx::testing::currentSetClients(), std::vector<std::string>{"com.vorlane.Wendmire:migrateUISettingsIfNeeded"});
  // Of the old Setup, apn, password and type-mask are copied and extra is dropped. There is no
  // source key, so the record counts as user-entered and is served only thanks to
  // AllowEDGEEditing.
  EXPECT_EQ(jsonOf(fUI->getAPNs().get()), R"({"apns":[{"apn":"old.example","password":"s3cret","type-mask":1}]})");
  EXPECT_THAT(entries(), ElementsAre("old.example 0x1/0x0"));
  EXPECT_EQ(jsonOf(altered.fInterfaceConfiguration.get()),
            R"({"SettingsHaveBeenAlteredByPreferences":true,"Setup":{"apn":"old.example","extra":1,"password":"s3cret","type-mask":1}})")
      << "the older settings are left as they were";
}

TEST_F(PDPConfigTest, WithoutOMADMNoOlderOMADMListIsAsked) {
  dmtest::loadCarrierFile("");
  make();
  EXPECT_TRUE(fLog->textsOf("DATA:ot-apn:migrateOMADMSettingsIfNeeded").empty());
  dmtest::useOMADM("<key>UseAPNValuesFromOMADM</key><true/>");
  omaTexts(R"(["1,internet,oma.example"])");
  // A second configuration over the same sources. The log isn't cleared in between, so the check
  // below covers both constructions.
  OstrelPDPConfigImpl again(PDPConfigSources{fCB, fOMA, fUI, fEU, fVIRU});
  EXPECT_TRUE(fLog->textsOf("DATA:ot-apn:migrateOMADMSettingsIfNeeded").empty()) << "the storage has records";
}

TEST_F(PDPConfigTest, TheDumpShowsTheListThenEveryStorageThenTheRelayedIMSAPN) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":1}])");
  make();
  fLog->clear();
  fConfig->dump();
  std::vector<std::string> heads;
  // Lines inside a block start with a tab, so what is left are the block heads, in order.
  for (const auto& t : fLog->textsOf("DATA:")) {
    if (!t.empty() && t[0] != '\t') heads.push_back(t);
  }
  EXPECT_THAT(heads, ElementsAre("OstrelPDPConfig:", "UI_APN_Storage:", "VIRU_CellProfile:", "OMADM_APN_Storage:",
                                 "CB_APN_Storage:", "EULBO_APN_Storage:", "NimbrelCallServicesCfg:"));
  auto lines = fLog->textsOf("DATA:");
  EXPECT_EQ(lines[1],
            "\t1 APN(s) found, fAllowsDupApnNames: false, fIsInHomeCountry: true, fIsCorporateInternetAPN: false, "
            "fCompatibleTechnologies: (GSM/UMTS)");
  EXPECT_EQ(lines[2].rfind("\tAPNx0, src:CB.40", 0), 0u) << lines[2];
  EXPECT_EQ(lines.back(), "\tAPN not found");
}

// Rebuilds race the sources' writers; ASan and the mutexes' order keep it clean.
TEST_F(PDPConfigTest, ReconfigureRacingTheSourcesStaysClean) {
  carrierAPNs(R"([{"apn":"cb.example","type-mask":1}])");
  make();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // The names go round in threes, v0 to v2 here and o0 to o2 in the next writer, so that rebuilds
  // keep meeting changed values.
  writers.emplace_back([&] {
    for (int i = 0; !stop; ++i) fVIRU->addProfile(dictFromJson(R"({"APNs":[{"apn":"v)" + std::to_string(i % 3) + R"("}]})").get());
  });
  writers.emplace_back([&] {
    for (int i = 0; !stop; ++i) omaTexts(std::string(R"(["1,internet,o)") + std::to_string(i % 3) + R"(,IPv4,0,LTE"])");
  });
  writers.emplace_back([&] {
    while (!stop) fConfig->refresh(nullptr);
  });
  // The technologies alternate and each call is forced, so none is skipped as compatible, and the
  // list is read between rebuilds.
  for (int i = 0; i < 40; ++i) {
    fConfig->reconfigure(i % 2 ? kWirelessTechnologyLte : kWirelessTechnologyGsmUmts, true);
    (void)fConfig->getAPNAtIndex(0);
  }
  // Must come before the joins, as each writer loops until it sees the flag. The joins in turn
  // must come before the flag and the fixture's members go away.
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_TRUE(fConfig->getAPNAtIndex(0));
}
