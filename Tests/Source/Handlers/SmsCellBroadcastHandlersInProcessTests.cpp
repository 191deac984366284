// The cell-broadcast, SMS test-mode and voicemail-count requests called in-process through a fake
// registry, with the model mask set, a recording SMS facade, a voicemail store fake, the radio
// double and the real keychain cache under a temporary platform root. The test cell broadcast is
// caught where it enters the notification-dispatch queue and built into the legacy event message
// the request server sends.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Handlers/SmsCellBroadcastHandlers.h"
#include "Source/ModelMask.h"
#include "Source/PreferenceHelpers.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/NimbrelVVMConfig.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/VoicemailIndicatorModel.h"

namespace {

vemo::dict request(const std::string& json) { return vemo::dict(vemo::fromJson(json)); }
std::string json(const vemo::object& d) { return vemo::toJson(d); }

// Records every call ("setCellBroadcastSetting x true"); answers what the test sets.
class RecordingSmsController final : public sms::Controller {
 public:
  wdtest::CallRecord record;
  bool enabled = false;
  CellBroadcastSetting setting;
  bool setSucceeds = false;
  vemo::object alertTypes;

  void simulateSmsReceived(const std::string&) override {}
  void setCellBroadcastEnabled(bool on) override { record.add(std::string("setCellBroadcastEnabled ") + tf(on)); }
  bool isCellBroadcastEnabled() override { return enabled; }
  CellBroadcastSetting getCellBroadcastSetting(const std::optional<std::string>& type) override {
    record.add("getCellBroadcastSetting " + type.value_or("<none>"));
    return setting;
  }
  bool setCellBroadcastSetting(const std::optional<std::string>& type, bool on) override {
    record.add("setCellBroadcastSetting " + type.value_or("<none>") + " " + tf(on));
    return setSucceeds;
  }
  vemo::object copyCellBroadcastAlertTypes() override { return alertTypes; }
  void setSmsTestingMode(bool on) override { record.add(std::string("setSmsTestingMode ") + tf(on)); }
  void injectCellBroadcastMessage(const std::string& message) override {
    record.add("injectCellBroadcastMessage " + message);
  }

 private:
  static const char* tf(bool on) { return on ? "true" : "false"; }
};

class FakeVoicemailStore final : public VoicemailIndicatorModel {
 public:
  std::string url;
  bool available = false;
  bool countValid = false;
  int32_t count = 0;
  void setVoicemailUrl(const std::string& u) override { url = u; }
  std::string copyVoicemailUrl() override { return url; }
  bool isVoicemailAvailable() override { return available; }
  bool isVoicemailCountValid() override { return countValid; }
  int32_t getVoicemailCount() override { return count; }
};

// What reached the notification-dispatch queue.
struct QueuedNotification {
  uint32_t event;
  uint32_t argCount;
  std::vector<uint8_t> uuid;
  std::string text1, text2, text3;
};
std::vector<QueuedNotification> gQueued;
void recordNotification(uint32_t event, uint32_t argCount, const int32_t*, const uint8_t* uuid, const char* text1,
                        const char* text2, const char* text3) {
  gQueued.push_back({event, argCount, uuid ? std::vector<uint8_t>(uuid, uuid + 16) : std::vector<uint8_t>(),
                     text1 ? text1 : "(null)", text2 ? text2 : "(null)", text3 ? text3 : "(null)"});
}

hvu::ts::TsDataSharedRef binaryPlist(const std::string& xmlDict) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xmlDict + "</plist>\n";
  auto data = hvu::ts::TsDataSharedRef::adopt(
      TsDataCreate(reinterpret_cast<const uint8_t*>(xml.data()), static_cast<TsIndex>(xml.size())));
  auto plist = hvu::ts::TsSharedRef<TsPropertyListRef>::adopt(
      TsPropertyListCreateWithData(data.get(), kTsPropertyListImmutable, nullptr, nullptr));
  return hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(plist.get(), kTsPropertyListBinaryFormat, nullptr));
}

class SmsCellBroadcastInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    getRadioModule();  // made and started before the test's record begins
    fRadio.reset();
    gQueued.clear();
    bindServerNotificationQueue(&recordNotification);
    installSmsCellBroadcastHandlers(fRegistry);
  }
  void TearDown() override {
    bindServerNotificationQueue(nullptr);
    sms::Controller::setInstanceForTesting(nullptr);
    VoicemailIndicatorModel::install(nullptr);
    setModelMask(0);
    // No line ever carries the stored voicemail token.
    for (const std::string& text : fLog->texts()) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
  // The reply's JSON, or "(plain)" for a plain request.
  std::string call(const std::string& text) {
    vemo::dict r = request(text);
    const std::string name = r.getString("kRequest");
    if (fRegistry.send(name, r)) return "(plain)";
    return json(fRegistry.call(name, r));
  }
  std::shared_ptr<RecordingSmsController> installController() {
    auto controller = std::make_shared<RecordingSmsController>();
    sms::Controller::setInstanceForTesting(controller);
    return controller;
  }
  void storeVoicemailToken() {
    ASSERT_TRUE(writeKeychainCache(
        TSSTR(kVVMConfigKeychainItem), binaryPlist("<dict><key>kVVMTSKey</key><integer>1700000000</integer></dict>").get(),
        binaryPlist("<dict><key>kVVMTokenKey</key><string>STATE?state=Active;pw=s3cret</string></dict>").get()));
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
};

TEST_F(SmsCellBroadcastInProcess, RegistersItsElevenRequestsInOrder) {
  const size_t plain = fRegistry.expectInOrder({
      {"kSmsSetCellBroadcastService", false, kPermissionSpi},
      {"kSmsGetCellBroadcastService", true, kPermissionSpi},
      {"kSmsGetCellBroadcastSettingForAlertType", true, kPermissionSpi},
      {"kSmsSetCellBroadcastSettingForAlertType", true, kPermissionSpi},
      {"kSmsCopyCellBroadcastAlertTypes", true, kPermissionSpi},
      {"kSmsGetTestModeFunction", true, kPermissionSpi},
      {"kSmsSetTestModeFunction", false, kPermissionSpi},
      {"kSmsSendCellBroadcast", false, kPermissionSpi},
      {"kSetSMSTestingMode", true, kPermissionInternal},
      {"kInjectCellBroadcastMessage", false, kPermissionSpi},
      {"kGetVoicemailCount", true, kPermissionSpi},
  });
  EXPECT_EQ(plain, 4u);
}

TEST_F(SmsCellBroadcastInProcess, WithoutTheModelBitsNothingIsAskedAndTheFallbacksAnswer) {
  auto controller = installController();
  controller->enabled = true;
  controller->setting = {true, true};
  controller->setSucceeds = true;
  controller->alertTypes = vemo::fromJson(R"(["a"])");
  fRadio.testMode = 3;
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"kRequest":"kSmsSetCellBroadcastService","kSmsCellBroadcastEnabled":true})", "(plain)"},
      {R"({"kRequest":"kSmsGetCellBroadcastService"})", "{}"},
      {R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"x"})",
       R"({"kDidSucceed":false})"},
      {R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"x","kSmsCellBroadcastEnabled":true})",
       R"({"kDidSucceed":false})"},
      {R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})", "{}"},
      {R"({"kRequest":"kSmsGetTestModeFunction"})", R"({"kSmsTestMode":0,"kSmsTestModeOptions":255})"},
      {R"({"kRequest":"kSmsSetTestModeFunction","kSmsTestMode":1,"kSmsTestModeOptions":2})", "(plain)"},
      {R"({"kRequest":"kSetSMSTestingMode","kSetSMSTestingMode":true})", "{}"},
      {R"({"kRequest":"kInjectCellBroadcastMessage","kInjectCellBroadcastMessage":"m"})", "(plain)"},
  };
  for (uint32_t mask : {0u, 0x1040200u}) {
    setModelMask(mask);
    for (const Case& c : cases) EXPECT_EQ(call(c.request), c.reply) << c.request << " mask " << mask;
  }
  EXPECT_TRUE(controller->record.calls().empty()) << ::testing::PrintToString(controller->record.calls());
  EXPECT_TRUE(fRadio.record.calls().empty()) << ::testing::PrintToString(fRadio.record.calls());
  EXPECT_EQ(fLog->count("Request to GET the CB setting"), 2u);
  EXPECT_EQ(fLog->count("Request to SET the CB setting"), 2u);
  EXPECT_EQ(fLog->count("Request to get all cell broadcast types"), 2u);
  for (const wdtest::LogLine& line : fLog->linesOf("sms")) EXPECT_EQ(line.level, 40);
}

