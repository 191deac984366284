#include "Orbisk/AkxOrbiskGlue.h"

#include <dlfcn.h>

#include <mutex>

#include "Platform/Assistrel/Assistrel.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsStringsFile.h"

namespace orbisk {

void AkxOrbiskGlue::accessibilityInitializeBundle() {
  static std::once_flag once;
  std::call_once(once, [] { performBundleValidations(); });
}

void AkxOrbiskGlue::performBundleValidations() {
  registerCalendarBulletinClientViewAccessibility();
  akx::ValidationManager::shared().performValidations(
      [] { return true; },
      [](akx::ValidationManager& manager) {
        manager.validationTargetName = kValidationName;
        manager.overrideProcessName = kValidationName;
        manager.debugBuild = false;
        return akx::performValidationChecks();
      },
      nullptr, [](akx::Installer& installer) { installer.installSafeCategory(kCategoryName, true); });
}

}  // namespace orbisk

void AkxOrbiskGlue_accessibilityInitializeBundle() { orbisk::AkxOrbiskGlue::accessibilityInitializeBundle(); }
const void* AkxOrbiskGlue_accessibilityBundles() { return orbisk::AkxOrbiskGlue::accessibilityBundles(); }

std::optional<std::string> accessibilityLocalizedString(const std::string& key) {
  // The bundle is the folder holding this code, when that folder is one.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&AkxOrbiskGlue_accessibilityInitializeBundle), &info) == 0 ||
      !info.dli_fname) {
    return std::nullopt;
  }
  std::string folder = info.dli_fname;
  folder = folder.substr(0, folder.rfind('/'));
  const std::string device = plat::devicePathOfHostPath(folder);
  const std::string suffix = ".axbundle";
  if (device.empty() || device.size() < suffix.size() ||
      device.compare(device.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  auto bundle = hvu::ts::TsSharedRef<TsBundleRef>::adopt(TsBundleCreateWithPath(device));
  if (!bundle) return std::nullopt;
  auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsBundleCopyResourceURLForLocalization(
      bundle.get(), TSSTR("Accessibility"), TSSTR("strings"), nullptr, TSSTR("en")));
  if (!url) return std::string();
  auto path = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(url.get()));
  if (!path) return std::string();
  std::string error;
  auto table = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(
      TsStringsTableCopyDictionaryFromFile(std::string(TsStringGetView(path.get())), &error));
  if (!table) return std::string();
  auto value = hvu::ts::cast<TsStringRef>(TsDictionaryGetValueForKey(table.get(), key));
  return value ? std::string(TsStringGetView(value.get())) : std::string();
}
