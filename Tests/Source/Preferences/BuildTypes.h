#pragma once
// Sets the build type of a test process through its device facts (before the first build-type
// question: the answer is kept for the process's life).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Tests/Support/TempRoot.h"

namespace wdtest {

enum class BuildKind { kCustomer, kInternal, kCarrier, kVendor, kInternalCarrier };

inline const char* buildKindName(BuildKind kind) {
  switch (kind) {
    case BuildKind::kInternal: return "internal";
    case BuildKind::kCarrier: return "carrier";
    case BuildKind::kVendor: return "vendor";
    case BuildKind::kInternalCarrier: return "internal carrier";
    case BuildKind::kCustomer: break;
  }
  return "customer";
}

// A case run in a child of its own fails with status 1 after saying why on standard error.
inline int childFailed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

inline void setBuildKind(const TempRoot& root, BuildKind kind) {
  ts::testing::resetPreferencesCache();
  quiddle::testing::reset();
  const char* facts = kind == BuildKind::kInternal  ? "<key>InternalBuild</key><true/>"
                      : kind == BuildKind::kCarrier ? "<key>CarrierInstallCapability</key><true/>"
                      : kind == BuildKind::kVendor  ? "<key>ReleaseType</key><string>Vendor</string>"
                      : kind == BuildKind::kInternalCarrier
                          ? "<key>InternalBuild</key><true/><key>CarrierInstallCapability</key><true/>"
                                                    : nullptr;
  if (!facts) return;  // no device description: a customer build
  const std::string host = root(quiddle::kDeviceDescriptionFile);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << facts
                      << "</dict></plist>\n";
}

}  // namespace wdtest
