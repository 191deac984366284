/*
 * Drives the preferences calls against a temporary device root and checks each result twice:
 * through the in-process cache, and in the property-list file beneath that root. A set changes
 * just the cache; a synchronize merges the pending changes into the file, or drops them when the
 * write is refused or fails. The cache and the current user are process-wide, so the fixture
 * resets them around each test, and a cache reset inside a test stands for a restart. Helper child
 * processes act as other writers, or die halfway through a write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/TsUser.h"
#include "Tests/Platform/Tessaline/TsChildProcess.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Support/TempRoot.h"

using namespace hvu::ts;

namespace {

constexpr const char* kDomain = "com.vorlane.wendmire";
// A device path: the Ts calls take it as it is, while direct filesystem calls need
// fRoot(kDaemonFile) to reach the same file under the temporary root.
constexpr const char* kDaemonFile = "/var/wireless/Library/Preferences/com.vorlane.wendmire.plist";

// Each test gets a new fixture object, and so an empty root of its own. The cache does not live in
// the fixture, which is why it has to be cleared by hand.
class TsPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, values cached by an earlier test in the same process would be answered
    // although the new root holds no file.
    ts::testing::resetPreferencesCache();
    ::unsetenv("VORLANE_USER");
    // The user is chosen by this name as well as by the environment variable, so both are put back
    // before a test relies on the /var/wireless path.
    ts::setCurrentUserName("");
  }
  void TearDown() override {
    // Runs before fRoot is destroyed, so no cached value outlives the folder it came from.
    ts::testing::resetPreferencesCache();
    ::unsetenv("VORLANE_USER");
  }

  TsStringSharedRef domain() { return makeTsStringFromStdString(kDomain); }
  TsStringSharedRef key(const char* k) { return makeTsStringFromStdString(k); }
  std::string get(const char* k) {
    // The copied value is owned by the caller, so adopt() takes that reference and releases it. A
    // missing key reads as "", which means an empty result cannot tell a removed key from an empty
    // string.
    return asStdString(TsTypeSharedRef::adopt(TsPreferencesCopyAppValue(key(k), domain())).get());
  }
  TsDictionarySharedRef fileContents(const char* devicePath = kDaemonFile) {
    // Reads the file itself, past the cache, and is null when there is no dictionary to read. The
    // result is a snapshot: call it again after each synchronize.
    return TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(devicePath));
  }

  wdtest::TempRoot fRoot;
};

}  // namespace

TEST_F(TsPreferencesTest, SetSynchronizeAndRemove) {
  TsPreferencesSetAppValue(key("Modem"), makeTsStringFromStdString("/dev/modem"), domain());
  TsPreferencesSetAppValue(key("IMSI"), makeTsStringFromStdString("310410"), domain());
  EXPECT_EQ(get("Modem"), "/dev/modem");  // served from the cache before any synchronize
  // Setting a value creates no file; that is left to the synchronize.
  EXPECT_FALSE(fileContents());

  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  auto onDisk = fileContents();
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(onDisk, "Modem")), "/dev/modem");
  EXPECT_EQ(get("Modem"), "/dev/modem");  // and from the cache after it

  // A null value removes the key. The removal shows in the cache at once and reaches the file with
  // the next synchronize.
  TsPreferencesSetAppValue(key("IMSI"), nullptr, domain());
  EXPECT_EQ(get("IMSI"), "");
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  onDisk = fileContents();
  EXPECT_EQ(TsDictionaryGetValueForKey(onDisk, "IMSI"), nullptr);
  // The removal touches its own key and no other, so Modem stays in the file.
  EXPECT_NE(TsDictionaryGetValueForKey(onDisk, "Modem"), nullptr);
}

TEST_F(TsPreferencesTest, StoredValuesAreCopies) {
  auto list = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(list, TSSTR("a"));
  TsPreferencesSetAppValue(key("apns"), list, domain());
  TsArrayAppendValue(list, TSSTR("b"));  // a later change by the caller is not stored
  auto stored = TsTypeSharedRef::adopt(TsPreferencesCopyAppValue(key("apns"), domain()));
  // The caller's list holds "a" and "b" by now, but the stored one was copied while it held just
  // "a".
  EXPECT_EQ(TsArrayGetCount(as<TsArrayRef>(stored.get())), 1);
  // The copy handed out is immutable, so a reader cannot change the stored value through it
  // either.
  EXPECT_FALSE(cast<TsMutableArrayRef>(stored));
}

TEST_F(TsPreferencesTest, SetMultipleAndCopyMultiple) {
  auto set = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(set, "a", makeTsNumber(int32_t{1}));
  TsDictionarySetValueForKey(set, "b", makeTsNumber(int32_t{2}));
  TsPreferencesSetAppValue(key("c"), makeTsNumber(int32_t{3}), domain());
  // Holds the key for the rest of the test: removeKeys stores a bare pointer, which would dangle
  // if it came from a temporary key("c").
  auto c = key("c");
  TsTypeRef removeKeys[] = {c.get()};
  auto remove = TsArraySharedRef::adopt(TsArrayCreate(removeKeys, 1));
  TsPreferencesSetMultiple(set, remove, domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  // A null key list asks for every key, and null user and host mean the current user on any host,
  // the same place the values were set.
  auto all = TsDictionarySharedRef::adopt(TsPreferencesCopyMultiple(nullptr, domain(), nullptr, nullptr));
  // Keys a and b were added and c removed in one call: 1 + 2 - 1 = 2.
  EXPECT_EQ(TsDictionaryGetCount(all), 2);
  auto keys = TsArraySharedRef::adopt(TsPreferencesCopyKeyList(domain(), nullptr, nullptr));
  std::vector<std::string> names;
  ASSERT_TRUE(convert_copy(keys, names));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TsPreferencesTest, FileLocationFollowsTheUserRule) {
  // Each row gives the environment user, the user and host arguments, and the path they must lead
  // to. The environment counts for the current user, a named user picks that user's folder, and
  // any user means the folder outside /var.
  struct Case {
    const char* envUser;
    TsStringRef user;
    TsStringRef host;
    std::string expected;
  } cases[] = {
      {nullptr, kTsPreferencesCurrentUser, kTsPreferencesAnyHost, kDaemonFile},
      {nullptr, nullptr, nullptr, kDaemonFile},
      {"mobile", kTsPreferencesCurrentUser, kTsPreferencesAnyHost,
       "/var/mobile/Library/Preferences/com.vorlane.wendmire.plist"},
      {nullptr, TSSTR("mobile"), kTsPreferencesAnyHost, "/var/mobile/Library/Preferences/com.vorlane.wendmire.plist"},
      {nullptr, kTsPreferencesAnyUser, kTsPreferencesAnyHost, "/Library/Preferences/com.vorlane.wendmire.plist"},
  };
  for (const auto& c : cases) {
    // The variable is set or cleared for each row, because "mobile" left over from the third row
    // would hide whether the fourth gets its path from the argument.
    if (c.envUser) {
      ::setenv("VORLANE_USER", c.envUser, 1);
    } else {
      ::unsetenv("VORLANE_USER");
    }
    EXPECT_EQ(TsPreferencesFilePath(domain(), c.user, c.host), c.expected);
  }
  ::unsetenv("VORLANE_USER");
  // A file for the current host carries a further part after the domain name that depends on the
  // machine, so just the start of the path is compared.
  std::string byHost = TsPreferencesFilePath(domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
  EXPECT_EQ(byHost.rfind("/var/wireless/Library/Preferences/ByHost/com.vorlane.wendmire.", 0), 0u) << byHost;

  // The same rule writes the file where it says.
  TsPreferencesSetValue(key("k"), kTsBooleanTrue, domain(), TSSTR("mobile"), kTsPreferencesAnyHost);
  // The user and host must match those of the set, since they select the file that is written.
  ASSERT_TRUE(TsPreferencesSynchronize(domain(), TSSTR("mobile"), kTsPreferencesAnyHost));
  EXPECT_TRUE(fileContents("/var/mobile/Library/Preferences/com.vorlane.wendmire.plist"));
}

TEST_F(TsPreferencesTest, NamesThatLeaveTheFolderAreRefused) {
  tstest::LogCapture log;
  for (const char* bad : {"../escape", "a/b", "..", "", ".hidden"}) {
    auto d = makeTsStringFromStdString(bad);
    // An empty path is the answer for a refused name. The five names cover climbing out, a
    // separator, the parent folder itself, an empty name and a leading dot.
    EXPECT_EQ(TsPreferencesFilePath(d, nullptr, nullptr), "") << bad;
    TsPreferencesSetAppValue(key("k"), kTsBooleanTrue, d);
    // The set returns nothing, so the refusal reaches the caller as a failed synchronize.
    EXPECT_FALSE(TsPreferencesAppSynchronize(d)) << bad;
  }
  EXPECT_TRUE(log.contains("refused domain name"));
  // The user name becomes part of the path too, so it is held to the same rule as the domain.
  EXPECT_EQ(TsPreferencesFilePath(domain(), TSSTR("../../etc"), nullptr), "");
  // The any-application constant maps to a file with a leading dot, although a caller's own domain
  // name may not start with one.
  EXPECT_EQ(TsPreferencesFilePath(kTsPreferencesAnyApplication, nullptr, nullptr),
            "/var/wireless/Library/Preferences/.GlobalPreferences.plist");
}

TEST_F(TsPreferencesTest, NonPropertyListValuesAreRefused) {
  tstest::LogCapture log;
  // An earlier value is needed to show that a refused set leaves the key alone instead of clearing
  // it.
  TsPreferencesSetAppValue(key("url"), makeTsStringFromStdString("kept"), domain());
  auto url = TsURLSharedRef::adopt(TsURLCreateWithString("https://example.net/"));
  TsPreferencesSetAppValue(key("url"), url, domain());
  EXPECT_EQ(get("url"), "kept");
  EXPECT_TRUE(log.contains("not a property-list value"));
}

TEST_F(TsPreferencesTest, SecondProcessReadsWhatTheFirstSynchronized) {
  EXPECT_EQ(get("FromChild"), "");  // this process has read (and cached) the empty domain
  ASSERT_EQ(tstest::runChild(tstest::childHelper(), {"prefs-set", kDomain, "FromChild", "child value"}).exitCode, 0);
  EXPECT_EQ(get("FromChild"), "");  // still the cache
  // A synchronize with no pending change still rereads the file, which is how another process's
  // values arrive here.
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  EXPECT_EQ(get("FromChild"), "child value");

  // This process's change goes in key by key: the child's key survives it.
  TsPreferencesSetAppValue(key("FromParent"), makeTsStringFromStdString("parent value"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  ASSERT_EQ(tstest::runChild(tstest::childHelper(), {"prefs-remove", kDomain, "FromChild"}).exitCode, 0);
  EXPECT_EQ(tstest::runChild(tstest::childHelper(), {"prefs-get", kDomain, "FromParent"}).exitCode, 0);
  auto onDisk = fileContents();
  // Checked in the file and not with get(): the child removed the key after this process's last
  // synchronize, so the cache here may still hold it.
  EXPECT_EQ(TsDictionaryGetValueForKey(onDisk, "FromChild"), nullptr);
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(onDisk, "FromParent")), "parent value");
}

TEST_F(TsPreferencesTest, ConcurrentWritersLoseNothing) {
  // Each of the three writers stores this many keys of its own, so a lost update shows up as a
  // smaller total.
  constexpr int kKeys = 15;
  pid_t a = tstest::spawnChild(tstest::childHelper(), {"prefs-set-many", kDomain, "a", std::to_string(kKeys)});
  pid_t b = tstest::spawnChild(tstest::childHelper(), {"prefs-set-many", kDomain, "b", std::to_string(kKeys)});
  for (int i = 0; i < kKeys; ++i) {
    TsPreferencesSetAppValue(makeTsStringFromStdString("p" + std::to_string(i)), makeTsNumber(int32_t{i}), domain());
    // Synchronizing after every key gives 15 separate read, merge and replace rounds to collide
    // with the children's, where a single one at the end might meet none.
    ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  }
  // Both children must have finished before the file is read, or keys still to come would look
  // lost.
  EXPECT_EQ(tstest::waitChild(a).exitCode, 0);
  EXPECT_EQ(tstest::waitChild(b).exitCode, 0);
  auto onDisk = fileContents();
  // 3 * 15 = 45 keys. A writer that replaced the file from its own cache alone would drop keys the
  // others had added.
  EXPECT_EQ(TsDictionaryGetCount(onDisk), 3 * kKeys) << show(onDisk);
}

// The files kept beside the daemon's domain file, by name.
std::vector<std::string> asideFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    // rfind with position 0 matches at the start of the name only. The part after "unreadable-"
    // varies, so callers work with the names found.
    if (name.rfind("com.vorlane.wendmire.plist.unreadable-", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST_F(TsPreferencesTest, AnUnreadableOrTooLargeFileIsKeptAsideAndTheDomainStartsEmpty) {
  const std::string folder = fRoot("/var/wireless/Library/Preferences");
  struct Case {
    const char* name;
    std::string contents;
    const char* logged;
  } cases[] = {
      {"truncated", "<plist><dict><key>a</key>", "not a property list"},
      {"another root type", "<plist><array><string>a</string></array></plist>", "not a property-list dictionary"},
      {"larger than the reader takes", std::string(kTsPreferencesMaxDomainBytes + 1024 * 1024, ' '), "is larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder in each round makes the count of one kept file below belong to
    // this case alone.
    std::filesystem::remove_all(folder);
    tstest::makeFolder(folder);
    tstest::writeFile(fRoot(kDaemonFile), c.contents);
    // Must follow the write: the next get() then loads the file afresh instead of answering from
    // the round before.
    ts::testing::resetPreferencesCache();
    tstest::LogCapture log;
    EXPECT_EQ(get("a"), "");
    auto aside = asideFiles(folder);
    ASSERT_EQ(aside.size(), 1u);
    // Compared inside EXPECT_TRUE, so a mismatch in the oversized case does not print megabytes of
    // text.
    EXPECT_TRUE(tstest::readFile(folder + "/" + aside[0]) == c.contents);  // kept whole
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_TRUE(log.contains("kept it as " + std::string(kDaemonFile) + ".unreadable-"));
    // The domain starts empty and takes new values; the kept file is left alone.
    TsPreferencesSetAppValue(key("b"), makeTsStringFromStdString("new"), domain());
    ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
    ts::testing::resetPreferencesCache();
    EXPECT_EQ(get("b"), "new");
    // The same single name as before: the new domain file was readable, so the restart put nothing
    // more aside.
    EXPECT_EQ(asideFiles(folder), aside);
  }
}

TEST_F(TsPreferencesTest, AChangeThatWouldPassTheReadersLimitIsRefusedAndTheDomainKept) {
  TsPreferencesSetAppValue(key("first"), makeTsStringFromStdString("kept"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // The file's size for a value of n plain characters under "big", learnt from one write.
  TsPreferencesSetAppValue(key("big"), makeTsStringFromStdString(std::string(1000, 'a')), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // Everything in the file but the value's characters: the other key, the tags and the framing. If
  // 1000 characters gave a file of 1400 bytes, overhead would be 400 and fits the limit less 400.
  // This works because each 'a' takes one byte.
  const size_t overhead = std::filesystem::file_size(fRoot(kDaemonFile)) - 1000;
  const size_t fits = kTsPreferencesMaxDomainBytes - overhead;

  // Exactly at the limit: written, and read back by a new process.
  TsPreferencesSetAppValue(key("big"), makeTsStringFromStdString(std::string(fits, 'a')), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // The limit is inclusive: a file of exactly this size is written and can be read back.
  EXPECT_EQ(std::filesystem::file_size(fRoot(kDaemonFile)), kTsPreferencesMaxDomainBytes);
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(get("big").size(), fits);

  // One byte more: refused, not cached, and the file is the one before.
  const std::string before = tstest::readFile(fRoot(kDaemonFile));
  tstest::LogCapture log;
  // Uses 'b' where the stored value has 'a', so the checks below can tell the old value from a
  // shortened new one.
  TsPreferencesSetAppValue(key("big"), makeTsStringFromStdString(std::string(fits + 1, 'b')), domain());
  EXPECT_FALSE(TsPreferencesAppSynchronize(domain()));
  EXPECT_TRUE(log.contains("refused the change"));
  // The failed synchronize also put the cache back to the last stored value.
  EXPECT_EQ(get("big").size(), fits);
  EXPECT_EQ(get("big")[0], 'a');
  EXPECT_TRUE(tstest::readFile(fRoot(kDaemonFile)) == before);
  // Later changes that fit are stored, and every earlier key survives a restart.
  TsPreferencesSetAppValue(key("big"), nullptr, domain());
  TsPreferencesSetAppValue(key("later"), makeTsStringFromStdString("stored"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(get("first"), "kept");
  EXPECT_EQ(get("later"), "stored");
  EXPECT_EQ(get("big"), "");
}

TEST_F(TsPreferencesTest, AChangeThatCouldNotBeWrittenIsDroppedAndNeverStoredLater) {
  TsPreferencesSetAppValue(key("kept"), makeTsStringFromStdString("before"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // The hook stays in force until it is cleared, so the reset to nullptr has to come before the
  // synchronize that is meant to succeed.
  ts::testing::setWriteInterruption([](const char*) { return false; });  // the rename never happens
  TsPreferencesSetAppValue(key("kept"), makeTsStringFromStdString("after"), domain());
  TsPreferencesSetAppValue(key("refused"), makeTsStringFromStdString("x"), domain());
  EXPECT_FALSE(TsPreferencesAppSynchronize(domain()));
  ts::testing::setWriteInterruption(nullptr);
  // The failure undoes both kinds of change: an overwritten key gets its old value back, and a new
  // key disappears.
  EXPECT_EQ(get("kept"), "before");
  EXPECT_EQ(get("refused"), "");
  TsPreferencesSetAppValue(key("later"), makeTsStringFromStdString("y"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  auto onDisk = fileContents();
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(onDisk, "kept")), "before");
  // Had the failed changes stayed pending, this later successful synchronize would have carried
  // them into the file.
  EXPECT_EQ(TsDictionaryGetValueForKey(onDisk, "refused"), nullptr);
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(onDisk, "later")), "y");
}

TEST_F(TsPreferencesTest, TheFirstUseRemovesStaleTemporariesOfTheDomainAndNothingElse) {
  TsPreferencesSetAppValue(key("old"), makeTsStringFromStdString("whole"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  for (int i = 0; i < 3; ++i) {
    // SIGKILL gives the child no chance to clean up, so each run leaves one temporary file behind.
    EXPECT_EQ(tstest::runChild(tstest::childHelper(), {"crash-write", kDaemonFile}).signal, SIGKILL);
  }
  const std::string folder = fRoot("/var/wireless/Library/Preferences");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the whole listing be compared with a fixed one.
    std::sort(out.begin(), out.end());
    return out;
  };
  size_t stale = 0;
  for (const auto& n : names()) stale += n.rfind(".com.vorlane.wendmire.plist.", 0) == 0;
  // Without this check the test could pass with nothing to clean up.
  ASSERT_EQ(stale, 3u);
  // Look-alikes that are not this layer's temporaries of this domain, or not regular files.
  tstest::writeFile(folder + "/.com.vorlane.wendmire.plist.abc", "short suffix");
  tstest::writeFile(folder + "/.com.vorlane.other.plist.AbC123", "another domain");
  tstest::writeFile(folder + "/com.vorlane.wendmire.plist.AbC123", "no leading dot");
  tstest::makeFolder(folder + "/.com.vorlane.wendmire.plist.Folder");
  tstest::writeFile(fRoot("/outside"), "outside");
  // Linked and Folder have six-character endings like AbC123, so it is their file type that must
  // save them. The link's target is checked at the end.
  std::filesystem::create_symlink(fRoot("/outside"), folder + "/.com.vorlane.wendmire.plist.Linked");
  // Listed in the byte order that names() sorts into: a dot before letters, and capitals before
  // small letters, so Folder and Linked precede abc.
  std::vector<std::string> kept = {".com.vorlane.other.plist.AbC123", ".com.vorlane.wendmire.plist.Folder",
                                   ".com.vorlane.wendmire.plist.Linked", ".com.vorlane.wendmire.plist.abc",
                                   "com.vorlane.wendmire.plist", "com.vorlane.wendmire.plist.AbC123"};

  ts::testing::resetPreferencesCache();  // the next start
  // This first read after the reset triggers the cleanup, and must still find the domain's own
  // value.
  EXPECT_EQ(get("old"), "whole");
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(tstest::readFile(fRoot("/outside")), "outside");
}

TEST_F(TsPreferencesTest, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  TsPreferencesSetAppValue(key("old"), makeTsStringFromStdString("whole"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  const std::string before = tstest::readFile(fRoot(kDaemonFile));
  auto r = tstest::runChild(tstest::childHelper(), {"crash-write", kDaemonFile});
  // Proves the child really died in the middle of its write and did not simply finish or fail
  // early.
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(tstest::readFile(fRoot(kDaemonFile)), before);
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(get("old"), "whole");
}

TEST_F(TsPreferencesTest, RemovingTheDomainFileForgetsItsValuesAndWritesBackOnlyTheKeptKeys) {
  TsPreferencesSetAppValue(key("Written"), makeTsStringFromStdString("on disk"), domain());
  TsPreferencesSetAppValue(key("Marker"), makeTsStringFromStdString("kept"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // Pending has not been synchronized, so the removal has to forget unwritten changes as well as
  // stored values.
  TsPreferencesSetAppValue(key("Pending"), makeTsStringFromStdString("not written yet"), domain());
  auto keep = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(keep, key("Marker"));
  // A kept key that has no value is skipped, not written back empty: the file ends up with one
  // entry.
  TsArrayAppendValue(keep, key("NeverSet"));

  EXPECT_EQ(TsPreferencesRemoveDomainFile(domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost, keep), 0);
  EXPECT_EQ(get("Written"), "");
  EXPECT_EQ(get("Pending"), "");
  EXPECT_EQ(get("Marker"), "kept");
  auto onDisk = fileContents();
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(TsDictionaryGetCount(onDisk), 1) << show(onDisk);
  // The dropped change does not come back with a later synchronize, nor in a new process.
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // The synchronize before this had nothing left to add, so Marker is still alone in the file.
  EXPECT_EQ(TsDictionaryGetCount(fileContents()), 1);
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(get("Written"), "");
  EXPECT_EQ(get("Marker"), "kept");

  // Nothing kept: the file goes; a missing file counts as removed.
  EXPECT_EQ(TsPreferencesRemoveDomainFile(domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(fRoot(kDaemonFile)));
  EXPECT_EQ(get("Marker"), "");
  EXPECT_EQ(TsPreferencesRemoveDomainFile(domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost, nullptr), 0);
}

TEST_F(TsPreferencesTest, AFailedRemovalAnswersItsErrorAndLeavesTheCachedValues) {
  TsPreferencesSetAppValue(key("Modem"), makeTsStringFromStdString("/dev/modem"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // A folder holding a file where the domain file should be: rmdir refuses it.
  std::filesystem::remove(fRoot(kDaemonFile));
  std::filesystem::create_directories(fRoot(kDaemonFile));
  // A folder with something in it cannot be removed, which makes the failure certain without
  // depending on permissions.
  std::ofstream(fRoot(std::string(kDaemonFile) + "/inside")) << "x";
  // The result is an errno value, with 0 for success.
  EXPECT_EQ(TsPreferencesRemoveDomainFile(domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost, nullptr), ENOTEMPTY);
  // Cached values are forgotten only once the removal has succeeded; the same key reads as empty
  // after the second attempt below.
  EXPECT_EQ(get("Modem"), "/dev/modem");
  EXPECT_TRUE(std::filesystem::exists(fRoot(std::string(kDaemonFile) + "/inside")));
  // An empty folder there goes, as a file would.
  std::filesystem::remove(fRoot(std::string(kDaemonFile) + "/inside"));
  EXPECT_EQ(TsPreferencesRemoveDomainFile(domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(fRoot(kDaemonFile)));
  EXPECT_EQ(get("Modem"), "");
}

TEST_F(TsPreferencesTest, APrivateDomainsFileIsOwnerOnlyAtEveryReplaceOthersStayReadable) {
  auto modeOf = [&](const char* devicePath) {
    struct stat st{};
    EXPECT_EQ(::stat(fRoot(devicePath).c_str(), &st), 0) << devicePath;
    // Masks off the file-type bits, leaving the permissions to compare with octal values such as
    // 0644.
    return st.st_mode & 07777;
  };
  auto secrets = makeTsStringFromStdString("com.vorlane.test.secrets");
  const char* secretsFile = "/var/wireless/Library/Preferences/com.vorlane.test.secrets.plist";
  // An older file written before the domain was registered is tightened by the next write.
  TsPreferencesSetAppValue(key("password"), makeTsStringFromStdString("s3cret"), secrets);
  ASSERT_TRUE(TsPreferencesAppSynchronize(secrets));
  EXPECT_EQ(modeOf(secretsFile), 0644u);
  TsPreferencesRegisterPrivateDomain("com.vorlane.test.secrets");
  // Two writes, because each replaces the file with a new one: the first tightens the older file,
  // the second shows the mode is applied again.
  for (const char* value : {"a", "b"}) {
    SCOPED_TRACE(value);
    TsPreferencesSetAppValue(key("password"), makeTsStringFromStdString(value), secrets);
    ASSERT_TRUE(TsPreferencesAppSynchronize(secrets));
    EXPECT_EQ(modeOf(secretsFile), 0600u);
  }
  // The format is unchanged: a plain property-list dictionary.
  auto onDisk = fileContents(secretsFile);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(onDisk, "password")), "b");

  TsPreferencesSetAppValue(key("Modem"), makeTsStringFromStdString("/dev/modem"), domain());
  ASSERT_TRUE(TsPreferencesAppSynchronize(domain()));
  // Registering one domain leaves the others alone, so this file keeps its ordinary mode.
  EXPECT_EQ(modeOf(kDaemonFile), 0644u);
}
