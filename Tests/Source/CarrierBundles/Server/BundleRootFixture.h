#pragma once
// A temporary platform root with the wearable's two carrier bundle locations, bundle folders
// written into them, the real mobile helper for the links, and a snapshot of every file and link
// so that a test can tell what a match changed on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/CarrierBundles/BundleFolders.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

namespace wdtest {

inline constexpr const char* kBundleImsi = "310410123456789";
inline constexpr const char* kBundleIccid = "8901410123456789";
inline constexpr const char* kSystemBundles = "/System/Library/Carrier Bundles/Tablor";
inline constexpr const char* kUserBundles = "/var/mobile/Library/Carrier Bundles/Tablor";
inline constexpr const char* kBundleOverlays = "/var/mobile/Library/Carrier Bundles/Overlay";

inline hvu::ts::TsSharedRef<TsDictionaryRef> bundleCriteria(
    std::initializer_list<std::pair<const char*, const char*>> fields) {
  auto d = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : fields) TsDictionarySetValueForKey(d, k, hvu::ts::makeTsStringFromStdString(v));
  return hvu::ts::TsSharedRef<TsDictionaryRef>(d.get());
}

inline hvu::ts::TsSharedRef<TsDictionaryRef> simCriteria() {
  return bundleCriteria({{"InternationalMobileSubscriberIdentity", kBundleImsi},
                         {"IntegratedCircuitCardIdentity", kBundleIccid}});
}

class BundleRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    std::filesystem::create_directories(fRoot(kSystemBundles));
    std::filesystem::create_directories(fRoot(kUserBundles));
    std::filesystem::create_directories(fRoot("/var/mobile/Library/Preferences"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library"));  // where cache files are staged
    fSavedProduct = getProductConfiguration().fHardwareModel;
    fSavedPhoneFolder = getProductConfiguration().fUsesPhoneBundleFolder;
    getProductConfiguration().fHardwareModel = "Watch7,3";
    getProductConfiguration().fUsesPhoneBundleFolder = false;  // the wearable's bundle folder
  }
  void TearDown() override {
    getProductConfiguration().fHardwareModel = fSavedProduct;
    getProductConfiguration().fUsesPhoneBundleFolder = fSavedPhoneFolder;
    setBundleValidationVerdictForTesting(std::nullopt);
  }
  void startHelper() {
    fHelper = std::make_unique<HelperProcess>(
        helperProgram(), std::vector<std::string>{"--service", "mobile", "--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  std::string bundle(const std::string& folder, const std::string& name, const std::string& version = "1.0",
                     const std::string& id = "com.example.one", const std::string& carrier = "") {
    return writeBundleFolder(fRoot, folder, name, id, version, carrier.c_str());
  }
  // Every file, folder and link of the bundle locations and the link places, with link targets.
  std::map<std::string, std::string> snapshot() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const char* top : {"/System", "/var/mobile/Library"}) {
      for (const auto& e : fs::recursive_directory_iterator(fRoot(top))) {
        const std::string device = e.path().string().substr(fRoot("").size());
        if (device.find("/Overlay") != std::string::npos ||
            device.find("/Preferences/com.vorlane.wendmire") != std::string::npos)
          continue;  // generated overlay files and the daemon's own preferences may be written
        out[device] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : "";
      }
    }
    return out;
  }
  std::string linkOf(BundleType type) const { return readLink(getBundleLinkPath(type)); }
  std::string prefLinkOf(BundleType type) const { return readLink(getBundlePreferencesPath(type)); }

  TempRoot fRoot;
  ScopedDefaultLogServer fLogs;
  std::unique_ptr<HelperProcess> fHelper;
  std::string fSavedProduct;
  bool fSavedPhoneFolder = true;
};

}  // namespace wdtest
