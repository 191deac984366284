#pragma once
// For tests that run a peer service as another user: the root's service-socket folders opened to
// every user, so that the other user can make the socket and any refusal is the client's own; and
// the command prefix that runs a program as that user and group.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Tests/Support/TempRoot.h"

namespace wdtest {

inline ::testing::AssertionResult openServiceFoldersToOtherUsers(const TempRoot& root) {
  if (::chmod(root.path().c_str(), 0755) != 0) return ::testing::AssertionFailure() << "chmod of the root";
  for (const char* d : {"/var", "/var/run", "/var/run/vemo"}) {
    ::mkdir(root(d).c_str(), 0755);
    if (::chmod(root(d).c_str(), 0777) != 0) return ::testing::AssertionFailure() << "chmod of " << d;
  }
  return ::testing::AssertionSuccess();
}

// `setpriv` as `uid` (its group the same number), without supplementary groups.
inline std::vector<std::string> asOtherUser(const std::string& uid) {
  return {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
}

// Empty when this test can run `peer` as another user (it is root and has `setpriv`); else why not,
// for the test's skip.
inline std::string whyNoOtherUser(const std::string& peer) {
  if (::getuid() != 0) return "needs root to run " + peer + " as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv";
  return {};
}

// The peer's user and whether a client hears it: nobody is refused, root is heard.
struct OtherUserCase {
  const char* user;
  bool heard;
};
inline constexpr OtherUserCase kOtherUserCases[] = {{"65534", false}, {"0", true}};

}  // namespace wdtest
