#pragma once
// A temporary platform root for one test: made fresh, handed to the platform layer, removed after.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Root/PlatformRoot.h"

namespace wdtest {

class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (parentFolder() / "wdroot-XXXXXX").string();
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
    plat::setRootForTesting("/");
    ::unsetenv("VORLANE_ROOT");
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return fPath; }

  // The temporary folder; inside the root of the test that started this process when there is
  // one (a death test's child runs the test again and dies without removing its own root, so it
  // makes it where the parent's removal takes it too).
  static std::filesystem::path parentFolder() {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    const char* inherited = std::getenv("VORLANE_ROOT");
    if (inherited && *inherited) {
      const std::filesystem::path parent(inherited);
      std::error_code ec;
      if (parent.parent_path() == temp && parent.filename().string().rfind("wdroot-", 0) == 0 &&
          std::filesystem::is_directory(parent, ec)) {
        return parent;
      }
    }
    return temp;
  }
  // The host path of a device path under this root.
  std::string operator()(const std::string& devicePath) const { return fPath + devicePath; }

 private:
  std::string fPath;
};

}  // namespace wdtest
