// Short codes while location services are off: which numbers the control refuses, the alert it
// shows (texts from a real carrier-bundle table under a temporary root, the answer chosen by the
// test) and the settings page its "Settings" answer opens.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Launchwell/LwApplicationWorkspace.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/Files.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "relay/PhoneServicesControl.h"

namespace {

using hvu::ts::TsTypeSharedRef;

TsTypeSharedRef text(const char* s) { return TsTypeSharedRef::adopt(TsStringCreateWithCString(s)); }

class FakeImsConfig final : public ImsConfigLookup {
 public:
  TsTypeSharedRef codes;
  TsTypeRef copyValue(TsStringRef section, TsStringRef key, TsTypeRef, bool) override {
    if (section || TsStringGetView(key) != "LocalShortCodeNumbers") return nullptr;
    return codes ? TsRetain(codes.get()) : nullptr;
  }
};

// The user-notification lines of the platform log, with a wait for them.
class NotificationLines {
 public:
  NotificationLines() {
    fPrevious = ts::setLogSink([this](int, std::string_view line) {
      if (line.find("User notification: ") == std::string_view::npos) return;
      std::lock_guard<std::mutex> held(fLock);
      fLines.emplace_back(line);
      fChanged.notify_all();
    });
  }
  ~NotificationLines() { ts::setLogSink(std::move(fPrevious)); }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(30), [&] { return fLines.size() >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(fLock);
    return fLines;
  }

 private:
  ts::LogSink fPrevious;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fLines;
};

class ShortCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string table = CarrierBundleInterface::getDefaultBundlePath() + "/en.lproj/AlertDialog.strings";
    std::filesystem::create_directories(std::filesystem::path(fRoot(table)).parent_path());
    wdtest::writeFile(fRoot(table),
                      "\"SHORT_CODE_CALLING_WITHOUT_LOCATION\" = \"Calling %@ needs Location %d%% on\";\n"
                      "\"SHORT_CODE_CALLING_WITHOUT_LOCATION_AND_MISSING_NUMBER\" = \"This call needs Location\";\n");
    bindImsConfigLookup(&fIms);
    lw::testing::clearOpenedURLs();
    fControl = PhoneServicesControl::makeStarted<PhoneServicesMockService>();
    fControl->executeSync([] {});
  }
  void TearDown() override {
    fControl->executeSync([] {});
    bindImsConfigLookup(nullptr);
    ts::testing::setUserNotificationAnswer(std::nullopt);
    location(false);
  }
  static void location(bool usable) {
    hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->setLocationServiceAuthorized(usable);
  }
  size_t alerts() { return fLog.count("ps.ctl:canDialNumber", "Dialed number matches shortcodeNumber. locationService is disabled"); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  FakeImsConfig fIms;
  NotificationLines fNotifications;
  std::shared_ptr<PhoneServicesControl> fControl;
};

TEST_F(ShortCodeTest, WhichNumbersAreRefused) {
  auto list = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(list.get(), text("611").get());
  TsArrayAppendValue(list.get(), text("").get());
  struct Case {
    bool usable;
    TsTypeSharedRef codes;
    const char* number;
    bool dialled;
  };
  const Case cases[] = {
      {true, TsTypeSharedRef(list.get()), "611", true},  {true, TsTypeSharedRef(list.get()), "", true},
      {false, TsTypeSharedRef(list.get()), "611", false}, {false, TsTypeSharedRef(list.get()), "6110", true},
      {false, TsTypeSharedRef(list.get()), "61", true},   {false, TsTypeSharedRef(list.get()), "", false},
      {false, text("611"), "611", true},                  {false, TsTypeSharedRef(), "611", true},
  };
  size_t refused = 0;
  for (const Case& c : cases) {
    location(c.usable);
    fIms.codes = c.codes;
    EXPECT_EQ(fControl->canDialNumber(c.number), c.dialled) << c.usable << " '" << c.number << "'";
    refused += !c.dialled;
    EXPECT_EQ(alerts(), refused) << c.number;
  }
  // One alert per refused call, the message by number. Each alert waits for its answer on a pool
  // worker of its own, so two refused calls in a row show theirs in either order.
  ASSERT_TRUE(fNotifications.waitFor(refused));
  auto lines = fNotifications.lines();
  ASSERT_EQ(lines.size(), refused);
  auto shown = [&](const std::string& needle) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_EQ(shown("header -, message \"Calling 611 needs Location %d%% on\", buttons \"Cancel\" / \"Settings\" / -"), 1)
      << lines[0] << "\n" << lines[1];
  EXPECT_EQ(shown("message \"This call needs Location\""), 1) << lines[0] << "\n" << lines[1];
  EXPECT_TRUE(fLog.has("ps.ctl:showShortCodeLocationAlert", "Show location service off alert. number: '611'"));
  EXPECT_TRUE(fLog.has("ps.ctl:showShortCodeLocationAlert", "Show location service off alert. number: ''"));
  // The default answer (Cancel) opens nothing.
  fControl->executeSync([] {});
  EXPECT_FALSE(fLog.has("ps.ctl:showShortCodeLocationAlert", "Launch Settings"));
  EXPECT_TRUE(lw::testing::openedURLs().empty());
}

TEST_F(ShortCodeTest, SettingsAnswerOpensTheLocationPage) {
  ts::testing::setUserNotificationAnswer(kTsUserNotificationAlternateResponse);
  fIms.codes = text("unused");
  auto list = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(list.get(), text("611").get());
  fIms.codes = TsTypeSharedRef(list.get());
  EXPECT_FALSE(fControl->canDialNumber("611"));
  ASSERT_TRUE(fLog.capture().waitForLine("ps.ctl:showShortCodeLocationAlert", "Launch Settings"));
  fControl->executeSync([] {});
  EXPECT_EQ(lw::testing::openedURLs(), std::vector<std::string>{"prefs:root=Privacy&path=LOCATION"});
}

TEST_F(ShortCodeTest, OpenSettingsUrlIgnoresNull) {
  PhoneServicesControl::openSensitiveSettingsUrl(nullptr);
  EXPECT_TRUE(lw::testing::openedURLs().empty());
  EXPECT_FALSE(LwApplicationWorkspace::defaultWorkspace().openSensitiveURL(nullptr));
}

}  // namespace
