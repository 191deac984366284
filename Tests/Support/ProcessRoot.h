#pragma once
// The platform root of a test process between its tests: a folder of its own, made before the
// first test (TestMain.cpp). A fixture's temporary root gives way to it, never to "/", so work
// still running when a test's root is gone (queued blocks, timers, threads) writes there and
// never into the machine's own folders.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Root/PlatformRoot.h"

namespace wdtest {

// Made on first use; stays until the process ends.
inline const std::string& processRoot() {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wdroot-process-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();  // without it, the tests would write into the machine's folders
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
