// Bundle links made through the real mobile helper program on a temporary platform root: they
// are relative on disk, stay inside the root and read back as device paths.

#include <gtest/gtest.h>

#include <filesystem>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// Starts the real mobile helper as a child process on a temporary root, asks it through a client
// connection to create and remove links, then checks both the raw disk and what readLink and
// realPath report. Constants and arguments are device paths, and fRoot(path) turns one into its
// place on the host disk. The helper must be ready before the client is created. One test plants
// its links directly on disk, because it needs targets outside the root.
constexpr const char* kBundle = "/System/Library/Carrier Bundles/Tablor/A.bundle";
constexpr const char* kBundleLink = "/var/mobile/Library/CarrierBundle.bundle";
constexpr const char* kPreferencesLink = "/var/mobile/Library/Preferences/com.vorlane.carrier.plist";

class BundleLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot("/var/mobile/Library/Preferences"));
    fs::create_directories(fRoot(kBundle));
    wdtest::writeFile(fRoot(std::string(kBundle) + "/carrier.plist"), "<plist><dict/></plist>");
    fHelper = std::make_unique<wdtest::HelperProcess>(
        wdtest::helperProgram(), std::vector<std::string>{"--service", "mobile", "--log-file", fRoot("/helper.log")});
    // A fatal failure here ends SetUp, and the framework then skips the test body, so no test runs
    // against a helper that did not start.
    ASSERT_TRUE(fHelper->ready());
    fClient = WdMobileHelperCreate();
    ASSERT_TRUE(WdHelperGetServerMachPort(fClient.get()));
  }
  bool link(const std::string& target, const char* at) {
    return WdHelperSucceeded(WdMobileHelperEstablishBundleLink(fClient.get(), target.c_str(), at, "com.vorlane.carrier"));
  }

  // Members are destroyed in reverse order: the client goes first, then the helper process, and
  // the root folder last, so the helper's log file and links keep their folder while it lives.
  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  WdHelperRef fClient;
};

TEST_F(BundleLinkTest, ALinkToADevicePathIsRelativeStaysInsideTheRootAndReadsBack) {
  const std::string carrierFile = std::string(kBundle) + "/carrier.plist";
  ASSERT_TRUE(link(kBundle, kBundleLink));
  ASSERT_TRUE(link(carrierFile, kPreferencesLink));
  for (const auto& [at, target] : {std::pair<std::string, std::string>{kBundleLink, kBundle},
                                   std::pair<std::string, std::string>{kPreferencesLink, carrierFile}}) {
    SCOPED_TRACE(at);
    // Reads the link text straight from disk rather than through readLink, which gives back a
    // device path and would hide whether the stored text is relative.
    const fs::path text = fs::read_symlink(fRoot(at));
    EXPECT_TRUE(text.is_relative()) << text;
    EXPECT_EQ(fs::canonical(fRoot(at)), fs::canonical(fRoot(target)));  // inside the root
    EXPECT_EQ(readLink(at), target);
    EXPECT_EQ(realPath(at), target);
  }
  EXPECT_EQ(realPath(carrierFile), carrierFile);
}

TEST_F(BundleLinkTest, ALinkLeavingTheRootHasNoRealPath) {
  // The link sits three folders below the root, so this many parent steps climb past it up to the
  // host's own top folder, where further steps have no effect.
  fs::create_symlink("../../../../../../../../../../etc", fRoot("/var/mobile/Library/Climbing"));
  fs::create_symlink("/etc", fRoot("/var/mobile/Library/Absolute"));
  for (const char* at : {"/var/mobile/Library/Climbing", "/var/mobile/Library/Absolute"}) {
    SCOPED_TRACE(at);
    // exists follows the link, so a true result rules out a dangling target as the reason for the
    // empty strings below.
    EXPECT_TRUE(fs::exists(fRoot(at)));  // it resolves, but outside the root
    EXPECT_EQ(realPath(at), "");
    EXPECT_EQ(readLink(at), "");
  }
}

TEST_F(BundleLinkTest, TheHelperRemovesLinksButNeitherSystemFilesNorRegularPreferenceFiles) {
  const std::string systemFile = std::string(kBundle) + "/carrier.plist";
  const std::string regular = "/var/mobile/Library/Preferences/com.vorlane.other.plist";
  wdtest::writeFile(fRoot(regular), "mine");
  ASSERT_TRUE(link(kBundle, kBundleLink));
  // Both refused paths name regular files, one in the system bundle and one among the preferences.
  // The file checks below show that a refusal also leaves the disk untouched.
  EXPECT_FALSE(WdHelperSucceeded(WdMobileHelperRemoveBundle(fClient.get(), systemFile.c_str(), nullptr)));
  EXPECT_FALSE(WdHelperSucceeded(WdMobileHelperRemoveBundle(fClient.get(), regular.c_str(), nullptr)));
  EXPECT_TRUE(fs::exists(fRoot(systemFile)));
  EXPECT_EQ(wdtest::readFile(fRoot(regular)), "mine");
  EXPECT_TRUE(WdHelperSucceeded(WdMobileHelperRemoveBundle(fClient.get(), kBundleLink, nullptr)));
  EXPECT_FALSE(fs::is_symlink(fRoot(kBundleLink)));
  EXPECT_TRUE(fs::exists(fRoot(kBundle)));
}

}  // namespace
