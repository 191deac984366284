// The carrier-bundle file utilities on real files under a temporary platform root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

class BundleFileUtilitiesTest : public ::testing::Test {
 protected:
  void file(const std::string& device, const std::string& text) {
    fs::create_directories(fs::path(fRoot(device)).parent_path());
    wdtest::writeFile(fRoot(device), text);
  }
  std::string read(const std::string& device) { return wdtest::readFile(fRoot(device)); }
  uid_t ownerOf(const std::string& device) {
    struct stat st {};
    ::lstat(fRoot(device).c_str(), &st);
    return st.st_uid;
  }
  wdtest::TempRoot fRoot;
};

TEST_F(BundleFileUtilitiesTest, InstallingIntoAFolderPutsTheSourceInsideReplacingASameNamedFile) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "move");
    fs::remove_all(fRoot("/dest"));
    file("/src/carrier.plist", "new");
    file("/dest/carrier.plist", "old");
    EXPECT_EQ(installItem("/src/carrier.plist", "/dest", 4321, 4321, copy), 0);
    EXPECT_EQ(read("/dest/carrier.plist"), "new");
    EXPECT_EQ(ownerOf("/dest/carrier.plist"), 4321u);
    EXPECT_EQ(fs::exists(fRoot("/src/carrier.plist")), copy);
  }
  // A folder into a folder, and onto nothing.
  file("/src/A.bundle/Info.plist", "info");
  file("/src/A.bundle/sub/x", "x");
  EXPECT_EQ(installItem("/src/A.bundle", "/dest", 4321, 4321, true), 0);
  EXPECT_EQ(read("/dest/A.bundle/sub/x"), "x");
  EXPECT_EQ(ownerOf("/dest/A.bundle/sub/x"), 4321u);
  EXPECT_EQ(installItem("/src/A.bundle", "/moved.bundle", ::getuid(), ::getgid(), false), 0);
  EXPECT_EQ(read("/moved.bundle/Info.plist"), "info");
  EXPECT_FALSE(fs::exists(fRoot("/src/A.bundle")));
  EXPECT_EQ(installItem("/src/missing", "/dest", 0, 0, true), ENOENT);
}

TEST_F(BundleFileUtilitiesTest, AFolderOntoAFileAnswers17AndLeavesBoth) {
  file("/src/A.bundle/Info.plist", "info");
  file("/dest/file", "file");
  EXPECT_EQ(installItem("/src/A.bundle", "/dest/file", 0, 0, true), EEXIST);
  EXPECT_EQ(read("/dest/file"), "file");
  EXPECT_EQ(read("/src/A.bundle/Info.plist"), "info");
  // A file onto a file replaces it.
  file("/src/b", "b");
  EXPECT_EQ(installItemAsCurrentUser("/src/b", "/dest/file"), 0);
  EXPECT_EQ(read("/dest/file"), "b");
}

TEST_F(BundleFileUtilitiesTest, LinksPathsAndListings) {
  file("/x/regular", "r");
  EXPECT_EQ(readLink("/x/regular"), "");
  EXPECT_EQ(readLink("/x/missing"), "");
  EXPECT_EQ(realPath("/x/missing"), "");
  EXPECT_EQ(realPath("/x/regular"), "/x/regular");
  EXPECT_EQ(dirName("/x/regular"), "/x");
  EXPECT_EQ(dirName("regular"), ".");

  fs::create_directories(fRoot("/empty"));
  std::vector<std::string> entries{"stale"};
  EXPECT_EQ(contentsOfDirectory("/empty", entries, false), 0);
  EXPECT_TRUE(entries.empty());
  file("/list/b", "");
  file("/list/a", "");
  EXPECT_EQ(contentsOfDirectory("/list", entries, true), 0);
  EXPECT_EQ(entries, (std::vector<std::string>{"/list/a", "/list/b"}));
  EXPECT_EQ(contentsOfDirectory("/list", entries, false), 0);
  EXPECT_EQ(entries, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(contentsOfDirectory("/none", entries, false), ENOENT);
  EXPECT_TRUE(entries.empty());
}

TEST_F(BundleFileUtilitiesTest, WritingAtomicallyNeedsAnObject) {
  fs::create_directories(fRoot("/w"));
  EXPECT_FALSE(writeToFileAtomically("/w/none.plist", nullptr));
  EXPECT_FALSE(fs::exists(fRoot("/w/none.plist")));
  EXPECT_FALSE(writeToFileAtomically("/w/string.plist", TSSTR("a string")));
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(dict, "k", TSSTR("v"));
  EXPECT_TRUE(writeToFileAtomically("/w/d.plist", dict));
  auto back = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsPropertyListCopyDictionaryFromFile("/w/d.plist"));
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(back, "k")), "v");
  auto data = hvu::ts::makeTsDataFromBytes("raw", 3);
  EXPECT_TRUE(writeToFileAtomically("/w/raw", data));
  EXPECT_EQ(read("/w/raw"), "raw");
  auto copied = hvu::ts::TsSharedRef<TsDataRef>::adopt(copyDataWithContentsOfFile("/w/raw"));
  EXPECT_EQ(TsDataGetLength(copied), 3u);
  EXPECT_EQ(copyDataWithContentsOfFile("/w/missing"), nullptr);
}

TEST_F(BundleFileUtilitiesTest, AttributesOnAWholeTree) {
  file("/t/a/b", "");
  file("/t/c", "");
  auto attributes = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(attributes, kFilePosixPermissions, hvu::ts::makeTsNumber(0700));
  EXPECT_EQ(setAttributesRecursively("/t", attributes), 0);
  for (const char* p : {"/t", "/t/a", "/t/a/b", "/t/c"}) {
    EXPECT_EQ(fs::status(fRoot(p)).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
  EXPECT_EQ(setAttributesRecursively("/missing", attributes), EIO);
  EXPECT_EQ(changeOwner("/t", 4321, 4322, true), 0);
  EXPECT_EQ(ownerOf("/t/a/b"), 4321u);
  EXPECT_EQ(changeOwner("/t/c", 0, 0, false), 0);
  EXPECT_EQ(ownerOf("/t/c"), 0u);
  EXPECT_EQ(createDirectoryWithAttributes("/made/deep", 0750, "root", "root", true), 0);
  EXPECT_TRUE(fs::is_directory(fRoot("/made/deep")));
  EXPECT_EQ(createDirectoryWithAttributes("/made/x", 0750, "no-such-user-here", "", false), EINVAL);
}

TEST_F(BundleFileUtilitiesTest, UrlsAndStrings) {
  auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(urlForPath("/var/mobile/Library/X.bundle"));
  ASSERT_TRUE(url);
  EXPECT_EQ(pathOfURL(url), "/var/mobile/Library/X.bundle");
  auto last = hvu::ts::TsSharedRef<TsStringRef>::adopt(copyLastPathComponent(url));
  EXPECT_EQ(hvu::ts::asStdString(last), "X.bundle");
  EXPECT_EQ(urlForPath(""), nullptr);
  EXPECT_EQ(stringOrDefault(TSSTR("s"), TSSTR("d")), TSSTR("s"));
  auto n = hvu::ts::makeTsNumber(1);
  EXPECT_EQ(stringOrDefault(n, TSSTR("d")), TSSTR("d"));
}

}  // namespace
