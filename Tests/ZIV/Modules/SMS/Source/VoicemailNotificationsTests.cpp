// The voicemail notifications against the real mobile helper program (a child process under a
// temporary platform root): the newest notification of each name kept, stamped, and announced as
// event 19; an older one neither kept nor announced; stored texts that cannot decide do not block;
// no visual voicemail, or no helper, answers false.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/SettingsServices.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/NetworkNotification.h"
#include "ZIV/Modules/SMS/Source/NimbrelVVMConfig.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsSharedRef;

TsSharedRef<TsStringRef> text(const std::string& s) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(s));
}

class VoicemailNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    fs::create_directories(fRoot("/var/mobile/Library/Preferences"));
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
    fMobile = WdMobileHelperCreate();
    ASSERT_TRUE(fMobile);
  }
  // What the helper keeps under `name`; "none" when nothing.
  std::string kept(const std::string& name) {
    TsStringRef token = nullptr;
    WdHelperResult r = WdMobileHelperCopyVoicemailToken(fMobile.get(), text(name).get(), &token);
    auto held = TsSharedRef<TsStringRef>::adopt(token);
    if (!WdHelperSucceeded(r) || !held) return "none";
    return std::string(TsStringGetView(held.get()));
  }
  void keep(const std::string& name, const std::string& token) {
    ASSERT_TRUE(WdHelperSucceeded(WdMobileHelperSetVoicemailToken(fMobile.get(), text(name).get(), text(token).get())));
  }
  bool process(const std::string& notification, int64_t timestamp) {
    NetworkNotification n{std::string_view(notification)};
    return MessageCenterModel::processVoiceMailNetworkNotification(n, timestamp);
  }
  // The voicemail events so far, as their URL texts.
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    for (const auto& e : fEvents.events()) {
      if (e.event != kHvEventIndicatorVoiceMail) continue;
      EXPECT_FALSE(e.data.getBool("kHvIndicatorsVoiceMailIsNetworkOriginated", true));
      EXPECT_FALSE(e.data.getBool("kHvIndicatorsVoiceMailIsMWI", true));
      out.push_back(e.data.getString("kHvIndicatorsVoiceMailURL"));
    }
    return out;
  }
  bool logged(const std::string& line) const { return fLogs.has("vm", line); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeClientEventSink fEvents;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  WdHelperRef fMobile;
};

TEST_F(VoicemailNotifications, TheNewestOfEachNameIsKeptStampedAndAnnounced) {
  const std::string stamped = "STATE?_timestamp=200;server=host;state=Active";
  EXPECT_TRUE(process("STATE?state=Active;server=host", 200));
  EXPECT_EQ(kept("STATE"), stamped);
  EXPECT_EQ(announced(), std::vector<std::string>{stamped});

  // Older: neither kept nor announced.
  EXPECT_TRUE(process("STATE?state=Inactive;server=host", 100));
  EXPECT_TRUE(logged("Not persisting the VVM notification, there is a more recent notification present"));
  EXPECT_EQ(kept("STATE"), stamped);
  EXPECT_EQ(announced().size(), 1u);

  // As new as the kept one: it goes on.
  EXPECT_TRUE(process("STATE?state=Inactive;server=host", 200));
  EXPECT_EQ(kept("STATE"), "STATE?_timestamp=200;server=host;state=Inactive");
  EXPECT_EQ(announced().size(), 2u);
}

TEST_F(VoicemailNotifications, StoredTextsThatCannotDecideDoNotBlock) {
  struct Case {
    const char* stored;
    const char* line;
  };
  const Case cases[] = {
      {"garbage text", "Parsing of previous VVM notification did not succeed, ignoring it"},
      {"STATE?state=Active", "Failed to get the timestamp string value from notification dictionary"},
      {"STATE?_timestamp=soon", "Failed to get the timestamp string value from notification dictionary"},
  };
  int64_t stamp = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    keep("STATE", c.stored);
    EXPECT_TRUE(process("STATE?state=Active", stamp));
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(kept("STATE"), "STATE?_timestamp=" + std::to_string(stamp) + ";state=Active");
    ++stamp;
  }
  EXPECT_EQ(announced().size(), 3u);
}

TEST_F(VoicemailNotifications, AUrlWithoutANameIsAnnouncedAsItCame) {
  EXPECT_TRUE(process("imap://user@host:143/INBOX", 5));
  EXPECT_TRUE(logged("Failed to parse the notification dict, going to send the notification text as url"));
  EXPECT_EQ(announced(), std::vector<std::string>{"imap://user@host:143/INBOX"});
  // Text that is neither a notification nor a URL is not announced.
  EXPECT_TRUE(process("not a url", 6));
  EXPECT_TRUE(logged("Failed to convert the notification text to URL"));
  EXPECT_EQ(announced().size(), 1u);
}

TEST_F(VoicemailNotifications, WithoutVisualVoicemailOrAHelperTheAnswerIsFalse) {
  ASSERT_TRUE(WdHelperSucceeded(WdMobileHelperSetPreference(fMobile.get(), TSSTR("com.vorlane.wendmire"),
                                                            TSSTR("DisableVVM"), kTsBooleanTrue)));
  EXPECT_FALSE(process("STATE?state=Active", 1));
  EXPECT_TRUE(logged("Device does not support voice mail"));
  ASSERT_TRUE(WdHelperSucceeded(
      WdMobileHelperSetPreference(fMobile.get(), TSSTR("com.vorlane.wendmire"), TSSTR("DisableVVM"), nullptr)));
  fHelper.reset();
  fMobile.reset();
  EXPECT_FALSE(process("STATE?state=Active", 2));
  EXPECT_TRUE(logged("Failed to create mobile helper object"));
  EXPECT_TRUE(announced().empty());
}

TEST_F(VoicemailNotifications, TheCloudConfigurationIsProcessedAgainOnAManualPush) {
  std::shared_ptr<NimbrelVVMConfig> config = NimbrelVVMConfig::getInstance();
  config->updateNimbrelConfig("STATE?state=Active;pw=s3cret", 300);
  EXPECT_TRUE(fLogs.has("nmbr", "storeAtKeychain, Saved VVM token"));
  config->manualVVMEventPushNow(3);
  EXPECT_EQ(announced(), std::vector<std::string>{"STATE?_timestamp=300;pw=s3cret;state=Active"});
  EXPECT_EQ(config->getVoicemailCount(), 3);
  config->clearNimbrelConfig();
  EXPECT_EQ(config->getVoicemailCount(), 0);
  config->manualVVMEventPushNow(4);
  EXPECT_TRUE(fLogs.has("nmbr", "manualVVMEventPush, readFromKeychain failed"));
  EXPECT_EQ(announced().size(), 1u);
  // No line holds the password of the notification.
  for (const char* name : {"vm", "nmbr"}) {
    for (const std::string& line : fLogs.texts(name)) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

}  // namespace
