/*
 * Builds one-line texts of the bundle records by nesting: an entry's text begins with its bundle's
 * text, which begins with the look-up's, so a change to the look-up line shows in all three.
 */
#include "Source/CarrierBundles/BundleRecords.h"

namespace {
// TsDescription is reached only with a value.
std::string describe(TsTypeRef value) { return value ? TsDescription(value) : std::string("(null)"); }
}  // namespace

std::string asString(const BundleLookupResult& r) {
  return "Name: " + r.fName + ", ID: " + r.fIdentifier + ", Matched: " + r.fMatchedPath + ", Resolved: " +
         r.fResolvedPath + ", Version: " + r.fVersion;
}

std::string asString(const LinkedBundleInfo& info) {
  // Filled by position: the order must follow BundleLookupResult's members, since swapped strings
  // would still compile.
  const BundleLookupResult lookup{info.fName,         info.fIdentifier, info.fMatchedPath,
                                  info.fResolvedPath, info.fVersion,    info.fTechnologyType};
  return asString(lookup) + ", Linking: " + info.fLinkingPath + ", Preference: " + info.fPreferenceFile +
         ", Carrier File: " + info.fCarrierFile + ", Tech type: " + std::to_string(static_cast<uint32_t>(info.fTechnologyType));
}

std::string asString(const LinkedBundleEntry& entry) {
  return asString(entry.fBundle) + ", Match Info: " + describe(entry.fMatchCriteria.get()) +
         ", Tech: " + asString(entry.fTechnology);
}
