// The keychain cache over the real credential store under a temporary platform root: statuses,
// the log lines on "persist", and that a refused or failed write keeps the stored entry.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsDataSharedRef;
using hvu::ts::TsStringSharedRef;

TsStringSharedRef str(const std::string& s) { return hvu::ts::makeTsStringFromStdString(s); }
TsDataSharedRef data(const std::string& s) { return hvu::ts::makeTsDataFromBytes(s.data(), s.size()); }

mode_t modeOf(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class KeychainCacheTest : public ::testing::Test {
 protected:
  ~KeychainCacheTest() override {
    // Whatever was written, no stored value ever reaches a log line.
    for (const std::string& text : fLogs.capture().texts()) {
      for (const char* secret : {"s3cret-token", "s3cret-replacement", "s3cret-generic"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
      }
    }
  }
  std::string folder() const { return fRoot(keychainCacheFolder()); }
  std::string store() const { return folder() + "/" + sec::kCredentialStoreFile; }
  std::vector<std::string> persist() const { return fLogs.texts("persist"); }
  bool logged(const std::string& text) const { return fLogs.has("persist", text); }
  void expectPrivateModes() const {
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store()), 0600u);
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(KeychainCacheTest, ReadersAnswerFoundFailedAndNotReadableYet) {
  EXPECT_EQ(keychainCacheFolder(), "/var/wireless/Library/Keychains");
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("token"), "s3cret-generic", "s3cret-token"));
  expectPrivateModes();
  std::string generic, value;
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 0);
  EXPECT_EQ(generic, "s3cret-generic");
  EXPECT_EQ(value, "s3cret-token");
  TsDataSharedRef g, v;
  EXPECT_EQ(readKeychainCache(TSSTR("token"), g, v), 0);
  EXPECT_EQ(TsDataGetLength(v), 12u);

  // Missing: 1, and the line with the store's status.
  generic = value = "untouched";
  EXPECT_EQ(readKeychainCacheString(TSSTR("missing"), generic, value), 1);
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(logged("missing cache read failed (error = -25300)")) << ::testing::PrintToString(persist());

  // A folder others may write cannot be trusted yet: 2 from every reader, nothing logged.
  fLogs.capture().clear();
  ASSERT_EQ(::chmod(folder().c_str(), 0770), 0);
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 2);
  EXPECT_EQ(readKeychainCache(TSSTR("token"), g, v), 2);
  std::vector<std::pair<TsStringSharedRef, std::string>> entries{{str("stale"), "x"}};
  EXPECT_EQ(readKeychainCacheArray("s3cret-generic", entries), 2);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(persist().empty()) << ::testing::PrintToString(persist());
  // Writes are refused and leave the store as it was; once the folder is fixed all is there.
  const std::string before = wdtest::readFile(store());
  EXPECT_FALSE(writeKeychainCacheString(TSSTR("other"), "g", "v"));
  EXPECT_FALSE(clearKeychainCache(TSSTR("token")));
  EXPECT_TRUE(logged("other cache write failed (error = -34019)"));
  EXPECT_TRUE(logged("token cache clear failed (error = -34019)"));
  EXPECT_EQ(wdtest::readFile(store()), before);
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 0);
  EXPECT_EQ(value, "s3cret-token");
}

TEST_F(KeychainCacheTest, AnEmptyGenericStringIsStoredAndReadBack) {
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("empty"), "", "s3cret-token"));
  std::string generic = "untouched", value;
  EXPECT_EQ(readKeychainCacheString(TSSTR("empty"), generic, value), 0);
  EXPECT_EQ(generic, "");
  EXPECT_EQ(value, "s3cret-token");
}

TEST_F(KeychainCacheTest, AGroupYieldsItsEntriesWithDataValuesOnly) {
  fs::create_directories(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  fs::copy_file(std::string(WD_SOURCE_DIR) + "/Tests/Source/Preferences/keychain-group.plist", store());
  ASSERT_EQ(::chmod(store().c_str(), 0600), 0);
  std::vector<std::pair<TsStringSharedRef, std::string>> entries{{str("stale"), "x"}};
  EXPECT_EQ(readKeychainCacheArray("tokens", entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(hvu::ts::asStdString(entries[0].first), "first");
  EXPECT_EQ(entries[0].second, "one");
  EXPECT_EQ(hvu::ts::asStdString(entries[1].first), "third");
  EXPECT_EQ(entries[1].second, "three");
  EXPECT_EQ(readKeychainCacheArray("nobody", entries), 1);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(logged("nobody cache read array failed (error = -25300)"));
  EXPECT_EQ(readKeychainCacheArray(nullptr, entries), 1);
}

TEST_F(KeychainCacheTest, ClearingANameNeverWrittenSucceeds) {
  EXPECT_TRUE(clearKeychainCache(TSSTR("never")));
  EXPECT_TRUE(logged("never cache cleared"));
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("kept"), "g", "s3cret-token"));
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("gone"), "g", "v"));
  EXPECT_TRUE(clearKeychainCache(TSSTR("gone")));
  expectPrivateModes();
  std::string generic, value;
  EXPECT_EQ(readKeychainCacheString(TSSTR("gone"), generic, value), 1);
  EXPECT_EQ(readKeychainCacheString(TSSTR("kept"), generic, value), 0);
}

// A write replaces the entry in one store update: a refused or failed write keeps the old one.
TEST_F(KeychainCacheTest, ARefusedOrFailedWriteKeepsTheOldEntry) {
  ASSERT_TRUE(writeKeychainCache(TSSTR("token"), data("g"), data("s3cret-token")));
  EXPECT_TRUE(logged("token cached"));
  std::string generic, value;

  EXPECT_FALSE(writeKeychainCache(TSSTR("token"), data("g"), nullptr));
  EXPECT_FALSE(writeKeychainCache(TSSTR("token"), nullptr, data("s3cret-replacement")));
  EXPECT_EQ(fLogs.count("persist", "token cache not updated due to null parameters"), 2u);
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 0);
  EXPECT_EQ(value, "s3cret-token");

  sec::testing::setFailChanges(-EIO);
  EXPECT_FALSE(writeKeychainCacheString(TSSTR("token"), "g", "s3cret-replacement"));
  sec::testing::setFailChanges(0);
  EXPECT_TRUE(logged("token cache write failed (error = -5)")) << ::testing::PrintToString(persist());
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 0);
  EXPECT_EQ(value, "s3cret-token");

  // A store that does not parse is never replaced, so nothing else in it is lost.
  const std::string torn = "bplist00 not a whole store";
  wdtest::writeFile(store(), torn);
  EXPECT_FALSE(writeKeychainCacheString(TSSTR("token"), "g", "s3cret-replacement"));
  EXPECT_TRUE(logged("token cache write failed (error = -74)"));
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 1);
  EXPECT_TRUE(logged("token cache read failed (error = -74)"));
  EXPECT_EQ(wdtest::readFile(store()), torn);

  ASSERT_TRUE(fs::remove(store()));
  EXPECT_TRUE(writeKeychainCacheString(TSSTR("token"), "g", "s3cret-replacement"));
  EXPECT_EQ(readKeychainCacheString(TSSTR("token"), generic, value), 0);
  EXPECT_EQ(value, "s3cret-replacement");
  expectPrivateModes();
}

}  // namespace