TEST_F(SmsCellBroadcastInProcess, WithTheMessageCenterTheFacadeAnswers) {
  setModelMask(0x20000);
  auto controller = installController();
  controller->enabled = true;
  controller->setting = {true, false};
  controller->setSucceeds = true;
  controller->alertTypes = vemo::fromJson(R"(["presidential","extreme"])");

  // "kDidSucceed" stays first, overwritten where it was.
  EXPECT_EQ(call(R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"x","kSmsCellBroadcastEnabled":true})"),
            R"({"kDidSucceed":true,"kSmsCellBroadcastAlertTypes":"x"})");
  controller->setSucceeds = false;
  EXPECT_EQ(call(R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":7})"),
            R"({"kDidSucceed":false,"kSmsCellBroadcastAlertTypes":""})");
  EXPECT_EQ(call(R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"x"})"),
            R"({"kSmsCellBroadcastEnabled":false,"kDidSucceed":true})");
  controller->setting = {false, true};
  EXPECT_EQ(call(R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType"})"), R"({"kDidSucceed":false})");
  EXPECT_EQ(call(R"({"kRequest":"kSmsGetCellBroadcastService"})"), R"({"kSmsCellBroadcastEnabled":true})");
  EXPECT_EQ(call(R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})"),
            R"({"kSmsCellBroadcastAlertTypes":["presidential","extreme"]})");
  controller->alertTypes = vemo::object();
  EXPECT_EQ(call(R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})"),
            R"({"kSmsCellBroadcastAlertTypes":"Failed to create a dictionary"})");
  // Only the boolean true enables.
  call(R"({"kRequest":"kSmsSetCellBroadcastService","kSmsCellBroadcastEnabled":true})");
  call(R"({"kRequest":"kSmsSetCellBroadcastService","kSmsCellBroadcastEnabled":1})");
  call(R"({"kRequest":"kSmsSetCellBroadcastService"})");
  EXPECT_EQ(call(R"({"kRequest":"kSetSMSTestingMode","kSetSMSTestingMode":true})"), "{}");
  call(R"({"kRequest":"kSetSMSTestingMode"})");
  call(R"({"kRequest":"kInjectCellBroadcastMessage","kInjectCellBroadcastMessage":"alert"})");
  call(R"({"kRequest":"kInjectCellBroadcastMessage"})");
  EXPECT_EQ(controller->record.calls(),
            (std::vector<std::string>{"setCellBroadcastSetting x true", "setCellBroadcastSetting <none> false",
                                      "getCellBroadcastSetting x", "getCellBroadcastSetting <none>",
                                      "setCellBroadcastEnabled true", "setCellBroadcastEnabled false",
                                      "setCellBroadcastEnabled false", "setSmsTestingMode true",
                                      "setSmsTestingMode false", "injectCellBroadcastMessage alert",
                                      "injectCellBroadcastMessage "}));

  // With the bit but no facade: false, nothing, the missing-list text.
  sms::Controller::setInstanceForTesting(nullptr);
  EXPECT_EQ(call(R"({"kRequest":"kSmsGetCellBroadcastService"})"), R"({"kSmsCellBroadcastEnabled":false})");
  EXPECT_EQ(call(R"({"kRequest":"kSmsGetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"x"})"),
            R"({"kDidSucceed":false})");
  EXPECT_EQ(call(R"({"kRequest":"kSmsSetCellBroadcastSettingForAlertType","kSmsCellBroadcastAlertTypes":"x"})"),
            R"({"kDidSucceed":false,"kSmsCellBroadcastAlertTypes":"x"})");
  EXPECT_EQ(call(R"({"kRequest":"kSmsCopyCellBroadcastAlertTypes"})"),
            R"({"kSmsCellBroadcastAlertTypes":"Failed to create a dictionary"})");
}

TEST_F(SmsCellBroadcastInProcess, WithTheTestModeBitTheRadioAnswersAndIsSet) {
  setModelMask(0x1000);
  fRadio.testMode = 3;
  fRadio.testModeOptions = 4;
  EXPECT_EQ(call(R"({"kRequest":"kSmsGetTestModeFunction"})"), R"({"kSmsTestMode":3,"kSmsTestModeOptions":4})");
  call(R"({"kRequest":"kSmsSetTestModeFunction","kSmsTestMode":5,"kSmsTestModeOptions":6})");
  call(R"({"kRequest":"kSmsSetTestModeFunction","kSmsTestMode":"5"})");
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{"setTestMode 5 6", "setTestMode 0 0"}));
}

