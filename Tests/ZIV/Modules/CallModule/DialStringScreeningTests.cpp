// The screening of dialled strings against carrier settings under the test's root, a recording
// radio module and the client events it posts. Most cases run twice on one thread: a lock left
// held by the first run hangs the second.
#include "ZIV/Modules/CallModule/DialStringScreening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Hardel/Hardel.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"

namespace {

using namespace dialcodes;

// The radio module's trace and manufacturer-code operations, recorded.
class ScreeningRadio : public wdtest::FakeRadioModule {
 public:
  int32_t mmiAnswer = 0;
  uint32_t mmiSets = 0;
  void flushStats() override { record.add("flushStats"); }
  bool setTraceEnabled(const std::string& trace, bool on) override {
    record.add("setTraceEnabled " + trace + (on ? " on" : " off"));
    return true;
  }
  bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) override {
    record.add("setTraceProperty " + trace + " " + key + " " + value);
    return true;
  }
  bool getTraceProperty(const std::string& trace, const std::string& key, std::string* value) override {
    *value = trace + " " + key + " is on";
    return true;
  }
  int32_t HandleManufacturerMMI(const std::string& dialled, int32_t cls, int32_t offset, int32_t* mask) override {
    record.add("mmi " + dialled + " " + std::to_string(cls) + " " + std::to_string(offset) + " " +
               std::to_string(*mask));
    *mask |= static_cast<int32_t>(mmiSets);
    return mmiAnswer;
  }
};

ScreeningRadio& radio() { return wdtest::FakeRadioModule::installedRadio<ScreeningRadio>(); }

std::vector<std::string> gPagesOpened;
void recordPage(const char* page) { gPagesOpened.emplace_back(page); }

class DialStringScreeningTest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    (void)radio();
    (void)getRadioModule();  // the first look-up starts the module
    radio().reset();
    radio().mmiAnswer = 0;
    radio().mmiSets = 0;
    dialscreening::testing::reset();
    gPagesOpened.clear();
    dialscreening::testing::setOpenSettingsPageHook(&recordPage);
    carrier("");
  }
  void TearDown() override {
    dialscreening::testing::setOpenSettingsPageHook(nullptr);
    hardel::registerDriverService("VorlaneBaseband", nullptr);
    getProductConfiguration().fSarText.clear();
    setModelMask(0);
    carrier("");
    RestFixture::TearDown();
  }
  // The carrier domain holds `entries` (plist text inside its dictionary) before this returns.
  void carrier(const std::string& entries) {
    std::filesystem::create_directories(fRoot("/bundles"));
    wdtest::writeFile(fRoot("/bundles/carrier.plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" + entries +
                          "<key>Other</key><integer>1</integer></dict>\n</plist>\n");
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
    settings->executeSync([] {});
  }
  std::vector<HvEvent> events() {
    std::vector<HvEvent> out;
    for (const auto& e : fEvents.events()) out.push_back(e.event);
    return out;
  }
  std::vector<std::string> radioCalls() { return radio().record.calls(); }
  void clearRecords() {
    fEvents.clear();
    radio().record.clear();
    fLines->clear();
  }

  wdtest::FakeClientEventSink fEvents;
};

constexpr HvEvent kBegin = kHvEventUSSDSessionBegin;
constexpr HvEvent kString = kHvEventUSSDSessionString;
constexpr HvEvent kEnd = kHvEventUSSDSessionEnd;
constexpr HvEvent kTerminated = kHvEventUSSDSessionTerminated;

std::string service(const std::string& prefix, std::string_view suffix) {
  return prefix + std::string(kServiceInfix) + std::string(suffix);
}

