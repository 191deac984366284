#include "Platform/Root/PlatformRoot.h"

#include <gtest/gtest.h>

#include "Tests/Support/ProcessRoot.h"

namespace {

// These tests try roots, "/" among them; the process's own root comes back at their end.
struct ProcessRootAfter {
  ~ProcessRootAfter() { wdtest::useProcessRoot(); }
};

struct Case {
  const char* root;
  const char* device;
  const char* expected;
};

TEST(PlatformRoot, MapsAbsolutePathsUnderTheRoot) {
  ProcessRootAfter after;
  const Case cases[] = {
      {"/srv/r", "/tmp/hv.shutdown", "/srv/r/tmp/hv.shutdown"},
      {"/srv/r/", "/var/wireless", "/srv/r/var/wireless"},
      {"/srv/r//", "/", "/srv/r/"},
      {"/srv/r", "relative/name", "relative/name"},
      {"/", "/tmp/x", "/tmp/x"},
      {"", "/tmp/x", "/tmp/x"},
  };
  for (const auto& c : cases) {
    plat::setRootForTesting(c.root);
    EXPECT_EQ(plat::path(c.device), c.expected) << c.root << " " << c.device;
  }
  plat::setRootForTesting("/");
  EXPECT_FALSE(plat::isRooted());
  plat::setRootForTesting("/a");
  EXPECT_TRUE(plat::isRooted());
}

}  // namespace

namespace {

TEST(PlatformRoot, HostPathsMapBackToDevicePathsOnlyInsideTheRoot) {
  ProcessRootAfter after;
  const Case cases[] = {
      {"/srv/r", "/srv/r/var/x", "/var/x"},
      {"/srv/r", "/srv/r", "/"},
      {"/srv/r", "/srv/rx/var", ""},
      {"/srv/r", "/etc/passwd", ""},
      {"/srv/r", "var/x", ""},
      {"/", "/var/x", "/var/x"},
  };
  for (const auto& c : cases) {
    plat::setRootForTesting(c.root);
    EXPECT_EQ(plat::devicePathOfHostPath(c.device), c.expected) << c.root << " " << c.device;
  }
  plat::setRootForTesting("/");
}

TEST(PlatformRoot, LinksHoldRelativeTargetsUnderARootAndReadBackAsDevicePaths) {
  ProcessRootAfter after;
  struct LinkCase {
    const char* root;
    const char* link;
    const char* target;
    const char* text;
  };
  const LinkCase cases[] = {
      {"/srv/r", "/var/mobile/Library/CarrierDefault.bundle", "/System/Library/Carrier Bundles/Default.bundle",
       "../../../System/Library/Carrier Bundles/Default.bundle"},
      {"/srv/r", "/var/mobile/Library/Preferences/com.vorlane.carrier.plist",
       "/var/mobile/Library/Carrier Bundles/Overlay/x.plist", "../Carrier Bundles/Overlay/x.plist"},
      {"/srv/r", "/a/b/link", "/a/b/c/./d/../e", "c/e"},
      {"/srv/r", "/link", "/x", "x"},
      {"/", "/var/mobile/Library/CarrierDefault.bundle", "/System/Library/Carrier Bundles/Default.bundle",
       "/System/Library/Carrier Bundles/Default.bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    plat::setRootForTesting(c.root);
    const std::string text = plat::linkTextFor(c.link, c.target);
    EXPECT_EQ(text, c.text);
    std::string expected = c.target;
    if (expected == "/a/b/c/./d/../e") expected = "/a/b/c/e";
    EXPECT_EQ(plat::linkTargetDevicePath(c.link, text), expected);
  }
  plat::setRootForTesting("/srv/r");
  EXPECT_EQ(plat::linkTextFor("relative", "/x"), "");
  EXPECT_EQ(plat::linkTargetDevicePath("/var/l", "../../../etc/passwd"), "");  // climbs out of the root
  EXPECT_EQ(plat::linkTargetDevicePath("/var/l", "/etc/passwd"), "");          // a host path outside it
  EXPECT_EQ(plat::linkTargetDevicePath("/var/l", "/srv/r/etc/x"), "/etc/x");
  EXPECT_EQ(plat::linkTargetDevicePath("/var/l", ""), "");
  plat::setRootForTesting("/");
  EXPECT_EQ(plat::linkTargetDevicePath("/var/l", "../x"), "/x");
  EXPECT_EQ(plat::linkTargetDevicePath("/var/l", "/a/../b"), "/b");
}

}  // namespace