TEST_F(SmsCellBroadcastInProcess, VoicemailWithoutTheMessageCenterFollowsTheStoredToken) {
  auto store = std::make_shared<FakeVoicemailStore>();
  store->url = "https://vvm.example.invalid/box";
  VoicemailIndicatorModel::install(store);
  const char* ask = R"({"kRequest":"kGetVoicemailCount"})";

  // No token: nothing available, and no address either.
  EXPECT_EQ(call(ask), R"({"kVoicemailAvailable":false,"kVoicemailCount":0})");
  EXPECT_EQ(fLog->count("sGetVoicemailCount: kSmsModel is not supported, check Nimbrel transport"), 1u);
  EXPECT_EQ(fLog->count("sGetVoicemailCount: available:false, cnt:0"), 1u);

  // A token and no manual push: available, one message, the store's address when it has one
  // (the store's own flags are not asked on this path).
  storeVoicemailToken();
  EXPECT_EQ(call(ask),
            R"({"kVoicemailUrl":"https://vvm.example.invalid/box","kVoicemailAvailable":true,"kVoicemailCount":1})");
  store->url.clear();
  EXPECT_EQ(call(ask), R"({"kVoicemailAvailable":true,"kVoicemailCount":1})");
  VoicemailIndicatorModel::install(nullptr);
  EXPECT_EQ(call(ask), R"({"kVoicemailAvailable":true,"kVoicemailCount":1})");
  EXPECT_EQ(fLog->count("sGetVoicemailCount: available:true, cnt:1"), 3u);

  ASSERT_TRUE(clearKeychainCache(TSSTR(kVVMConfigKeychainItem)));
  EXPECT_EQ(call(ask), R"({"kVoicemailAvailable":false,"kVoicemailCount":0})");
}

// A client's manual push (through the base seam the packet-data request uses) is the count later
// answered while the token is stored. The push runs off the caller's queue and processes the
// stored notification, which fails here: no mobile helper runs.
TEST_F(SmsCellBroadcastInProcess, AManualPushSetsTheVoicemailCount) {
  const std::string pushed = "pushVVMEvent, MessageCenterModel::processVoiceMailNetworkNotification failed";
  storeVoicemailToken();
  manualVVMEventPush(3);
  ASSERT_TRUE(fLog->waitFor(pushed));
  EXPECT_EQ(call(R"({"kRequest":"kGetVoicemailCount"})"), R"({"kVoicemailAvailable":true,"kVoicemailCount":3})");
  manualVVMEventPush(1);
  ASSERT_TRUE(fLog->waitFor(pushed, 2));
  ASSERT_TRUE(clearKeychainCache(TSSTR(kVVMConfigKeychainItem)));
  // Without the item nothing is pushed and the count stays.
  manualVVMEventPush(5);
  ASSERT_TRUE(fLog->waitFor("manualVVMEventPush, readFromKeychain failed"));
  storeVoicemailToken();
  EXPECT_EQ(call(R"({"kRequest":"kGetVoicemailCount"})"), R"({"kVoicemailAvailable":true,"kVoicemailCount":1})");
  ASSERT_TRUE(clearKeychainCache(TSSTR(kVVMConfigKeychainItem)));
}

TEST_F(SmsCellBroadcastInProcess, VoicemailWithTheMessageCenterCountsOnlyAValidCountOfAnAvailableBox) {
  setModelMask(0x20000);
  storeVoicemailToken();  // not asked on this path
  struct Case {
    bool available, countValid;
    const char* url;
    const char* reply;
  };
  const Case cases[] = {
      {true, true, "", R"({"kVoicemailAvailable":true,"kVoicemailCount":4})"},
      {true, false, "", R"({"kVoicemailAvailable":true,"kVoicemailCount":0})"},
      {false, true, "", R"({"kVoicemailAvailable":false,"kVoicemailCount":0})"},
      {false, false, "tel:123", R"({"kVoicemailUrl":"tel:123","kVoicemailAvailable":false,"kVoicemailCount":0})"},
  };
  auto store = std::make_shared<FakeVoicemailStore>();
  VoicemailIndicatorModel::install(store);
  for (const Case& c : cases) {
    store->available = c.available;
    store->countValid = c.countValid;
    store->url = c.url;
    store->count = 4;
    EXPECT_EQ(call(R"({"kRequest":"kGetVoicemailCount"})"), c.reply) << c.available << c.countValid;
  }
  VoicemailIndicatorModel::install(nullptr);
  EXPECT_EQ(call(R"({"kRequest":"kGetVoicemailCount"})"), R"({"kVoicemailAvailable":false,"kVoicemailCount":0})");
  EXPECT_EQ(fLog->count("kSmsModel is not supported"), 0u);
  EXPECT_EQ(fLog->count("sGetVoicemailCount: available:true, cnt:4"), 1u);
}

TEST_F(SmsCellBroadcastInProcess, TheTestCellBroadcastCarriesAtMost1023BytesOfWholeCharacters) {
  const std::string twoByte = "\xC3\xA9";  // é
  std::string odd = "a";
  for (int i = 0; i < 600; ++i) odd += twoByte;  // byte 1023 ends a character
  std::string even;
  for (int i = 0; i < 1000; ++i) even += twoByte;  // the character at byte 1022 would cross
  struct Case {
    const char* name;
    std::string text;
    std::string delivered;
  };
  const Case cases[] = {
      {"ascii", std::string(2000, 'A'), std::string(1023, 'A')},
      {"odd", odd, odd.substr(0, 1023)},
      {"even", even, even.substr(0, 1022)},
      {"short", "test", "test"},
  };
  const uint8_t zero[16] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gQueued.clear();
    vemo::dict r;
    r.set_value("kRequest", vemo::makeString("kSmsSendCellBroadcast"));
    r.set_value("kSmsSendCellBroadcast", vemo::makeString(c.text));
    ASSERT_TRUE(fRegistry.send("kSmsSendCellBroadcast", r));
    ASSERT_EQ(gQueued.size(), 1u);
    const QueuedNotification& n = gQueued[0];
    EXPECT_EQ(n.event, 27u);
    EXPECT_EQ(n.argCount, 0u);
    EXPECT_EQ(n.uuid, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(n.text1, "CB [1, 0, 131073]");
    EXPECT_EQ(n.text2, "");
    EXPECT_EQ(n.text3, c.delivered);
    // The message the server sends carries the text whole.
    vemo::dict m = WdVemoServer::makeLegacyEventMessage(0, nullptr, zero, n.text1, n.text2, n.text3, false, false, false);
    EXPECT_EQ(m.getString("kLStr"), c.delivered);
    EXPECT_EQ(m.getString("kStr1"), "CB [1, 0, 131073]");
    EXPECT_FALSE(m.contains("kStr2"));
  }
  // No text (or no string): no long text at all.
  for (const char* req :
       {R"({"kRequest":"kSmsSendCellBroadcast"})", R"({"kRequest":"kSmsSendCellBroadcast","kSmsSendCellBroadcast":5})"}) {
    gQueued.clear();
    call(req);
    ASSERT_EQ(gQueued.size(), 1u);
    EXPECT_EQ(gQueued[0].text3, "");
    vemo::dict m = WdVemoServer::makeLegacyEventMessage(0, nullptr, zero, gQueued[0].text1, "", gQueued[0].text3,
                                                        false, false, false);
    EXPECT_FALSE(m.contains("kLStr")) << req;
  }
}

// The server's own limit on texts cuts before a character too, whoever hands it a text: the
// value is never null.
TEST_F(SmsCellBroadcastInProcess, LegacyEventTextsAreCutBeforeACharacterThatWouldCrossTheirBuffer) {
  const std::string threeByte = "\xE2\x82\xAC";  // €
  std::string longText = "ab";
  for (int i = 0; i < 400; ++i) longText += threeByte;  // 1202 bytes; the buffer ends inside one
  std::string shortText;
  for (int i = 0; i < 100; ++i) shortText += threeByte;  // 300 bytes
  const uint8_t zero[16] = {};
  vemo::dict m = WdVemoServer::makeLegacyEventMessage(0, nullptr, zero, shortText, "", longText, false, false, false);
  ASSERT_TRUE(m.get_value("kLStr").isString()) << json(m).substr(0, 200);
  ASSERT_TRUE(m.get_value("kStr1").isString());
  EXPECT_EQ(m.getString("kLStr"), longText.substr(0, 2 + 340 * 3));
  EXPECT_EQ(m.getString("kStr1"), shortText.substr(0, 85 * 3));
}

}  // namespace