TEST_F(DialStringScreeningTest, ThePrefixDecidesTheClassTheManufacturerCodesGet) {
  struct Case {
    std::string prefix;
    int cls;  // -1: no class, never reaches the radio
  };
  const Case cases[] = {{"*", 0}, {"#", 1}, {"*#", 2}, {"**", 3}, {"##", 4}};
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      clearRecords();
      const std::string dialled = service(c.prefix, "99#");
      EXPECT_FALSE(handleSpecialDialString(dialled.c_str())) << dialled;
      const size_t offset = c.prefix.size() + kServiceInfix.size();
      EXPECT_EQ(radioCalls(), (std::vector<std::string>{"mmi " + dialled + " " + std::to_string(c.cls) + " " +
                                                        std::to_string(offset) + " 0"}))
          << dialled;
    }
  }
  // A "#*" string that is no metrics code is class 1: the infix would have to follow the '#'.
  for (const char* dialled : {"#*7283*99#", "#*563299#", "5557283*99#", "*1234", ""}) {
    for (int round = 0; round < 2; ++round) {
      clearRecords();
      if (std::string(dialled).empty()) carrier("<key>KeypadProvisioningNumber</key><string>7</string>");
      EXPECT_FALSE(handleSpecialDialString(dialled)) << dialled;
      EXPECT_TRUE(radioCalls().empty()) << dialled;
      EXPECT_TRUE(events().empty()) << dialled;
    }
  }
  carrier("");
  radio().mmiAnswer = 1;
  EXPECT_TRUE(handleSpecialDialString(service("*", "99#").c_str()));
}

TEST_F(DialStringScreeningTest, TheManufacturerHandlerGivesBackOnlyItsTwoBits) {
  radio().mmiSets = 0x4 | 0x8 | 0x2 | 0x100;
  EXPECT_FALSE(handleSpecialDialString(service("*", "99#").c_str()));
  EXPECT_EQ(getDialStringPendingFlags(), 0xCu);
  // The next string reaching the pending check ends the session and empties the mask; the radio
  // is handed the mask as it is then.
  radio().mmiSets = 0;
  clearRecords();
  EXPECT_FALSE(handleSpecialDialString(service("#", "98#").c_str()));
  EXPECT_EQ(events(), std::vector<HvEvent>{kTerminated});
  EXPECT_EQ(radioCalls(), std::vector<std::string>{"mmi " + service("#", "98#") + " 1 6 0"});
  EXPECT_EQ(getDialStringPendingFlags(), 0u);
}

TEST_F(DialStringScreeningTest, TheCarriersDisallowedPrefixesRefuseNumbers) {
  carrier("<key>DisallowedDialingPrefixes</key><array><string>9</string><string>abc</string>"
          "<integer>7</integer></array>");
  for (int round = 0; round < 2; ++round) {
    tstest::LogCapture systemLog;
    fLines->clear();
    EXPECT_TRUE(isDialStringDisallowed("9 00 1"));
    EXPECT_TRUE(isDialStringDisallowed("ABC12"));
    EXPECT_FALSE(isDialStringDisallowed("7123"));
    EXPECT_FALSE(isDialStringDisallowed("5551234"));
    EXPECT_EQ(logged("Number is disallowed by bundle"), 2u);
    showCallDisallowedAlert();
    EXPECT_TRUE(systemLog.contains("User notification: level 3, time-out 20 s, header \"Call disallowed\", "
                                   "message \"\", buttons \"OK\" / - / -"));
  }
  carrier("<key>DisallowedDialingPrefixes</key><string>9</string>");
  EXPECT_FALSE(isDialStringDisallowed("911"));
  carrier("");
  EXPECT_FALSE(isDialStringDisallowed("911"));
}

