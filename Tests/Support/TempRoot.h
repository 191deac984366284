#pragma once
// A temporary platform root for one test: made fresh, handed to the platform layer, removed after;
// the process's own root (ProcessRoot.h) takes its place again, never "/".

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Root/PlatformRoot.h"
#include "Tests/Support/ProcessRoot.h"

namespace wdtest {

class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (temporaryRootParent() / "wdroot-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    fPath = made ? made : "";
    plat::setRootForTesting(fPath);
    ::setenv("VORLANE_ROOT", fPath.c_str(), 1);  // for child processes the test starts
  }
  ~TempRoot() {
    // A thread or child the test started may still add a file while the tree goes (a late trace
    // write, a helper's reply); the removal is tried again until nothing is left.
    std::error_code ec;
    for (int attempt = 0; attempt < 50 && std::filesystem::exists(fPath, ec); ++attempt) {
      std::filesystem::remove_all(fPath, ec);
    }
    useProcessRoot();
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return fPath; }

  // The host path of a device path under this root.
  std::string operator()(const std::string& devicePath) const { return fPath + devicePath; }

 private:
  std::string fPath;
};

}  // namespace wdtest
