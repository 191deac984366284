#include "Platform/Tessaline/TsKeyedArchive.h"

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace {

using hvu::ts::TsTypeSharedRef;

class Decoder {
 public:
  explicit Decoder(TsArrayRef objects)
      : fObjects(objects), fState(static_cast<size_t>(TsArrayGetCount(objects)), kUnseen) {}

  // The UID's number when `value` is a UID reference.
  static bool uidOf(TsTypeRef value, uint64_t& index) {
    if (TsGetTypeID(value) != kTsTypeIDDictionary) return false;
    auto d = static_cast<TsDictionaryRef>(value);
    TsTypeRef n = TsDictionaryGetValueForKey(d, ts::kKeyedArchiveUidKey);
    return TsDictionaryGetCount(d) == 1 && TsGetTypeID(n) == kTsTypeIDNumber &&
           TsNumberGetUInt64(static_cast<TsNumberRef>(n), &index);
  }

  // The object a reference names, decoded; `ok` false on any fault. A null result with `ok`
  // is "$null".
  TsTypeSharedRef decode(TsTypeRef reference, bool& ok) {
    uint64_t index = 0;
    if (!uidOf(reference, index) || index >= fState.size()) return fail(ok);
    if (fState[index] == kInProgress) return fail(ok);  // a cycle
    if (fDepth >= kMaxDepth) return fail(ok);
    TsTypeRef object = TsArrayGetValueAtIndex(fObjects, static_cast<TsIndex>(index));
    switch (TsGetTypeID(object)) {
      case kTsTypeIDString:
        if (TsStringGetView(static_cast<TsStringRef>(object)) == "$null") return TsTypeSharedRef();
        [[fallthrough]];
      case kTsTypeIDNumber:
      case kTsTypeIDBoolean:
      case kTsTypeIDData:
      case kTsTypeIDDate:
        return TsTypeSharedRef(object);
      case kTsTypeIDDictionary:
        break;
      default:
        return fail(ok);
    }
    fState[index] = kInProgress;
    ++fDepth;
    TsTypeSharedRef out = decodeObject(static_cast<TsDictionaryRef>(object), ok);
    --fDepth;
    fState[index] = kUnseen;
    return ok ? out : TsTypeSharedRef();
  }

 private:
  enum : uint8_t { kUnseen, kInProgress };
  // As deep as a property list may nest.
  static constexpr size_t kMaxDepth = 512;

  static TsTypeSharedRef fail(bool& ok) {
    ok = false;
    return TsTypeSharedRef();
  }

  std::string classOf(TsDictionaryRef object, bool& ok) {
    TsTypeSharedRef cls = decodeClass(TsDictionaryGetValueForKey(object, "$class"), ok);
    TsTypeRef name = TsGetTypeID(cls.get()) == kTsTypeIDDictionary
                         ? TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(cls.get()), "$classname")
                         : nullptr;
    if (TsGetTypeID(name) != kTsTypeIDString) {
      ok = false;
      return {};
    }
    return std::string(TsStringGetView(static_cast<TsStringRef>(name)));
  }

  // A class description is a plain dictionary: taken as it is.
  TsTypeSharedRef decodeClass(TsTypeRef reference, bool& ok) {
    uint64_t index = 0;
    if (!uidOf(reference, index) || index >= fState.size()) return fail(ok);
    return TsTypeSharedRef(TsArrayGetValueAtIndex(fObjects, static_cast<TsIndex>(index)));
  }

  // The references in `key`, decoded (null for "$null").
  bool decodeList(TsDictionaryRef object, const char* key, std::vector<TsTypeSharedRef>& out, bool& ok) {
    TsTypeRef refs = TsDictionaryGetValueForKey(object, key);
    if (TsGetTypeID(refs) != kTsTypeIDArray) {
      ok = false;
      return false;
    }
    for (TsIndex i = 0, n = TsArrayGetCount(static_cast<TsArrayRef>(refs)); i < n && ok; ++i) {
      out.push_back(decode(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(refs), i), ok));
    }
    return ok;
  }

  TsTypeSharedRef decodeObject(TsDictionaryRef object, bool& ok) {
    const std::string cls = classOf(object, ok);
    if (!ok) return TsTypeSharedRef();
    if (cls == "NSDictionary" || cls == "NSMutableDictionary") {
      std::vector<TsTypeSharedRef> keys, values;
      if (!decodeList(object, "NS.keys", keys, ok) || !decodeList(object, "NS.objects", values, ok) ||
          keys.size() != values.size()) {
        return fail(ok);
      }
      auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      for (size_t i = 0; i < keys.size(); ++i) {
        if (TsGetTypeID(keys[i].get()) != kTsTypeIDString) return fail(ok);
        if (values[i]) TsDictionarySetValue(d.get(), static_cast<TsStringRef>(keys[i].get()), values[i].get());
      }
      return TsTypeSharedRef::adopt(TsDictionaryCreateCopy(d.get()));
    }
    if (cls == "NSArray" || cls == "NSMutableArray") {
      std::vector<TsTypeSharedRef> values;
      if (!decodeList(object, "NS.objects", values, ok)) return TsTypeSharedRef();
      auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
      for (const auto& v : values) {
        if (v) TsArrayAppendValue(a.get(), v.get());
      }
      return TsTypeSharedRef::adopt(TsArrayCreateCopy(a.get()));
    }
    const bool isString = cls == "NSString" || cls == "NSMutableString";
    const bool isData = cls == "NSData" || cls == "NSMutableData";
    if (!isString && !isData) return fail(ok);
    TsTypeRef value = TsDictionaryGetValueForKey(object, isString ? "NS.string" : "NS.data");
    if (TsGetTypeID(value) != (isString ? kTsTypeIDString : kTsTypeIDData)) return fail(ok);
    return TsTypeSharedRef(value);
  }

  TsArrayRef fObjects;
  std::vector<uint8_t> fState;
  size_t fDepth = 0;
};

}  // namespace

TsPropertyListRef TsKeyedArchiveCopyRootObject(const void* bytes, size_t length) {
  auto archive = TsTypeSharedRef::adopt(ts::readBinaryKeepingUids(bytes, length, nullptr));
  if (TsGetTypeID(archive.get()) != kTsTypeIDDictionary) return nullptr;
  auto root = static_cast<TsDictionaryRef>(archive.get());
  TsTypeRef objects = TsDictionaryGetValueForKey(root, "$objects");
  TsTypeRef top = TsDictionaryGetValueForKey(root, "$top");
  if (TsGetTypeID(objects) != kTsTypeIDArray || TsGetTypeID(top) != kTsTypeIDDictionary) return nullptr;
  TsTypeRef rootRef = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(top), "root");
  Decoder decoder(static_cast<TsArrayRef>(objects));
  bool ok = true;
  TsTypeSharedRef out = decoder.decode(rootRef, ok);
  return ok ? out.release() : nullptr;
}
