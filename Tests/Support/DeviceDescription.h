#pragma once
// The device facts file under a temporary platform root, holding the given plist entries:
//
//   wdtest::writeDeviceDescription(fRoot, "<key>InternalBuild</key><true/>");
//   wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);

#include <filesystem>
#include <string>

#include "Platform/Quiddle/Quiddle.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

// This build's wearable (device kind 33).
inline constexpr const char* kWearableFacts =
    "<key>ProductType</key><string>Wristlet4,2</string><key>HWModelStr</key><string>W42AP</string>";

inline void writeDeviceDescription(const TempRoot& root, const std::string& entries) {
  std::filesystem::create_directories(std::filesystem::path(root(quiddle::kDeviceDescriptionFile)).parent_path());
  writeFile(root(quiddle::kDeviceDescriptionFile),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n");
}

}  // namespace wdtest
