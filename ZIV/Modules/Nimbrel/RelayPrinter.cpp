#include "ZIV/Modules/Nimbrel/RelayPrinter.h"

#include <string_view>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

namespace {

using hvu::ts::TsTypeSharedRef;

// Deeper than any relay record: what lies below is masked whole rather than printed.
constexpr int kMaxDepth = 32;

bool isText(TsTypeRef v, std::string_view text) {
  return TsGetTypeID(v) == kTsTypeIDString && TsStringGetView(static_cast<TsStringRef>(v)) == text;
}

bool isSecretKey(std::string_view key) {
  // "Password" and "Username": the IKE gateway pair inside a compiled carrier bundle.
  return key.rfind(kRelaySecretKeyPrefix, 0) == 0 || key == "masterToken" || key == "last-expired-token" ||
         key == "Password" || key == "Username";
}

TsTypeSharedRef masked() { return TsTypeSharedRef::adopt(TsStringCreateWithCString(kRelayMaskedValue)); }

TsTypeSharedRef maskedCopy(TsTypeRef value, int depth) {
  const TsTypeID type = TsGetTypeID(value);
  if (type != kTsTypeIDDictionary && type != kTsTypeIDArray) return TsTypeSharedRef(value);
  if (depth >= kMaxDepth) return masked();
  if (type == kTsTypeIDArray) {
    auto out = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayApply(static_cast<TsArrayRef>(value),
                 [&](TsTypeRef element) { TsArrayAppendValue(out.get(), maskedCopy(element, depth + 1).get()); });
    return TsTypeSharedRef(out.get());
  }
  auto dict = static_cast<TsDictionaryRef>(value);
  const bool individualSecret = isText(TsDictionaryGetValueForKey(dict, "cmd"), "individualSecret");
  auto out = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionaryApply(dict, [&](TsStringRef key, TsTypeRef entry) {
    std::string_view name = TsStringGetView(key);
    bool secret = isSecretKey(name) || (individualSecret && name == "value");
    TsDictionarySetValue(out.get(), key, secret ? masked().get() : maskedCopy(entry, depth + 1).get());
  });
  return TsTypeSharedRef(out.get());
}

}  // namespace

bool isMaskedRelayKey(std::string_view key) { return isSecretKey(key); }

std::string describeRelayValue(TsPropertyListRef value) { return TsDescription(maskedCopy(value, 0).get()); }
