#pragma once
// The over-the-air bundle update check, as the bundle server runs it on its update queue: the
// versions file is fetched from the update server (the "VersionsURL" override, else the built-in
// address), its signed bundle table verified, and for each bundle of the criteria the version
// that fits this device (product type, then "Handrel"/"Tablor", then product version) is compared
// with the bundle on the device; a newer one is downloaded, its digest checked, unpacked into a
// fresh private folder and its message shown to the user. Nothing installs it: an accepted (or
// mandatory) update ends as kNewUpdateFailed, a declined one as kNewUpdateRefused. The archive
// and the unpacked folder are removed when the bundle's check ends. Logs on "cb.update".
//
//   auto handler = CarrierBundleUpdateHandler::create(criteria, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
//   BundleUpdateResults results = handler->checkForUpdate();   // {identification, result} pairs
//
// Criteria: "DeviceName" (string), "SupportsVoiceCall" (boolean), "kBundleUpdateCheckCriteria"
// (array of entries: "kBundleNameToCheckForUpdate", "kUpdateBundleType", "BundleIDOnTheDevice",
// "BundleVersionOnTheDevice" and the matching keys). An identification is the entry's bundle
// name, or the entry itself when it named none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "Source/CarrierBundles/BundleTypes.h"

// Each pair: the bundle's identification (a string or a dictionary) and what the check found.
using BundleUpdateResults = std::vector<std::pair<hvu::ts::TsTypeSharedRef, BundleUpdateResult>>;

class CarrierBundleUpdateHandler : public std::enable_shared_from_this<CarrierBundleUpdateHandler>,
                                   public hvu::Loggable<CarrierBundleUpdateHandler> {
 public:
  static std::shared_ptr<CarrierBundleUpdateHandler> create(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger);

  // Blocks the calling thread for the whole check, network transfers and the user's answer
  // included.
  BundleUpdateResults checkForUpdate();

  TsDictionaryRef criteria() const { return fCriteria; }
  BundleUpdateCheckTrigger trigger() const { return fTrigger; }

 private:
  // What the check of one bundle found.
  struct BundleCheck {
    BundleUpdateResult result = BundleUpdateResult::kUnknown;
    std::string archivePath;       // set once the archive was written
    std::string availableVersion;  // "BuildVersion" of a newer bundle
    std::vector<uint8_t> digest;   // the published "Digest" the archive matched
  };
  // What showing the update to the user ended in; `installed` is never set.
  struct InstallOutcome {
    bool installed = false;
    bool noticeShown = false;
    bool declined = false;
  };

  CarrierBundleUpdateHandler(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger);

  BundleUpdateResults processVersions(TsDictionaryRef versions);
  hvu::ts::TsDictionarySharedRef buildBundleCollection(TsDictionaryRef versions);
  hvu::ts::TsDictionarySharedRef copyVerifiedBundleTable(TsDictionaryRef versions);
  bool isBundleTableVerified(TsDictionaryRef table);
  std::optional<std::string> copyBestMatchName(TsDictionaryRef collection, TsDictionaryRef entry);
  BundleCheck checkBundle(TsDictionaryRef table, const std::string& name, TsDictionaryRef entry);
  BundleCheck checkVersions(TsDictionaryRef versions, const std::string& name, TsDictionaryRef entry);
  bool isNewBundle(TsDictionaryRef entry, const std::string& name, TsStringRef available);
  bool download(const std::string& url, const std::string& path, TsDataRef expectedDigest);
  InstallOutcome install(const std::string& name, const std::string& archivePath, const std::vector<uint8_t>& digest);
  void showUpdate(const std::string& bundlePath, const std::string& archivePath, InstallOutcome* outcome);

  hvu::ts::TsSharedRef<TsDictionaryRef> fCriteria;
  BundleUpdateCheckTrigger fTrigger;
  bool fSupportsVoiceCall = false;
  std::string fDeviceName;
  std::shared_ptr<hvu::VemoPruvelAssertion::Activity> fActivity;
};

// The device path of a bundle's downloaded archive: "<wireless home>/Library/<name>.kzbl".
std::string bundleArchivePath(const std::string& name);

// Test hook: the check every handler runs instead of its own (on the checking thread); an empty
// function restores the real check. The daemon never calls it.
using BundleUpdateCheckForTesting =
    std::function<BundleUpdateResults(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger)>;
void setBundleUpdateCheckForTesting(BundleUpdateCheckForTesting check);

namespace bundleupdate::testing {
// Runs between a verified download and its unpacking, with the archive's device path (to swap
// the file, as another local process could). Empty: nothing runs.
void setAfterDownloadForTesting(std::function<void(const std::string& archivePath)> hook);
}  // namespace bundleupdate::testing