TEST_F(DialStringScreeningTest, ProvisioningCodesAreHandledUnlessTheCarrierSaysOtherwise) {
  for (int round = 0; round < 2; ++round) {
    fLines->clear();
    EXPECT_TRUE(handleSpecialDialString(std::string(kAKeyEditing).c_str()));
    EXPECT_EQ(logged("User wants to change AKEY"), 1u);
    EXPECT_TRUE(handleSpecialDialString(""));  // equals the absent provisioning number
    EXPECT_EQ(logged("User wants to change their MDN/MIN"), 1u);
    EXPECT_FALSE(handleSpecialDialString("5551234"));
  }
  carrier("<key>AllowAKEYEditing</key><false/><key>KeypadProvisioningNumber</key><string>*228</string>");
  for (int round = 0; round < 2; ++round) {
    fLines->clear();
    EXPECT_FALSE(handleSpecialDialString(std::string(kAKeyEditing).c_str()));
    EXPECT_EQ(logged("User wants to change AKEY"), 0u);
    EXPECT_FALSE(handleSpecialDialString(""));
    EXPECT_TRUE(handleSpecialDialString("*228"));
    EXPECT_EQ(logged("User wants to change their MDN/MIN"), 1u);
  }
}

TEST_F(DialStringScreeningTest, DeviceManagementCodesNeedOmaDm) {
  carrier("<key>OTANumber</key><string>*22899</string>");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(handleSpecialDialString("*22899"));
    EXPECT_FALSE(handleSpecialDialString(std::string(kOMADMClear).c_str()));
  }
  EXPECT_EQ(logged("initiating"), 0u);
  carrier("<key>OTANumber</key><string>*22899</string><key>DeviceManagement</key><dict/>");
  for (int round = 0; round < 2; ++round) {
    tstest::LogCapture systemLog;
    clearRecords();
    auto attach = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(attach.get(), "AttachAPN", TsBooleanGet(true));
    auto apns = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayAppendValue(apns.get(), attach.get());
    getOMADMAPNStorage()->setAPNs(apns.get());
    ASSERT_TRUE(getOMADMAPNStorage()->copyAttachAPN());
    EXPECT_TRUE(handleSpecialDialString("*22899"));
    EXPECT_EQ(logged("Device supports OMADM and OTANumber was dialed - initiating OMADM session"), 1u);
    EXPECT_TRUE(handleSpecialDialString(std::string(kOMADMClear).c_str()));
    EXPECT_EQ(logged("Device supports OMADM and CSIM reset was dialed - initiating CSIM reset"), 1u);
    EXPECT_TRUE(systemLog.contains("User notification: level 3, time-out 120 s, header \"Resetting Subscriber "
                                   "Settings\", message \"\", buttons \"OK\" / - / -"));
    EXPECT_EQ(radio().record.count("reset CSIM reset"), 1u);
    EXPECT_FALSE(getOMADMAPNStorage()->copyAttachAPN());  // what OMA-DM delivered went too
  }
}

TEST_F(DialStringScreeningTest, MetricsCodesWorkOnlyAfterTheUnlockCode) {
  const std::string clear(kMetricsClearConfiguration);
  for (int round = 0; round < 2; ++round) {
    clearRecords();
    EXPECT_TRUE(handleSpecialDialString(clear.c_str()));
    EXPECT_EQ(events(), (std::vector<HvEvent>{kBegin, kEnd}));
    EXPECT_EQ(logged("Did not clear configuration as Kmd keycodes were not unlocked"), 1u);
  }
  clearRecords();
  EXPECT_TRUE(handleSpecialDialString(std::string(kDefaultMetricsUnlock).c_str()));
  EXPECT_EQ(events(), (std::vector<HvEvent>{kBegin, kEnd}));
  EXPECT_EQ(logged("Unlocked Kmd keycodes"), 1u);
  struct Case {
    std::string_view code;
    const char* line;
  };
  const Case cases[] = {
      {kMetricsClearConfiguration, "Unsuccessfully cleared configuration through MMI"},
      {kMetricsLoadHotship, "Unsuccessfully loaded hotship profile through MMI"},
      {kMetricsLogConfigurations, "Unsuccessfully logged configuration information through MMI"},
      {kMetricsForceUpload, "Unsuccessfully forced an upload of Kmd metrics through MMI"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      clearRecords();
      EXPECT_TRUE(handleSpecialDialString(std::string(c.code).c_str()));
      EXPECT_EQ(events(), (std::vector<HvEvent>{kBegin, kEnd}));
      EXPECT_EQ(logged(c.line), 1u) << c.line;  // no metrics server to ask
    }
  }
}

