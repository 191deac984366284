#pragma once
// The file helpers moved to the shared test support (Tests/Support/Files.h); these names stay
// for tests that still use them.
#include <string>

#include "Tests/Support/Files.h"

namespace wdtest {

inline std::string readWholeFile(const std::string& path) { return readFile(path); }
inline void writeWholeFile(const std::string& path, const std::string& text) { writeFile(path, text); }

}  // namespace wdtest
