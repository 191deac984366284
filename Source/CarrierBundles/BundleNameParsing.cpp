#include "Source/CarrierBundles/BundleNameParsing.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"

namespace {

struct Tag {
  TsStringRef text;
  const char* key;
  TsIndex length;
};

// The tags in the order they are tried; their lengths computed once.
const Tag* tags() {
  static const Tag* all = [] {
    static Tag t[3] = {{TsStringGetConstant("GID1-"), kBundleNameGid1Key, 0},
                       {TsStringGetConstant("GID2-"), kBundleNameGid2Key, 0},
                       {TsStringGetConstant("ID-"), kBundleNameIccidKey, 0}};
    for (Tag& tag : t) tag.length = TsStringGetLength(tag.text);
    return t;
  }();
  return all;
}

void addOnce(TsMutableDictionaryRef dict, const char* key, TsTypeRef value) {
  if (!TsDictionaryGetValueForKey(dict, key)) TsDictionarySetValueForKey(dict, key, value);
}

}  // namespace

TsMutableDictionaryRef parseCarrierBundleName(TsStringRef name) {
  if (TsGetTypeID(name) != kTsTypeIDString) return nullptr;
  auto fields = hvu::ts::TsSharedRef<TsArrayRef>::adopt(TsStringCreateArrayBySeparatingStrings(name, TSSTR("_")));
  if (!fields || TsArrayGetCount(fields) == 0) return nullptr;
  TsMutableDictionaryRef dict = TsDictionaryCreateMutable();
  addOnce(dict, kBundleNameImsiKey, TsArrayGetValueAtIndex(fields, 0));
  for (TsIndex i = 1; i < TsArrayGetCount(fields); ++i) {
    TsTypeRef value = TsArrayGetValueAtIndex(fields, i);
    if (TsGetTypeID(value) != kTsTypeIDString) continue;
    auto field = static_cast<TsStringRef>(value);
    const Tag* found = nullptr;
    for (int t = 0; t < 3 && !found; ++t) {
      if (_TsStringHasPrefixCaseInsensitive(field, tags()[t].text)) found = &tags()[t];
    }
    if (!found) {
      makeNamedLogger("cb.match").log(40, "Unable to parse carrier bundle name");
      continue;
    }
    auto rest = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithSubstring(
        field, TsRange{found->length, TsStringGetLength(field) - found->length}));
    if (rest) addOnce(dict, found->key, rest);
  }
  return dict;
}

TsDictionaryRef copyParsedCarrierBundleName(TsStringRef name) {
  auto parsed = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(parseCarrierBundleName(name));
  return parsed ? TsDictionaryCreateCopy(parsed) : nullptr;
}
