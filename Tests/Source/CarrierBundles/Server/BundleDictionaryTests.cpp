// Bundle records as the bundle server's reply dictionaries.

#include <gtest/gtest.h>

#include <filesystem>

#include "Source/CarrierBundles/BundleDictionary.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBundle = "/System/Library/Carrier Bundles/Tablor/310410";

TEST(BundleDictionary, KeysInOrderWithAndWithoutLinkFields) {
  wdtest::TempRoot root;
  fs::create_directories(root(kBundle));
  wdtest::writeFile(root(std::string(kBundle) + "/Info.plist"),
                    "<plist><dict><key>TsBundleIdentifier</key><string>com.example.one</string>"
                    "<key>TsBundleVersion</key><string>2.1</string></dict></plist>");
  BundleFile file;
  file.setMatchedPath(kBundle);
  file.setCarrierFile("/var/mobile/Library/Carrier Bundles/Overlay/mvno+carrier+310410+310410+2.1.plist");
  file.setTechnologyType(kBundleTechnologySimBased);

  struct Case {
    bool linkFields;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {true,
       {"kNameOfBundle", "kBundleIdentifier", "kMatchedPath", "kResolvedPath", "kBundleVersion", "kLinkingPath",
        "kPrefFile", "kCarrierFilePathName", "kBundleTechnologyType"}},
      {false,
       {"kNameOfBundle", "kBundleIdentifier", "kMatchedPath", "kResolvedPath", "kBundleVersion",
        "kBundleTechnologyType"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkFields);
    vemo::dict d = bundleFileToDictionary(file, c.linkFields);
    EXPECT_EQ(d.keys(), c.keys);
    EXPECT_EQ(d.getString(kNameOfBundleKey), "310410");
    EXPECT_EQ(d.getString(kBundleIdentifierKey), "com.example.one");
    EXPECT_EQ(d.getString(kMatchedPathKey), kBundle);
    EXPECT_EQ(d.getString(kResolvedPathKey), kBundle);
    EXPECT_EQ(d.getString(kBundleVersionKey), "2.1");
    EXPECT_EQ(d.getInt64(kBundleTechnologyTypeKey, -1), 1);
    if (c.linkFields) {
      EXPECT_EQ(d.getString(kCarrierFilePathNameKey), file.getCarrierFile());
      EXPECT_EQ(d.get_value(kLinkingPathKey).type(), vemo::Type::kString);  // empty, not absent
    }
  }
}

TEST(BundleDictionary, AnEmptyRecordGivesEmptyStringsAndTextThatIsNoUtf8IsNull) {
  wdtest::TempRoot root;
  vemo::dict empty = bundleFileToDictionary(BundleFile(), true);
  for (const char* key : {kNameOfBundleKey, kBundleIdentifierKey, kMatchedPathKey, kResolvedPathKey, kBundleVersionKey,
                          kLinkingPathKey, kPrefFileKey, kCarrierFilePathNameKey}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(empty.get_value(key).type(), vemo::Type::kString);
    EXPECT_EQ(empty.getString(key, "x"), "");
  }
  EXPECT_EQ(empty.getInt64(kBundleTechnologyTypeKey, -1), 0);

  BundleFile odd;
  odd.setCarrierFile("/var/mobile/\xff.plist");
  vemo::dict d = bundleFileToDictionary(odd, true);
  EXPECT_TRUE(d.contains(kCarrierFilePathNameKey));
  EXPECT_EQ(d.get_value(kCarrierFilePathNameKey).type(), vemo::Type::kNull);
}

}  // namespace
