/*
 * Checks the smaller platform objects against fixed results: UUIDs, URLs, home folders, bundles,
 * language identifiers and user notifications. Objects from Create and Copy calls are handed to
 * adopt, which takes over the reference, while notifications are released by hand. The bundle
 * tests build folders and property lists under a TempRoot and then find them by device path, so a
 * host path from root(...) and a device path name the same file. The notification tests steer the
 * answer, the failure to create and the hold through switches, and turn each back when done
 * because later tests would be affected.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Tessaline/TsUser.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Support/TempRoot.h"

using namespace hvu::ts;

TEST(TsUUID, RandomVersion4AndTextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto u = TsUUIDSharedRef::adopt(TsUUIDCreate());
    ASSERT_TRUE(u);
    TsUUIDBytes b = TsUUIDGetUUIDBytes(u);
    // The high half of byte 6 holds the version and the top two bits of byte 8 hold the variant.
    // In the text parsed below, 0x41 >> 4 is 4 and 0x88 >> 6 is 2.
    EXPECT_EQ(b.byte[6] >> 4, 4);
    EXPECT_EQ(b.byte[8] >> 6, 2);
    auto text = TsStringSharedRef::adopt(TsUUIDCreateString(u));
    // insert reports false for a text already in the set, so this fails on any repeat among the
    // 64.
    EXPECT_TRUE(seen.insert(std::string(TsStringGetView(text))).second);
  }
  // Parsing accepts capital letters, while the text form made from the result is in lower case.
  auto parsed = TsUUIDSharedRef::adopt(TsUUIDCreateFromString("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(asStdString(TsStringSharedRef::adopt(TsUUIDCreateString(parsed)).get()),
            "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  auto again = TsUUIDSharedRef::adopt(TsUUIDCreateFromUUIDBytes(TsUUIDGetUUIDBytes(parsed)));
  EXPECT_TRUE(TsEqual(parsed, again));
  // These are an empty text, one without dashes, one whose last digit is not hexadecimal, and one
  // with an underscore in place of the fourth dash.
  for (const char* bad : {"", "1b4e28ba2fa141d2883f0016d3cca427", "1b4e28ba-2fa1-41d2-883f-0016d3cca42g",
                          "1b4e28ba-2fa1-41d2-883f_0016d3cca427"}) {
    EXPECT_EQ(TsUUIDCreateFromString(bad), nullptr) << bad;
  }
}

TEST(TsURL, FileAndNetworkForms) {
  // The true marks a directory, which adds the closing slash to the URL; the space becomes %20.
  // Copying the path back undoes both.
  auto dir = TsURLSharedRef::adopt(TsURLCreateWithFileSystemPath("/var/mobile/Library/Carrier Bundle.bundle", true));
  EXPECT_EQ(asStdString(TsURLGetString(dir)), "file:///var/mobile/Library/Carrier%20Bundle.bundle/");
  EXPECT_TRUE(TsURLHasDirectoryPath(dir));
  EXPECT_EQ(asStdString(TsStringSharedRef::adopt(TsURLCopyFileSystemPath(dir)).get()),
            "/var/mobile/Library/Carrier Bundle.bundle");
  auto file = TsURLSharedRef::adopt(TsURLCreateCopyAppendingPathComponent(dir, "tree.xml", false));
  EXPECT_EQ(asStdString(TsStringSharedRef::adopt(TsURLCopyLastPathComponent(file)).get()), "tree.xml");

  auto web = TsURLSharedRef::adopt(TsURLCreateWithString("https://user@cb.example.net:8443/v/versions.plist?x=1"));
  ASSERT_TRUE(web);
  // The host comes without the user name before it and the port after it, and the path further
  // down comes without its query.
  EXPECT_EQ(asStdString(TsStringSharedRef::adopt(TsURLCopyHostName(web)).get()), "cb.example.net");
  EXPECT_EQ(TsURLGetPort(web), 8443);
  EXPECT_EQ(asStdString(TsStringSharedRef::adopt(TsURLCopyPath(web)).get()), "/v/versions.plist");
  EXPECT_EQ(TsURLCreateWithString("no scheme here"), nullptr);
  EXPECT_EQ(TsURLCreateWithString("not a url"), nullptr);
  // The brackets keep the colons of an IPv6 address apart from the port. They belong to the URL's
  // syntax and are not part of the host name.
  auto v6 = TsURLSharedRef::adopt(TsURLCreateWithString("http://[2001:db8::1]:80/"));
  EXPECT_EQ(asStdString(TsStringSharedRef::adopt(TsURLCopyHostName(v6)).get()), "2001:db8::1");
}

TEST(TsUser, HomesOfThePlatformUsers) {
  ::unsetenv("VORLANE_USER");
  ts::setCurrentUserName("");
  EXPECT_EQ(ts::currentUserName(), "_wireless");
  EXPECT_EQ(ts::currentUserHomeDirectory(), "/var/wireless");
  EXPECT_EQ(ts::homeDirectoryForUser("mobile"), std::optional<std::string>("/var/mobile"));
  // A name that is not a user but a piece of a path gives no folder at all, instead of being
  // joined into one.
  EXPECT_EQ(ts::homeDirectoryForUser("../x"), std::nullopt);
  ts::setCurrentUserName("mobile");
  EXPECT_EQ(ts::currentUserHomeDirectory(), "/var/mobile");
  // A null user stands for the current one, which was just set to mobile.
  auto url = TsURLSharedRef::adopt(TsCopyHomeDirectoryURLForUser(nullptr));
  EXPECT_EQ(asStdString(TsURLGetString(url)), "file:///var/mobile/");
  ts::setCurrentUserName("");
}

namespace {

// Writes string pairs as an XML property list. It returns void because ASSERT_TRUE needs that; a
// failure there leaves only this helper, so the calling test goes on.
void writePlist(const wdtest::TempRoot& root, const std::string& devicePath,
                const std::vector<std::pair<std::string, std::string>>& entries) {
  // Everything before the last slash is the parent folder, and it must exist before the file is
  // written. The folder helper takes a host path, the writer a device path.
  tstest::makeFolder(root(devicePath.substr(0, devicePath.find_last_of('/'))));
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (auto& [k, v] : entries) TsDictionarySetValueForKey(d, k, makeTsStringFromStdString(v));
  ASSERT_TRUE(TsPropertyListWriteToFile(d, devicePath, kTsPropertyListXMLFormat, nullptr));
}

}  // namespace

TEST(TsBundle, InfoLocalizationsAndStringsTables) {
  wdtest::TempRoot root;
  const std::string fw = "/System/Library/PrivateFrameworks/Halvessa.framework";
  writePlist(root, fw + "/Info.plist", {{"TsBundleIdentifier", "com.vorlane.halvessa"}, {"TsBundleVersion", "10.1"}});
  writePlist(root, fw + "/en.lproj/CBMessage.strings", {{"CBMessageTitle", "Update"}});
  writePlist(root, fw + "/fr.lproj/CBMessage.strings", {{"CBMessageTitle", "Mise à jour"}});
  // An empty folder is enough to count as a localization, as the list of names below shows.
  tstest::makeFolder(root(fw + "/zh-Hans.lproj"));

  // The bundle is looked up by the identifier in its Info.plist, so that file has to be written
  // first. The reference is not adopted and so never released here.
  TsBundleRef b = TsBundleGetBundleWithIdentifier(TSSTR("com.vorlane.halvessa"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(asStdString(TsBundleGetIdentifier(b)), "com.vorlane.halvessa");
  EXPECT_EQ(asStdString(TsBundleGetValueForInfoDictionaryKey(b, TSSTR(kTsBundleVersionKey))), "10.1");
  EXPECT_EQ(TsBundleGetBundleWithIdentifier(TSSTR("com.vorlane.unknown")), nullptr);

  auto locs = TsArraySharedRef::adopt(TsBundleCopyBundleLocalizations(b));
  std::vector<std::string> names;
  ASSERT_TRUE(convert_copy(locs, names));
  EXPECT_EQ(names, (std::vector<std::string>{"en", "fr", "zh-Hans"}));

  // Pairs a list of preferred languages with the expected first choice. "fr-CA" falls back to
  // plain "fr", and "zh_hans" matches "zh-Hans" despite its underscore and small letters.
  struct Case {
    std::vector<std::string> preferred;
    std::string best;
  } cases[] = {
      {{"fr-CA", "en"}, "fr"},
      {{"en-GB", "fr"}, "en"},
      {{"zh_hans"}, "zh-Hans"},
      {{"de"}, "en"},  // no match: the English fallback
      {{}, "en"},
  };
  for (const auto& c : cases) {
    TsArraySharedRef prefs;
    ASSERT_TRUE(assign(prefs, c.preferred));
    auto best = TsArraySharedRef::adopt(TsBundleCopyLocalizationsForPreferences(locs, prefs));
    // An ASSERT, because index 0 is read next and an empty array has none.
    ASSERT_GT(TsArrayGetCount(best), 0);
    EXPECT_EQ(asStdString(TsArrayGetValueAtIndex(best, 0)), c.best);
  }

  auto url = TsURLSharedRef::adopt(
      TsBundleCopyResourceURLForLocalization(b, TSSTR("CBMessage"), TSSTR("strings"), nullptr, TSSTR("fr")));
  ASSERT_TRUE(url);
  auto path = TsStringSharedRef::adopt(TsURLCopyFileSystemPath(url));
  // The URL holds a device path, and the reader takes just that, so no root(...) is applied. The
  // French title proves that the right one of the two tables was chosen.
  auto table = TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(std::string(TsStringGetView(path))));
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(table, "CBMessageTitle")), "Mise à jour");
  EXPECT_FALSE(TsURLSharedRef::adopt(
      TsBundleCopyResourceURLForLocalization(b, TSSTR("Missing"), TSSTR("strings"), nullptr, TSSTR("fr"))));
  // The same table that was found above gives no URL once ".." is passed as the subfolder.
  EXPECT_FALSE(TsURLSharedRef::adopt(
      TsBundleCopyResourceURLForLocalization(b, TSSTR("CBMessage"), TSSTR("strings"), TSSTR(".."), TSSTR("fr"))));
}

TEST(TsBundle, FolderWithoutOrWithBrokenInfo) {
  wdtest::TempRoot root;
  // Created before the bundles, so that it catches the message about the broken file.
  tstest::LogCapture log;
  EXPECT_EQ(TsBundleCreateWithPath("/no/such/bundle"), nullptr);
  tstest::makeFolder(root("/b/Plain.bundle"));
  auto plain = TsSharedRef<TsBundleRef>::adopt(TsBundleCreateWithPath("/b/Plain.bundle"));
  ASSERT_TRUE(plain);
  // A folder without an Info.plist is still a bundle, only without an identifier; a folder that
  // does not exist gives null.
  EXPECT_EQ(TsBundleGetIdentifier(plain), nullptr);
  // The list is cut off in the middle. The new bundle for the same path must read this file, and
  // it ends up with an empty dictionary and a log line naming the path.
  tstest::writeFile(root("/b/Plain.bundle/Info.plist"), "<plist><dict><key>x</key>");
  auto broken = TsSharedRef<TsBundleRef>::adopt(TsBundleCreateWithPath("/b/Plain.bundle"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(TsDictionaryGetCount(TsBundleGetInfoDictionary(broken)), 0);
  EXPECT_TRUE(log.contains("/b/Plain.bundle/Info.plist"));
}

TEST(TsLocale, CanonicalLanguageIdentifiers) {
  // A null out means that no identifier is expected. Otherwise underscores become dashes, the
  // region is put in capitals, the script gets a capital first letter, and "English" turns into
  // its code.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"en_gb", "en-GB"}, {"zh-hans", "zh-Hans"}, {"English", "en"}, {"fr", "fr"}, {"", nullptr}, {"en--x", nullptr}};
  for (const auto& c : cases) {
    auto s = TsStringSharedRef::adopt(TsLocaleCreateCanonicalLanguageIdentifierFromString(makeTsStringFromStdString(c.in)));
    if (c.out) {
      EXPECT_EQ(asStdString(s.get()), c.out) << c.in;
    } else {
      EXPECT_FALSE(s) << c.in;
    }
  }
}

TEST(TsUserNotification, AnsweredByDefaultOrByItsTimeOut) {
  tstest::LogCapture log;
  // 99 is none of the expected answers, so the call must overwrite it.
  TsOptionFlags response = 99;
  ASSERT_EQ(TsUserNotificationDisplayAlert(0, kTsUserNotificationCautionAlertLevel, nullptr, nullptr, nullptr,
                                           TSSTR("LTE"), TSSTR("Enable LTE?"), TSSTR("ENABLE_LTE"), TSSTR("Cancel"),
                                           nullptr, &response),
            0);
  EXPECT_EQ(response, kTsUserNotificationDefaultResponse);
  EXPECT_TRUE(log.contains("\"Enable LTE?\""));

  // From here time moves only when the test advances it, so the 15-second notification takes no
  // real time.
  auto clock = dispatch::TestClock::install();
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(d, kTsUserNotificationAlertHeaderKey, TSSTR("Header"));
  int32_t error = -1;
  TsUserNotificationRef n = TsUserNotificationCreate(15, kTsUserNotificationPlainAlertLevel, &error, d);
  EXPECT_EQ(error, 0);
  // A receive with a shorter limit gives up first.
  std::thread waiter([&] {
    TsOptionFlags r = 0;
    EXPECT_EQ(TsUserNotificationReceiveResponse(n, 5, &r), -1);
    // The limit of 0 sets no bound of its own: the call stays until the notification is answered.
    EXPECT_EQ(TsUserNotificationReceiveResponse(n, 0, &r), 0);
    EXPECT_EQ(r, kTsUserNotificationCancelResponse);  // dismissed at 15 s
  });
  // Advancing before the thread is blocked would let the time pass unseen by its wait, so the test
  // first makes sure that one waiter is there.
  ASSERT_TRUE(clock->waitForWaiters(1));
  // 6 s is past the receive limit of 5 but short of 15, so the first call gives up with -1.
  // Another 10 s make 16, which ends the notification with a cancel.
  clock->advance(std::chrono::seconds(6));
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(std::chrono::seconds(10));
  // The thread still uses the notification, so it has to finish before the release.
  waiter.join();
  TsUserNotificationRelease(n);

  ts::testing::setUserNotificationAnswer(kTsUserNotificationAlternateResponse);
  TsUserNotificationDisplayAlert(0, 0, nullptr, nullptr, nullptr, TSSTR("h"), TSSTR("m"), TSSTR("Accept"),
                                 TSSTR("Decline"), nullptr, &response);
  EXPECT_EQ(response, kTsUserNotificationAlternateResponse);
  ts::testing::setUserNotificationAnswer(std::nullopt);
}

// A service that cannot be reached: nothing shown, a null answer with an error; then it works again.
TEST(TsUserNotification, CreationCanBeMadeToFail) {
  tstest::LogCapture log;
  ts::testing::setUserNotificationCreateFails(true);
  // Starts at 0 so that the -1 below must have been written by the failed call.
  int32_t error = 0;
  EXPECT_EQ(TsUserNotificationCreate(20, kTsUserNotificationPlainAlertLevel, &error, nullptr), nullptr);
  EXPECT_EQ(error, -1);
  EXPECT_FALSE(log.contains("User notification:"));
  ts::testing::setUserNotificationCreateFails(false);
  TsUserNotificationRef n = TsUserNotificationCreate(20, kTsUserNotificationPlainAlertLevel, &error, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(log.contains("User notification: level 3, time-out 20 s"));
  TsUserNotificationRelease(n);
}

// The answer arrives on the run loop the source was added to: at once for a notification that
// answered itself, once the hold ends for a held one, and only one source per notification.
TEST(TsUserNotification, ARunLoopSourceDeliversTheAnswerOnItsLoop) {
  // This is the loop of the test's own thread. Callbacks run only inside runInMode, so the vector
  // needs no lock and can be checked between runs.
  ts::RunLoop* loop = ts::RunLoop::current();
  std::vector<TsOptionFlags> answers;
  auto record = [&](TsUserNotificationRef, TsOptionFlags r) { answers.push_back(r); };

  TsUserNotificationRef n = TsUserNotificationCreate(0, kTsUserNotificationPlainAlertLevel, nullptr, nullptr);
  ts::RunLoopSourceRef source = TsUserNotificationCreateRunLoopSource(n, record, 0);
  ASSERT_NE(source, nullptr);
  // The first source already belongs to this notification, so a second request gives null.
  EXPECT_EQ(TsUserNotificationCreateRunLoopSource(n, record, 0), nullptr);
  EXPECT_TRUE(answers.empty());  // not before the loop runs
  loop->addSource(source);
  // The call returns as soon as one source has been handled; the 20 s only bound a failure.
  EXPECT_EQ(loop->runInMode(std::chrono::seconds(20), true), ts::RunLoopResult::kHandledSource);
  EXPECT_EQ(answers, std::vector<TsOptionFlags>{kTsUserNotificationDefaultResponse});
  TsUserNotificationRelease(n);
  // Releasing the notification also invalidates its source, even though the test still holds a
  // reference to it.
  EXPECT_FALSE(source->isValid());

  // While the hold is on, a new notification stays unanswered, unlike the first one, which
  // answered itself.
  ts::testing::setUserNotificationsHeld(true);
  TsUserNotificationRef held = TsUserNotificationCreate(0, kTsUserNotificationPlainAlertLevel, nullptr, nullptr);
  ts::RunLoopSourceRef heldSource = TsUserNotificationCreateRunLoopSource(held, record, 0);
  loop->addSource(heldSource);
  // A limit of zero looks once and returns, which shows that the source is not ready yet.
  EXPECT_EQ(loop->runInMode(std::chrono::milliseconds(0), true), ts::RunLoopResult::kTimedOut);  // unanswered
  ts::testing::setUserNotificationsHeld(false);
  EXPECT_EQ(loop->runInMode(std::chrono::seconds(20), true), ts::RunLoopResult::kHandledSource);
  // One answer from each part of the test, so neither source fired twice.
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.back(), kTsUserNotificationDefaultResponse);
  TsUserNotificationRelease(held);
  EXPECT_EQ(TsUserNotificationCreateRunLoopSource(nullptr, record, 0), nullptr);
}
