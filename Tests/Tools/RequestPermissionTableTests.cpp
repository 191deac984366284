// The tools' table of the permission each request needs against the handlers the daemon's
// libraries register: every request that answers and needs a permission has its row, with that
// permission, and no row names a request the daemon does not have or one that is public.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "Tests/Support/FakeSeams.h"
#include "Tools/Common/RequestPermissions.h"

namespace {

TEST(RequestPermissionTable, NamesThePermissionOfEveryRequestTheDaemonAnswers) {
  wdtest::FakeRequestHandlerRegistry registry;
  registry.installAll();
  std::map<std::string, std::string> expected;
  for (const auto& e : registry.entries()) {
    if (!e.withReply || e.permission == kPermissionPublic) continue;
    const char* name = permissionName(e.permission);
    expected[e.name] = name ? name : "(none)";
  }
  ASSERT_FALSE(expected.empty());
  std::map<std::string, std::string> listed;
  for (const auto& r : tooloptions::kRequestPermissions) {
    EXPECT_TRUE(listed.emplace(r.request, r.permission).second) << "listed twice: " << r.request;
  }
  std::string rows;
  for (const auto& [request, permission] : expected) rows += "    {\"" + request + "\", \"" + permission + "\"},\n";
  EXPECT_EQ(listed, expected) << "Tools/Common/RequestPermissions.h should list:\n" << rows;
}

}  // namespace
