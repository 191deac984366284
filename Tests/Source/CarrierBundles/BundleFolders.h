#pragma once
// Carrier bundle folders written under a temporary platform root for the bundle tests.

#include <filesystem>
#include <string>

#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

// "<folder>/<name>" with an information list naming `id` and `version` and, unless
// `carrierBody` is null, a carrier file holding that dictionary body. Answers the device path.
inline std::string writeBundleFolder(const TempRoot& root, const std::string& folder, const std::string& name,
                                     const std::string& id, const std::string& version, const char* carrierBody) {
  const std::string path = folder + "/" + name;
  std::filesystem::create_directories(root(path));
  writeFile(root(path + "/Info.plist"), "<plist><dict><key>TsBundleIdentifier</key><string>" + id +
                                            "</string><key>TsBundleVersion</key><string>" + version +
                                            "</string></dict></plist>");
  if (carrierBody) writeFile(root(path + "/carrier.plist"), std::string("<plist><dict>") + carrierBody + "</dict></plist>");
  return path;
}

}  // namespace wdtest
