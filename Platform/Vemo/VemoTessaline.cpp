/*
 * Two recursive walks convert whole trees, one for each direction, and the public functions at the
 * end start them at depth 0. Containers are rebuilt element by element, with depth + 1 passed
 * down. A null result means "no counterpart" or "too deep" alike, and the container above skips
 * it, so a bad element shortens the result but doesn't fail it. A UUID changes kind on a round
 * trip: it becomes 16 bytes of data, which come back as data.
 */
#include "Platform/Vemo/VemoTessaline.h"

#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoWire.h"

namespace {

using namespace vemo;

// Nesting is bounded like a message's, so a cyclic or absurdly deep structure cannot exhaust the
// stack.
constexpr int kMaxDepth = wire::kMaxDepth;

object toVemo(TsTypeRef o, int depth) {
  // A container at depth kMaxDepth is still made, but its elements arrive here with kMaxDepth + 1
  // and are dropped, so it comes out empty.
  if (!o || depth > kMaxDepth) return object();
  switch (TsGetTypeID(o)) {
    case kTsTypeIDString: return makeString(TsStringGetView(static_cast<TsStringRef>(o)));
    case kTsTypeIDBoolean: return makeBool(TsBooleanGetValue(static_cast<TsBooleanRef>(o)));
    case kTsTypeIDNumber: {
      auto n = static_cast<TsNumberRef>(o);
      if (TsNumberIsFloatType(n)) {
        double d = 0;
        TsNumberGetDouble(n, &d);
        return makeDouble(d);
      }
      // Only a number stored as unsigned 64-bit takes this way; every other integer type is read
      // as int64 below.
      if (TsNumberGetType(n) == kTsNumberUInt64Type) {
        uint64_t u = 0;
        TsNumberGetUInt64(n, &u);
        return makeUInt64(u);
      }
      int64_t i = 0;
      TsNumberGetInt64(n, &i);
      return makeInt64(i);
    }
    case kTsTypeIDData: {
      auto d = static_cast<TsDataRef>(o);
      return makeData(TsDataGetBytePtr(d), TsDataGetLength(d));
    }
    case kTsTypeIDDate:
      // The two epochs differ by a constant: absolute time 0, the start of 2001, becomes 978307200
      // seconds since 1970.
      return makeDate(TsDateGetAbsoluteTime(static_cast<TsDateRef>(o)) + kTsAbsoluteTimeIntervalSince1970);
    case kTsTypeIDUUID: {
      TsUUIDBytes b = TsUUIDGetUUIDBytes(static_cast<TsUUIDRef>(o));
      Uuid u;
      for (size_t i = 0; i < u.size(); ++i) u[i] = b.byte[i];
      return makeUuid(u);
    }
    case kTsTypeIDArray: {
      auto a = static_cast<TsArrayRef>(o);
      array out;
      TsIndex n = TsArrayGetCount(a);
      for (TsIndex i = 0; i < n; ++i) {
        object v = toVemo(TsArrayGetValueAtIndex(a, i), depth + 1);
        // A skipped element moves the later ones down: a URL followed by "a" gives an array of
        // size 1 with "a" at index 0.
        if (v) out.append(v);
      }
      return out;
    }
    case kTsTypeIDDictionary: {
      dict out;
      TsDictionaryApply(static_cast<TsDictionaryRef>(o), [&](TsStringRef key, TsTypeRef value) {
        object v = toVemo(value, depth + 1);
        if (v && key) out.set_value(TsStringGetView(key), v);
      });
      return out;
    }
    default: return object();
  }
}

// Each non-null result carries one retain that the caller must release.
TsTypeRef toTs(const object& v, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (v.type()) {
    // The explicit retain gives the boolean the same ownership as the results of the create calls,
    // so callers can release any result alike.
    case Type::kBool: return TsRetain(TsBooleanGet(v.boolValue()));
    case Type::kInt64: return TsNumberCreateInt64(v.int64Value());
    case Type::kUInt64: return TsNumberCreateUInt64(v.uint64Value());
    case Type::kDouble: return TsNumberCreateDouble(v.doubleValue());
    case Type::kDate: return TsDateCreate(v.dateValue() - kTsAbsoluteTimeIntervalSince1970);
    case Type::kString: return TsStringCreateWithStdString(v.stringValue());
    case Type::kData: {
      std::vector<uint8_t> b = v.dataValue();
      // For empty data the pointer may be null, with length 0.
      return TsDataCreate(b.data(), b.size());
    }
    case Type::kUuid: {
      Uuid u = v.uuidValue();
      return TsDataCreate(u.data(), u.size());
    }
    case Type::kArray: {
      array a(v);
      TsMutableArrayRef out = TsArrayCreateMutable();
      for (size_t i = 0; i < a.size(); ++i) {
        TsTypeRef e = toTs(a.at(i), depth + 1);
        if (!e) continue;
        TsArrayAppendValue(out, e);
        // Gives back the retain from toTs; without this each element would leak.
        TsRelease(e);
      }
      return out;
    }
    case Type::kDictionary: {
      TsMutableDictionaryRef out = TsDictionaryCreateMutable();
      dict(v).forEach([&](const std::string& k, const object& item) {
        TsTypeRef e = toTs(item, depth + 1);
        if (e) {
          TsDictionarySetValueForKey(out, k, e);
          TsRelease(e);
        }
        // Returning true even for a skipped value keeps forEach going; false would lose the
        // remaining keys.
        return true;
      });
      return out;
    }
    default: return nullptr;  // null, descriptors, endpoints, connections, errors
  }
}

}  // namespace

namespace hvu {
vemo::object ts_to_vemo(TsPropertyListRef plist) { return toVemo(plist, 0); }
}  // namespace hvu

namespace vemo {
TsPropertyListRef bridge(const object& value) { return toTs(value, 0); }
}  // namespace vemo