TEST_F(DialStringScreeningTest, TheUnlockCodeComesFromItsSettingFile) {
  const std::string file = fRoot(kMetricsUnlockCodeFile);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  struct Case {
    const char* text;
    mode_t mode;
    bool taken;  // else the default holds
  };
  const Case cases[] = {
      {"#*123456789#\n", 0644, true},
      {"#*123456789#", 0600, true},
      {"#*12345678#\n", 0644, false},
      {"#*1234567890#", 0644, false},
      {"*#123456789#", 0644, false},
      {"#*123456789#", 0666, false},
  };
  for (const Case& c : cases) {
    dialscreening::testing::reset();
    wdtest::writeFile(file, c.text);
    ::chmod(file.c_str(), c.mode);
    fLines->clear();
    EXPECT_EQ(handleSpecialDialString("#*123456789#"), c.taken) << c.text;
    EXPECT_EQ(handleSpecialDialString(std::string(kDefaultMetricsUnlock).c_str()), !c.taken) << c.text;
    EXPECT_EQ(logged("Unlocked Kmd keycodes"), 1u) << c.text;
    EXPECT_EQ(logged(std::string("Ignoring ") + kMetricsUnlockCodeFile), c.taken ? 0u : 1u) << c.text;
  }
}

TEST_F(DialStringScreeningTest, ServiceCodesRunTheirDiagnostics) {
  const std::string crashFolder = fRoot(std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile/Baseband");
  std::vector<std::string> driverCalls;
  hardel::registerDriverService("VorlaneBaseband", [&](uint32_t method, const std::vector<uint64_t>& inputs) {
    driverCalls.push_back(std::to_string(method) + ":" + (inputs.size() == 1 ? std::to_string(inputs[0]) : "?"));
    return 0;
  });
  const std::vector<std::string> none;
  const std::vector<HvEvent> beginEnd{kBegin, kEnd};
  const std::string dump = "requestDumpState User requested state dump 0 0 false";
  struct Case {
    std::string prefix;
    std::string_view suffix;
    bool handled;
    std::vector<HvEvent> events;
    std::vector<std::string> radio;
    std::vector<std::string> driver;
    uint32_t pending;
  };
  const Case cases[] = {
      {"*", kStateDump, true, beginEnd, {dump}, {}, 0x2},
      {"##", kStateDump, true, beginEnd, {dump}, {}, 0x2},
      {"*#", kStatisticsFlush, true, beginEnd, {"flushStats"}, {}, 0},
      {"*#", kLogTrace, true, {kBegin, kString, kEnd}, {}, {}, 0},
      {"*", kLogTrace, true, {kBegin, kString, kEnd},
       {"setTraceEnabled ZIVLog on", "setTraceProperty ZIVLog history 512"}, {}, 0},
      {"#", kLogTrace, true, {kBegin, kString, kEnd},
       {"setTraceEnabled ZIVLog off", "setTraceProperty ZIVLog history -1"}, {}, 0},
      {"**", kLogTrace, false, {}, {}, {}, 0},
      {"##", kLogTrace, false, {}, {}, {}, 0},
      {"*", kBasebandDriver, true, beginEnd, {}, {"2:1"}, 0},
      {"**", kBasebandDriver, true, beginEnd, {}, {"2:1"}, 0},
      {"#", kBasebandDriver, true, beginEnd, {}, {"2:0"}, 0},
      {"##", kBasebandDriver, true, beginEnd, {}, {"2:0"}, 0},
      {"*#", kBasebandDriver, false, {}, {}, {}, 0},
      {"**", kBasebandCrashLogs, true, beginEnd, {}, {}, 0},
      {"*", kSettingsSwitch, true, beginEnd, {}, {}, 0},
      {"*#", kSettingsSwitch, false, {}, {}, {}, 0},
      {"##", kPhoneNumber, true, beginEnd, {}, {}, 0},
      {"*#", kPhoneNumber, true, beginEnd, {}, {}, 0},
      {"*", kPhoneNumber, false, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const std::string dialled = service(c.prefix, c.suffix);
    for (int round = 0; round < 2; ++round) {
      std::filesystem::create_directories(crashFolder + "/x");
      wdtest::writeFile(crashFolder + "/x/log.bin", "crash");
      clearDialStringPendingFlags(~0u);
      clearRecords();
      driverCalls.clear();
      EXPECT_EQ(handleSpecialDialString(dialled.c_str()), c.handled) << dialled;
      EXPECT_EQ(events(), c.events) << dialled;
      EXPECT_EQ(radioCalls(), c.radio) << dialled;
      EXPECT_EQ(driverCalls, c.driver) << dialled;
      EXPECT_EQ(getDialStringPendingFlags(), c.pending) << dialled;
      EXPECT_EQ(std::filesystem::exists(crashFolder), c.suffix != kBasebandCrashLogs) << dialled;
    }
  }
  // The trace status is shown, in class 2 without changing the trace.
  clearRecords();
  EXPECT_TRUE(handleSpecialDialString(service("*#", kLogTrace).c_str()));
  ASSERT_EQ(fEvents.events().size(), 3u);
  EXPECT_EQ(fEvents.events()[1].data.getString("kHvUSSDSessionString"), "ZIVLog status is on");
  EXPECT_TRUE(fEvents.events()[1].data.getBool("kHvUSSDSessionStringIsOutgoing"));
  EXPECT_FALSE(fEvents.events()[1].data.getBool("kHvUSSDSessionResponseRequested"));

  // Without the service the driver code does nothing, silently.
  hardel::registerDriverService("VorlaneBaseband", nullptr);
  clearRecords();
  EXPECT_TRUE(handleSpecialDialString(service("*", kBasebandDriver).c_str()));
  EXPECT_EQ(events(), beginEnd);
}

TEST_F(DialStringScreeningTest, AStateDumpWithDescriptionWaitsForTheUsersAnswer) {
  const std::string dialled = service("*#", kStateDumpWithDescription);
  for (int round = 0; round < 2; ++round) {
    clearRecords();
    EXPECT_TRUE(handleSpecialDialString(dialled.c_str()));
    // The second round finds the first one's capture pending.
    const std::vector<HvEvent> expected = round == 0 ? std::vector<HvEvent>{kBegin, kString}
                                                     : std::vector<HvEvent>{kTerminated, kBegin, kString};
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(radioCalls(), std::vector<std::string>{"requestDumpState User requested state dump 0 0 false"});
    EXPECT_EQ(getDialStringPendingFlags(), 0x2u);
    const vemo::dict prompt = fEvents.events().back().data;
    EXPECT_TRUE(prompt.getBool("kHvUSSDSessionStringIsOutgoing"));
    EXPECT_TRUE(prompt.getBool("kHvUSSDSessionResponseRequested"));
    EXPECT_EQ(prompt.getString("kHvUSSDSessionString"), "Please add a description for this capture:");
  }
  // Any string reaching the pending check forgets the description.
  clearRecords();
  EXPECT_FALSE(handleSpecialDialString("5551234"));
  EXPECT_EQ(events(), std::vector<HvEvent>{kTerminated});
  EXPECT_EQ(getDialStringPendingFlags(), 0u);
}

TEST_F(DialStringScreeningTest, TheRegulatoryPageNeedsASarText) {
  EXPECT_FALSE(handleRegulatoryPageCode("*#07#"));
  getProductConfiguration().fSarText = "1.2 W/kg";
  EXPECT_TRUE(handleRegulatoryPageCode("*#07#"));
  EXPECT_FALSE(handleRegulatoryPageCode("*#07"));
  EXPECT_EQ(gPagesOpened.size(), 1u);
}

}  // namespace
