// The ICCID cache written through the real mobile helper program on a temporary platform root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/CarrierBundles/ICCIDCache.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

class ICCIDCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot("/var/wireless/Library"));
    fs::create_directories(fRoot("/var/mobile/Library/Carrier Bundles"));
    fHelper = std::make_unique<wdtest::HelperProcess>(
        wdtest::helperProgram(), std::vector<std::string>{"--service", "mobile", "--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  // The stored entries, in order.
  std::vector<std::string> entries() {
    auto cache = copyDictionaryFromFile(getICCIDCacheFilePath());
    std::vector<std::string> out;
    TsTypeRef array = TsDictionaryGetValueForKey(cache, kStoredBundleIdAndIccidsKey);
    for (TsIndex i = 0; i < TsArrayGetCount(static_cast<TsArrayRef>(array)); ++i) {
      out.push_back(hvu::ts::asStdString(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(array), i)));
    }
    return out;
  }
  void writeCache(const std::string& body) {
    fs::create_directories(fRoot(getICCIDCacheFolderPath()));
    wdtest::writeFile(fRoot(getICCIDCacheFilePath()), "<plist>" + body + "</plist>");
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
};

TEST_F(ICCIDCacheTest, ASixthEntryKeepsTheFourLatestAndComesLast) {
  for (int i = 1; i <= 6; ++i) {
    ICCIDCache cache("8901" + std::to_string(i), "com.x.a");
    EXPECT_FALSE(cache.isCached());
    ASSERT_TRUE(cache.add());
    EXPECT_TRUE(cache.isCached());
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"com.x.a:89012", "com.x.a:89013", "com.x.a:89014", "com.x.a:89015",
                                                 "com.x.a:89016"}));
  EXPECT_FALSE(ICCIDCache("89011", "com.x.a").isCached());
  struct stat st {};
  ASSERT_EQ(::stat(fRoot(getICCIDCacheFilePath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(fLogs.has("cb.cache.util", "The generated file has proper permissions"));
  EXPECT_FALSE(fs::exists(fRoot("/var/wireless/Library/ICCIDCache.plist")));  // the staged copy went
}

TEST_F(ICCIDCacheTest, RemovingABundleKeepsLongerIdentifiersAndOtherKeys) {
  writeCache("<dict><key>Other</key><string>kept</string><key>StoredBundleIdAndIccids</key><array>"
             "<string>com.x.a:1</string><string>com.x.ab:2</string><string>com.x.a:3</string></array></dict>");
  EXPECT_TRUE(ICCIDCache("9", "com.x.ab").hasBundle());
  EXPECT_FALSE(ICCIDCache("9", "com.x").hasBundle());
  EXPECT_FALSE(ICCIDCache("9", "com.x.abc").hasBundle());
  ASSERT_TRUE(ICCIDCache("9", "com.x.a").removeBundle());
  EXPECT_EQ(entries(), std::vector<std::string>{"com.x.ab:2"});
  EXPECT_FALSE(ICCIDCache("9", "com.x.a").hasBundle());
  EXPECT_FALSE(ICCIDCache("9", "com.x.a").removeBundle());  // nothing of it left: nothing written

  ASSERT_TRUE(ICCIDCache("2", "com.x.ab").removeBundle());
  auto cache = copyDictionaryFromFile(getICCIDCacheFilePath());
  ASSERT_TRUE(cache);  // the file stays
  EXPECT_EQ(TsDictionaryGetValueForKey(cache, kStoredBundleIdAndIccidsKey), nullptr);
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(cache, "Other")), "kept");
}

TEST_F(ICCIDCacheTest, ACacheFileThatIsNoDictionaryIsLeftAlone) {
  writeCache("<array><string>com.x.a:1</string></array>");
  const std::string before = wdtest::readFile(fRoot(getICCIDCacheFilePath()));
  ICCIDCache cache("1", "com.x.a");
  EXPECT_FALSE(cache.add());
  EXPECT_FALSE(cache.isCached());
  EXPECT_FALSE(cache.hasBundle());
  EXPECT_EQ(wdtest::readFile(fRoot(getICCIDCacheFilePath())), before);
}

TEST_F(ICCIDCacheTest, OnlyABooleanTrueAsksForTheCache) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no file
    bool expected;
  };
  const Case cases[] = {
      {"true", "<dict><key>SaveICCIDToCache</key><true/></dict>", true},
      {"false", "<dict><key>SaveICCIDToCache</key><false/></dict>", false},
      {"a string", "<dict><key>SaveICCIDToCache</key><string>true</string></dict>", false},
      {"absent", "<dict/>", false},
      {"no dictionary", "<array><true/></array>", false},
      {"no file", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/var/mobile/carrier.plist";
    fs::remove(fRoot(path));
    if (c.body) wdtest::writeFile(fRoot(path), std::string("<plist>") + c.body + "</plist>");
    EXPECT_EQ(shouldSaveICCIDToCache(path), c.expected);
  }
}

TEST(ICCIDCacheWithoutHelper, AFailedWriteIsLoggedAndLeavesTheOldFile) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  fs::create_directories(root("/var/wireless/Library"));
  fs::create_directories(root(getICCIDCacheFolderPath()));
  wdtest::writeFile(root(getICCIDCacheFilePath()), "<plist><dict/></plist>");
  EXPECT_FALSE(ICCIDCache("1", "com.x.a").add());
  EXPECT_TRUE(logs.has("cb.cache.util", "Failed to create mobile helper to move the generated overlay files"));
  EXPECT_TRUE(logs.has("cb.cache.util", "Failed to write the dictionary to cache plist "));
  EXPECT_EQ(wdtest::readFile(root(getICCIDCacheFilePath())), "<plist><dict/></plist>");
}

}  // namespace
