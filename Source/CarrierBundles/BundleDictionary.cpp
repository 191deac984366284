#include "Source/CarrierBundles/BundleDictionary.h"

#include "Platform/Tessaline/TsConvert.h"

namespace {

std::string text(const hvu::ts::TsStringSharedRef& s) { return s ? hvu::ts::asStdString(s) : std::string(); }

}  // namespace

vemo::dict bundleFileToDictionary(const BundleFile& file, bool linkFields) {
  vemo::dict d;
  d.set_value(kNameOfBundleKey, vemo::makeString(file.getName()));
  d.set_value(kBundleIdentifierKey, vemo::makeString(text(file.copyBundleID())));
  d.set_value(kMatchedPathKey, vemo::makeString(file.getMatchedPath()));
  d.set_value(kResolvedPathKey, vemo::makeString(file.getResolvedPath()));
  d.set_value(kBundleVersionKey, vemo::makeString(text(file.copyBundleVersion())));
  if (linkFields) {
    d.set_value(kLinkingPathKey, vemo::makeString(file.getLinkingPath()));
    d.set_value(kPrefFileKey, vemo::makeString(file.getPreferencesFile()));
    d.set_value(kCarrierFilePathNameKey, vemo::makeString(file.getCarrierFile()));
  }
  d.set_value(kBundleTechnologyTypeKey, vemo::makeInt64(static_cast<int64_t>(file.getTechnologyType())));
  return d;
}
