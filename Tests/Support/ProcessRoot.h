#pragma once
// The platform root of a test process between its tests: a folder of its own, made before the
// first test (TestMain.cpp). A fixture's temporary root gives way to it, never to "/", so work
// still running when a test's root is gone (queued blocks, timers, threads) writes there and
// never into the machine's own folders.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "Platform/Root/PlatformRoot.h"

namespace wdtest {

// Where temporary roots are made: the temporary folder, or inside the root of the test that
// started this process when there is one (a death test's child runs the test again and dies
// without removing its own roots, so it makes them where the parent's removal takes them too).
inline std::filesystem::path temporaryRootParent() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const char* inherited = std::getenv("VORLANE_ROOT");
  if (inherited && *inherited) {
    const std::filesystem::path parent(inherited);
    std::error_code ec;
    // Roots nest (a test's root lies in its process's), so any depth below the temporary folder.
    const auto [end, rest] = std::mismatch(temp.begin(), temp.end(), parent.begin(), parent.end());
    if (end == temp.end() && rest != parent.end() && parent.filename().string().rfind("wdroot-", 0) == 0 &&
        std::filesystem::is_directory(parent, ec)) {
      return parent;
    }
  }
  return temp;
}

// Made on first use; stays until the process ends.
inline const std::string& processRoot() {
  static const std::string path = [] {
    std::string tmpl = (temporaryRootParent() / "wdroot-process-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();  // without it, the tests would write into the machine's folders
    // Tests' roots lie inside it, and some tests run programs there as another user: that user
    // may pass through, not list.
    ::chmod(made, 0711);
    return std::string(made);
  }();
  return path;
}

// Makes the process root the platform root, for this process and the processes it starts.
inline void useProcessRoot() {
  plat::setRootForTesting(processRoot());
  ::setenv("VORLANE_ROOT", processRoot().c_str(), 1);
}

}  // namespace wdtest
