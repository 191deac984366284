#include "Platform/Tessaline/TsConvert.h"

#include "Platform/Tessaline/TsObjectInternal.h"

namespace hvu::ts {

bool isMutableObject(TsTypeRef object) {
  switch (TsGetTypeID(object)) {
    case kTsTypeIDData: return static_cast<TsDataRef>(object)->fMutable;
    case kTsTypeIDArray: return static_cast<TsArrayRef>(object)->fMutable;
    case kTsTypeIDDictionary: return static_cast<TsDictionaryRef>(object)->fMutable;
    default: return false;
  }
}

TsStringSharedRef makeTsStringFromStdString(std::string_view utf8) {
  return TsStringSharedRef::adopt(TsStringCreateWithStdString(utf8));
}

TsDataSharedRef makeTsDataFromBytes(const void* bytes, size_t length) {
  return TsDataSharedRef::adopt(TsDataCreate(bytes, length));
}

TsDataSharedRef makeTsDataFromBytes(const std::vector<uint8_t>& bytes) {
  return makeTsDataFromBytes(bytes.data(), bytes.size());
}

TsNumberSharedRef makeTsNumber(int32_t value) { return TsNumberSharedRef::adopt(TsNumberCreateInt32(value)); }
TsNumberSharedRef makeTsNumber(int64_t value) { return TsNumberSharedRef::adopt(TsNumberCreateInt64(value)); }
TsNumberSharedRef makeTsNumber(double value) { return TsNumberSharedRef::adopt(TsNumberCreateDouble(value)); }

std::string asStdString(TsTypeRef object) {
  TsStringRef s = as<TsStringRef>(object);
  return s ? s->fText : std::string();
}

std::string show(TsTypeRef object) { return TsDescription(object); }

namespace {
template <typename H, typename R>
bool store(H& holder, TsSharedRef<R>&& made) {
  if (!made) return false;
  holder = std::move(made);
  return true;
}
}  // namespace

bool assign(TsStringSharedRef& holder, std::string_view utf8) { return store(holder, makeTsStringFromStdString(utf8)); }
bool assign(TsStringSharedRef& holder, const char* utf8) { return utf8 && assign(holder, std::string_view(utf8)); }
bool assign(TsStringSharedRef& holder, const std::string& utf8) { return assign(holder, std::string_view(utf8)); }
bool assign(TsNumberSharedRef& holder, int32_t value) { return store(holder, makeTsNumber(value)); }
bool assign(TsNumberSharedRef& holder, int64_t value) { return store(holder, makeTsNumber(value)); }
bool assign(TsNumberSharedRef& holder, uint32_t value) { return store(holder, makeTsNumber(static_cast<int64_t>(value))); }
bool assign(TsNumberSharedRef& holder, double value) { return store(holder, makeTsNumber(value)); }
bool assign(TsBooleanSharedRef& holder, bool value) {
  holder.reset(TsBooleanGet(value));
  return true;
}
bool assign(TsDataSharedRef& holder, const std::vector<uint8_t>& bytes) { return store(holder, makeTsDataFromBytes(bytes)); }

bool assign(TsArraySharedRef& holder, const std::vector<std::string>& strings) {
  auto a = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const auto& s : strings) {
    auto str = makeTsStringFromStdString(s);
    if (!str) return false;
    TsArrayAppendValue(a, str);
  }
  return store(holder, TsArraySharedRef::adopt(TsArrayCreateCopy(a)));
}

bool assign(TsDateSharedRef& holder, std::chrono::system_clock::time_point at) {
  double unix = std::chrono::duration<double>(at.time_since_epoch()).count();
  return store(holder, TsDateSharedRef::adopt(TsDateCreate(unix - kTsAbsoluteTimeIntervalSince1970)));
}

bool assign(TsTypeSharedRef& holder, std::string_view utf8) { return store(holder, makeTsStringFromStdString(utf8)); }
bool assign(TsTypeSharedRef& holder, int32_t value) { return store(holder, makeTsNumber(value)); }
bool assign(TsTypeSharedRef& holder, int64_t value) { return store(holder, makeTsNumber(value)); }
bool assign(TsTypeSharedRef& holder, double value) { return store(holder, makeTsNumber(value)); }
bool assign(TsTypeSharedRef& holder, bool value) {
  holder.reset(TsBooleanGet(value));
  return true;
}

bool convert_copy(TsTypeRef object, std::string& out) {
  TsStringRef s = as<TsStringRef>(object);
  if (!s) return false;
  out = s->fText;
  return true;
}

bool convert_copy(TsTypeRef object, bool& out) {
  if (TsBooleanRef b = as<TsBooleanRef>(object)) {
    out = b->fValue;
    return true;
  }
  if (TsNumberRef n = as<TsNumberRef>(object)) {
    double d = 0;
    TsNumberGetDouble(n, &d);
    out = d != 0;
    return true;
  }
  return false;
}

namespace {
template <typename V, typename F>
bool number(TsTypeRef object, V& out, F getter) {
  TsNumberRef n = as<TsNumberRef>(object);
  if (!n) return false;
  V v{};
  if (!getter(n, &v)) return false;
  out = v;
  return true;
}
}  // namespace

bool convert_copy(TsTypeRef object, int32_t& out) { return number(object, out, TsNumberGetInt32); }
bool convert_copy(TsTypeRef object, int64_t& out) { return number(object, out, TsNumberGetInt64); }
bool convert_copy(TsTypeRef object, uint64_t& out) { return number(object, out, TsNumberGetUInt64); }

bool convert_copy(TsTypeRef object, uint32_t& out) {
  uint64_t v = 0;
  if (!convert_copy(object, v) || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool convert_copy(TsTypeRef object, double& out) {
  TsNumberRef n = as<TsNumberRef>(object);
  if (!n) return false;
  TsNumberGetDouble(n, &out);  // a large integer rounds; that is what a double can hold
  return true;
}

bool convert_copy(TsTypeRef object, std::vector<uint8_t>& out) {
  TsDataRef d = as<TsDataRef>(object);
  if (!d) return false;
  out = d->fBytes;
  return true;
}

bool convert_copy(TsTypeRef object, std::vector<std::string>& out) {
  TsArrayRef a = as<TsArrayRef>(object);
  if (!a) return false;
  std::vector<std::string> v;
  v.reserve(a->fValues.size());
  for (TsTypeRef e : a->fValues) {
    TsStringRef s = as<TsStringRef>(e);
    if (!s) return false;
    v.push_back(s->fText);
  }
  out = std::move(v);
  return true;
}

bool convert_copy(TsTypeRef object, std::chrono::system_clock::time_point& out) {
  TsDateRef d = as<TsDateRef>(object);
  if (!d) return false;
  auto since = std::chrono::duration<double>(d->fAt + kTsAbsoluteTimeIntervalSince1970);
  out = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  return true;
}

}  // namespace hvu::ts
