#include "Platform/Root/PlatformRoot.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* root;
  const char* device;
  const char* expected;
};

TEST(PlatformRoot, MapsAbsolutePathsUnderTheRoot) {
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
