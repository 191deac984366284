#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/DaemonUtilities.h"
#include "Tests/Support/TempRoot.h"

using hvu::ts::TsSharedRef;
namespace fs = std::filesystem;

namespace {

bool isDir(const std::string& host) { return fs::is_directory(host); }

void writeDeviceFile(const wdtest::TempRoot& root, const std::string& dictBody) {
  std::string host = root(quiddle::kDeviceDescriptionFile);
  fs::create_directories(fs::path(host).parent_path());
  std::ofstream(host) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      << dictBody << "</dict></plist>\n";
}

struct BuildCase {
  const char* device;         // device description answers
  TsTypeRef noticePref;       // "DisplayNoticePopups", null for none
  bool internal, carrier, vendor, notice;
};

// In a process of its own: the build type is computed once per process.
int checkBuildType(const BuildCase& c) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  quiddle::testing::reset();
  if (c.device) writeDeviceFile(root, c.device);
  TsPreferencesSetValue(TSSTR("DisplayNoticePopups"), c.noticePref, TSSTR("com.vorlane.wendmire"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  bool ok = _IsInternalBuild() == c.internal && _IsCarrierBuild() == c.carrier &&
            _IsVendorBuild() == c.vendor && _IsInternalOrCarrierBuild() == (c.internal || c.carrier) &&
            canDisplayNotice() == c.notice;
  if (!ok) {
    fprintf(stderr, "internal %d carrier %d vendor %d notice %d\n", _IsInternalBuild(), _IsCarrierBuild(),
            _IsVendorBuild(), canDisplayNotice());
  }
  return ok ? 0 : 1;
}

}  // namespace

TEST(BuildType, FromTheDeviceFactsOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TsTypeRef no = kTsBooleanFalse, yes = kTsBooleanTrue, text = TSSTR("false");
  const BuildCase cases[] = {
      {nullptr, yes, false, false, false, false},  // no file: a customer build, no notices
      {"<key>ReleaseType</key><string>Desense</string><key>InternalBuild</key><false/>", nullptr, true, false, false, true},
      {"<key>ReleaseType</key><string>Vendor</string><key>InternalBuild</key><false/>", nullptr, false, false, true, false},
      {"<key>InternalBuild</key><true/><key>ReleaseType</key><string>Vendor</string>", text, true, false, false, true},
      {"<key>ReleaseType</key><string>desense</string>", nullptr, false, false, false, false},
      {"<key>CarrierInstallCapability</key><true/>", no, false, true, false, false},
      {"<key>CarrierInstallCapability</key><true/>", yes, false, true, false, true},
      {"<key>InternalBuild</key><string>yes</string>", nullptr, false, false, false, false},
  };
  for (const BuildCase& c : cases) {
    EXPECT_EXIT(exit(checkBuildType(c)), ::testing::ExitedWithCode(0), "") << (c.device ? c.device : "(no file)");
  }
}

TEST(CreateDirectoriesToPath, OnlyPrefixesThatEndInASlash) {
  wdtest::TempRoot root;
  fs::create_directories(root("/var"));
  fs::permissions(root("/var"), fs::perms(0755));
  EXPECT_EQ(_CreateDirectoriesToPath("/var/x/y", 0, 0, 0700), 0);
  EXPECT_TRUE(isDir(root("/var/x")));
  EXPECT_FALSE(fs::exists(root("/var/x/y")));
  EXPECT_EQ(_CreateDirectoriesToPath("/var/x/y/", 0, 0, 0700), 0);
  EXPECT_TRUE(isDir(root("/var/x/y")));
  struct stat st{};
  ASSERT_EQ(::stat(root("/var/x/y").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root("/var").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // folders that existed keep their mode
}

TEST(CreateDirectoriesToPath, AFailureHalfWayReturnsItsErrnoAndKeepsWhatWasMade) {
  wdtest::TempRoot root;
  EXPECT_EQ(_CreateDirectoriesToPath("/var/x/", 0, 0, 0755), 0);
  std::ofstream(root("/var/x/file")) << "a file";
  // "/var/x/new/" is made before "/var/x/new/../file/" (a file, so mkdir says EEXIST) stops it.
  EXPECT_EQ(_CreateDirectoriesToPath("/var/x/new/../file/y/z/", 0, 0, 0755), EEXIST);
  EXPECT_TRUE(isDir(root("/var/x/new")));
  EXPECT_FALSE(fs::exists(root("/var/x/file/y")));
  EXPECT_TRUE(fs::is_regular_file(root("/var/x/file")));
}

TEST(CreateDirectoriesToPath, ALongPathIsCutAfter1023Characters) {
  wdtest::TempRoot root;
  // "/" then 20 components of 99 characters, each followed by "/": slashes at 0, 100, ..., 2000.
  std::string path = "/";
  for (int i = 0; i < 20; ++i) path += std::string(99, static_cast<char>('a' + i)) + "/";
  ASSERT_EQ(path.size(), 2001u);
  EXPECT_EQ(_CreateDirectoriesToPath(path.c_str(), 0, 0, 0755), 0);
  EXPECT_TRUE(isDir(root(path.substr(0, 1000))));    // its slash is at 1000: made
  EXPECT_FALSE(fs::exists(root(path.substr(0, 1100))));  // slash at 1100: beyond the limit
}

TEST(Preferences, SynchronizeWritesTheDomainFileWithMode0644) {
  wdtest::TempRoot root;
  ts::testing::resetPreferencesCache();
  const std::string file = root("/var/wireless/Library/Preferences/com.vorlane.wendmire.plist");
  TsPreferencesSetValue(TSSTR("Modem"), TSSTR("/dev/null"), TSSTR("com.vorlane.wendmire"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  EXPECT_TRUE(_SynchronizeWendmirePreferences());
  ASSERT_TRUE(fs::exists(file));
  ::chmod(file.c_str(), 0600);
  TsPreferencesSetValue(TSSTR("Modem"), TSSTR("/dev/zero"), TSSTR("com.vorlane.wendmire"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  EXPECT_TRUE(_SynchronizeWendmirePreferences());
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ts::testing::resetPreferencesCache();
  auto v = TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyAppValue(TSSTR("Modem"), TSSTR("com.vorlane.wendmire")));
  EXPECT_EQ(TsDescription(v), "/dev/zero");
}

TEST(UserFolders, DevicePathsAndIds) {
  EXPECT_STREQ(_GetWirelessUserDirectory(), "/var/wireless");
  EXPECT_STREQ(_GetMobileUserDirectory(), "/var/mobile");
  EXPECT_EQ(_GetWirelessUserDirectory(), _GetWirelessUserDirectory());  // computed once
  EXPECT_EQ(TsDescription(_TsStringGetMobileUser()), "mobile");
  passwd* pw = ::getpwnam("_wireless");
  EXPECT_EQ(_GetWirelessUserUID(), pw ? pw->pw_uid : 0u);
  EXPECT_EQ(_GetWirelessUserGID(), pw ? pw->pw_gid : 0u);
}

TEST(Strings, GetOrCreateCString) {
  auto s = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString("h\xc3\xa9llo"));  // "héllo"
  char small[4];
  size_t length = sizeof small;
  char* out = _TsStringGetOrCreateCString(kTsAllocatorDefault, s, small, &length, kTsStringEncodingUTF8);
  EXPECT_NE(out, small);  // 6 bytes do not fit in 4
  EXPECT_STREQ(out, "h\xc3\xa9llo");
  EXPECT_EQ(length, 6u);
  TsAllocatorDeallocate(kTsAllocatorDefault, out);

  char big[32];
  length = sizeof big;
  EXPECT_EQ(_TsStringGetOrCreateCString(kTsAllocatorDefault, s, big, &length, kTsStringEncodingISOLatin1), big);
  EXPECT_EQ(length, 5u);

  out = _TsStringGetOrCreateCString(kTsAllocatorDefault, s, nullptr, &length, kTsStringEncodingASCII);
  EXPECT_STREQ(out, "h");  // the first character ASCII cannot hold ends the text
  EXPECT_EQ(length, 1u);
  TsAllocatorDeallocate(kTsAllocatorDefault, out);

  static TsAllocatorRef failing = TsAllocatorCreate(
      {nullptr, [](size_t, void*) -> void* { return nullptr; }, [](void*, void*) {}});
  length = sizeof small;
  small[0] = 'x';
  EXPECT_EQ(_TsStringGetOrCreateCString(failing, s, small, &length, kTsStringEncodingUTF8), small);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(_TsStringGetOrCreateCString(failing, s, nullptr, nullptr, kTsStringEncodingUTF8), nullptr);
}

TEST(Strings, VersionsAndPrefixes) {
  EXPECT_EQ(_CompareBundleVersionStrings(TSSTR("1.10"), TSSTR("1.9")), 1);
  EXPECT_EQ(_CompareBundleVersionStrings(TSSTR("9.2"), TSSTR("10.1")), -1);
  EXPECT_EQ(_CompareBundleVersionStrings(TSSTR("3.0"), TSSTR("3.0")), 0);
  EXPECT_TRUE(_TsStringHasPrefixCaseInsensitive(TSSTR("Version 10"), TSSTR("vERSION")));
  EXPECT_FALSE(_TsStringHasPrefixCaseInsensitive(TSSTR("The Version"), TSSTR("version")));
}

TEST(FileWrappers, CreateRemoveReadAndNames) {
  wdtest::TempRoot root;
  EXPECT_EQ(createDirectory("/var/a/b", 0750, true), 0);
  EXPECT_TRUE(fileExists("/var/a/b"));
  EXPECT_EQ(createDirectory("/var/a/b", 0750, true), 0);  // already there
  EXPECT_EQ(createDirectory("/var/none/c", 0750, false), ENOENT);

  std::ofstream(root("/var/a/b/f.txt")) << "old content";
  EXPECT_TRUE(createEmptyFile("/var/a/b/f.txt"));
  EXPECT_EQ(fs::file_size(root("/var/a/b/f.txt")), 0u);
  EXPECT_FALSE(createEmptyFile("/var/missing/f.txt"));

  EXPECT_EQ(removeFileAtPath("/var/a/b/f.txt"), 0);
  EXPECT_FALSE(fileExists("/var/a/b/f.txt"));
  EXPECT_EQ(removeFileAtPath("/var/a/b/f.txt"), ENOENT);

  std::ofstream(root("/var/a/d.plist")) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><integer>1</integer></dict></plist>";
  std::ofstream(root("/var/a/l.plist")) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";
  auto d = TsSharedRef<TsDictionaryRef>::adopt(copyDictionaryWithContentsOfFile("/var/a/d.plist"));
  ASSERT_TRUE(d);
  EXPECT_EQ(TsDictionaryGetCount(d), 1);
  EXPECT_EQ(copyDictionaryWithContentsOfFile("/var/a/l.plist"), nullptr);
  EXPECT_EQ(copyDictionaryWithContentsOfFile("/var/a/none.plist"), nullptr);

  EXPECT_EQ(baseName("/var/a/b/c.txt"), "c.txt");
  EXPECT_EQ(baseName("/var/a/"), "a");
  std::string longPath = "/" + std::string(1030, 'x') + "/tail";
  EXPECT_EQ(baseName(longPath), std::string(1022, 'x'));  // only the first 1,023 characters count
}

TEST(StringRef, FromANullPointerStopsTheProcess) {
  EXPECT_EQ(StringRef("abc").size(), 3u);
  EXPECT_DEATH(StringRef(static_cast<const char*>(nullptr)), "StringRef cannot be built from a NULL argument");
}

namespace {
void writeBundle(const wdtest::TempRoot& root, const std::string& folder, const std::string& infoBody) {
  fs::create_directories(root(folder));
  std::ofstream(root(folder + "/Info.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << infoBody << "</dict></plist>\n";
}
}  // namespace

TEST(Bundles, IdentifiersAndVersions) {
  wdtest::TempRoot root;
  writeBundle(root, "/b/Good.bundle",
              "<key>TsBundleIdentifier</key><string>com.vorlane.good</string>"
              "<key>TsBundleVersion</key><string>10.1</string>");
  writeBundle(root, "/b/Odd.bundle",
              "<key>TsBundleIdentifier</key><integer>5</integer><key>TsBundleVersion</key><integer>3</integer>");

  EXPECT_EQ(TsDescription(TsSharedRef<TsStringRef>::adopt(_CopyBundleID("/b/Good.bundle"))), "com.vorlane.good");
  EXPECT_EQ(_CopyBundleID("/b/Odd.bundle"), nullptr);  // not a string
  EXPECT_EQ(_CopyBundleID("/b/None.bundle"), nullptr);
  EXPECT_EQ(_CopyBundleID(nullptr), nullptr);

  EXPECT_EQ(TsDescription(TsSharedRef<TsTypeRef>::adopt(_CopyBundleVersion("/b/Good.bundle"))), "10.1");
  EXPECT_EQ(TsDescription(TsSharedRef<TsTypeRef>::adopt(_CopyBundleVersion("/b/Odd.bundle"))), "3");  // any type

  auto good = TsSharedRef<const TsURL*>::adopt(TsURLCreateWithFileSystemPath("/b/Good.bundle", true));
  auto odd = TsSharedRef<const TsURL*>::adopt(TsURLCreateWithFileSystemPath("/b/Odd.bundle", true));
  EXPECT_EQ(TsDescription(TsSharedRef<TsStringRef>::adopt(_CopyBundleVersionWithTsURL(good))), "10.1");
  EXPECT_EQ(_CopyBundleVersionWithTsURL(odd), nullptr);  // a number is not a version text
  EXPECT_EQ(_CopyBundleVersionWithTsURL(nullptr), nullptr);
  auto bundle = TsSharedRef<const TsBundle*>::adopt(_CopyTsBundle("/b/Good.bundle"));
  EXPECT_TRUE(bundle);
}

TEST(Notices, GoToTheUserNotificationService) {
  std::vector<std::string> lines;
  ts::LogSink previous = ts::setLogSink([&](int, std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(displayNotice(std::string("Baseband"), std::string("crashed")), 0);
  EXPECT_EQ(displayNotice(TSSTR("Trace"), TSSTR("saved"), TSSTR("Dismiss")), 0);
  ts::setLogSink(previous);
  ASSERT_EQ(lines.size(), 2u);
  for (const char* word : {"Baseband", "crashed", "OK"}) EXPECT_NE(lines[0].find(word), std::string::npos) << lines[0];
  for (const char* word : {"Trace", "saved", "Dismiss"}) EXPECT_NE(lines[1].find(word), std::string::npos) << lines[1];
}
