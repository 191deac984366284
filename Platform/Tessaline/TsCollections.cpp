#include "Platform/Tessaline/TsObjectInternal.h"

using ts::detail::broken;
using ts::detail::require;

namespace {

void pad(std::string& out, int indent) { out.append(static_cast<size_t>(indent) * 4, ' '); }

TsArray* mutableArray(TsArrayRef a, const char* f) {
  require(a, kTsTypeIDArray, f);
  if (!a->fMutable) broken(std::string(f) + ": array is immutable");
  return const_cast<TsArray*>(a);
}

TsDictionary* mutableDict(TsDictionaryRef d, const char* f) {
  require(d, kTsTypeIDDictionary, f);
  if (!d->fMutable) broken(std::string(f) + ": dictionary is immutable");
  return const_cast<TsDictionary*>(d);
}

void requireValue(TsTypeRef v, const char* f) {
  if (!v) broken(std::string(f) + ": null value");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Arrays

TsArray::~TsArray() {
  for (TsTypeRef v : fValues) TsRelease(v);
}

bool TsArray::equals(const Object& other) const {
  const auto& o = static_cast<const TsArray&>(other);
  if (fValues.size() != o.fValues.size()) return false;
  for (size_t i = 0; i < fValues.size(); ++i) {
    if (!TsEqual(fValues[i], o.fValues[i])) return false;
  }
  return true;
}

size_t TsArray::hash() const { return fValues.size(); }

void TsArray::describe(std::string& out, int indent) const {
  if (fValues.empty()) {
    out += "()";
    return;
  }
  out += "(\n";
  for (size_t i = 0; i < fValues.size(); ++i) {
    pad(out, indent + 1);
    ts::detail::describeInto(fValues[i], out, indent + 1);
    out += i + 1 < fValues.size() ? ",\n" : "\n";
  }
  pad(out, indent);
  out += ')';
}

TsTypeID TsArrayGetTypeID() { return kTsTypeIDArray; }

TsArrayRef TsArrayCreate(const TsTypeRef* values, size_t count) {
  auto* a = new TsArray(false);
  a->fValues.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    requireValue(values[i], __func__);
    a->fValues.push_back(TsRetain(values[i]));
  }
  return a;
}

TsArrayRef TsArrayCreateCopy(TsArrayRef array) {
  require(array, kTsTypeIDArray, __func__);
  if (!array->fMutable) return static_cast<TsArrayRef>(TsRetain(array));
  return TsArrayCreate(array->fValues.data(), array->fValues.size());
}

TsMutableArrayRef TsArrayCreateMutable() { return new TsArray(true); }

TsMutableArrayRef TsArrayCreateMutableCopy(TsArrayRef array) {
  require(array, kTsTypeIDArray, __func__);
  auto* a = new TsArray(true);
  a->fValues.reserve(array->fValues.size());
  for (TsTypeRef v : array->fValues) a->fValues.push_back(TsRetain(v));
  return a;
}

bool TsArrayIsMutable(TsArrayRef array) {
  require(array, kTsTypeIDArray, __func__);
  return array->fMutable;
}

TsIndex TsArrayGetCount(TsArrayRef array) {
  if (!array) return 0;
  require(array, kTsTypeIDArray, __func__);
  return static_cast<TsIndex>(array->fValues.size());
}

TsTypeRef TsArrayGetValueAtIndex(TsArrayRef array, TsIndex index) {
  require(array, kTsTypeIDArray, __func__);
  if (index < 0 || static_cast<size_t>(index) >= array->fValues.size()) return nullptr;
  return array->fValues[static_cast<size_t>(index)];
}

TsIndex TsArrayGetFirstIndexOfValue(TsArrayRef array, TsTypeRef value) {
  if (!array) return kTsNotFound;
  require(array, kTsTypeIDArray, __func__);
  for (size_t i = 0; i < array->fValues.size(); ++i) {
    if (TsEqual(array->fValues[i], value)) return static_cast<TsIndex>(i);
  }
  return kTsNotFound;
}

bool TsArrayContainsValue(TsArrayRef array, TsTypeRef value) {
  return TsArrayGetFirstIndexOfValue(array, value) != kTsNotFound;
}

void TsArrayApply(TsArrayRef array, const std::function<void(TsTypeRef)>& f) {
  if (!array) return;
  require(array, kTsTypeIDArray, __func__);
  for (TsTypeRef v : array->fValues) f(v);
}

void TsArrayAppendValue(TsMutableArrayRef array, TsTypeRef value) {
  TsArray* a = mutableArray(array, __func__);
  requireValue(value, __func__);
  a->fValues.push_back(TsRetain(value));
}

void TsArrayInsertValueAtIndex(TsMutableArrayRef array, TsIndex index, TsTypeRef value) {
  TsArray* a = mutableArray(array, __func__);
  requireValue(value, __func__);
  if (index < 0 || static_cast<size_t>(index) > a->fValues.size()) broken("TsArrayInsertValueAtIndex: index out of range");
  a->fValues.insert(a->fValues.begin() + index, TsRetain(value));
}

void TsArraySetValueAtIndex(TsMutableArrayRef array, TsIndex index, TsTypeRef value) {
  TsArray* a = mutableArray(array, __func__);
  requireValue(value, __func__);
  if (index < 0 || static_cast<size_t>(index) > a->fValues.size()) broken("TsArraySetValueAtIndex: index out of range");
  if (static_cast<size_t>(index) == a->fValues.size()) {
    a->fValues.push_back(TsRetain(value));
    return;
  }
  TsTypeRef old = a->fValues[static_cast<size_t>(index)];
  a->fValues[static_cast<size_t>(index)] = TsRetain(value);
  TsRelease(old);
}

void TsArrayRemoveValueAtIndex(TsMutableArrayRef array, TsIndex index) {
  TsArray* a = mutableArray(array, __func__);
  if (index < 0 || static_cast<size_t>(index) >= a->fValues.size()) broken("TsArrayRemoveValueAtIndex: index out of range");
  TsTypeRef old = a->fValues[static_cast<size_t>(index)];
  a->fValues.erase(a->fValues.begin() + index);
  TsRelease(old);
}

void TsArrayRemoveAllValues(TsMutableArrayRef array) {
  TsArray* a = mutableArray(array, __func__);
  std::vector<TsTypeRef> old;
  old.swap(a->fValues);
  for (TsTypeRef v : old) TsRelease(v);
}

void TsArrayAppendArray(TsMutableArrayRef array, TsArrayRef other) {
  TsArray* a = mutableArray(array, __func__);
  require(other, kTsTypeIDArray, __func__);
  std::vector<TsTypeRef> add = other->fValues;  // `other` may be `array` itself
  for (TsTypeRef v : add) a->fValues.push_back(TsRetain(v));
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

TsDictionary::~TsDictionary() {
  for (auto& [k, v] : fEntries) {
    TsRelease(k);
    TsRelease(v);
  }
}

bool TsDictionary::equals(const Object& other) const {
  const auto& o = static_cast<const TsDictionary&>(other);
  if (fEntries.size() != o.fEntries.size()) return false;
  for (auto a = fEntries.begin(), b = o.fEntries.begin(); a != fEntries.end(); ++a, ++b) {
    if (a->first->fText != b->first->fText || !TsEqual(a->second, b->second)) return false;
  }
  return true;
}

size_t TsDictionary::hash() const { return fEntries.size(); }

void TsDictionary::describe(std::string& out, int indent) const {
  if (fEntries.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (auto& [k, v] : fEntries) {
    pad(out, indent + 1);
    k->describe(out, indent + 1);
    out += " = ";
    ts::detail::describeInto(v, out, indent + 1);
    out += ";\n";
  }
  pad(out, indent);
  out += '}';
}

namespace {

void setEntry(TsDictionary* d, TsStringRef key, TsTypeRef value) {
  auto it = d->fEntries.find(key);
  if (it != d->fEntries.end()) {
    TsTypeRef old = it->second;
    it->second = TsRetain(value);
    TsRelease(old);
    return;
  }
  // An immutable key: a mutable caller string could not change under the map anyway.
  d->fEntries.emplace(static_cast<TsStringRef>(TsRetain(key)), TsRetain(value));
}

}  // namespace

TsTypeID TsDictionaryGetTypeID() { return kTsTypeIDDictionary; }

TsDictionaryRef TsDictionaryCreate(const TsStringRef* keys, const TsTypeRef* values, size_t count) {
  auto* d = new TsDictionary(false);
  for (size_t i = 0; i < count; ++i) {
    require(keys[i], kTsTypeIDString, __func__);
    requireValue(values[i], __func__);
    setEntry(d, keys[i], values[i]);
  }
  return d;
}

static TsDictionary* copyEntries(TsDictionaryRef dict, bool isMutable) {
  auto* d = new TsDictionary(isMutable);
  for (auto& [k, v] : dict->fEntries) d->fEntries.emplace_hint(d->fEntries.end(), static_cast<TsStringRef>(TsRetain(k)), TsRetain(v));
  return d;
}

TsDictionaryRef TsDictionaryCreateCopy(TsDictionaryRef dict) {
  require(dict, kTsTypeIDDictionary, __func__);
  if (!dict->fMutable) return static_cast<TsDictionaryRef>(TsRetain(dict));
  return copyEntries(dict, false);
}

TsMutableDictionaryRef TsDictionaryCreateMutable() { return new TsDictionary(true); }

TsMutableDictionaryRef TsDictionaryCreateMutableCopy(TsDictionaryRef dict) {
  require(dict, kTsTypeIDDictionary, __func__);
  return copyEntries(dict, true);
}

bool TsDictionaryIsMutable(TsDictionaryRef dict) {
  require(dict, kTsTypeIDDictionary, __func__);
  return dict->fMutable;
}

TsIndex TsDictionaryGetCount(TsDictionaryRef dict) {
  if (!dict) return 0;
  require(dict, kTsTypeIDDictionary, __func__);
  return static_cast<TsIndex>(dict->fEntries.size());
}

TsTypeRef TsDictionaryGetValue(TsDictionaryRef dict, TsStringRef key) {
  if (!dict || !key) return nullptr;
  require(dict, kTsTypeIDDictionary, __func__);
  require(key, kTsTypeIDString, __func__);
  auto it = dict->fEntries.find(key);
  return it == dict->fEntries.end() ? nullptr : it->second;
}

TsTypeRef TsDictionaryGetValueForKey(TsDictionaryRef dict, std::string_view key) {
  if (!dict) return nullptr;
  require(dict, kTsTypeIDDictionary, __func__);
  auto it = dict->fEntries.find(key);
  return it == dict->fEntries.end() ? nullptr : it->second;
}

bool TsDictionaryContainsKey(TsDictionaryRef dict, TsStringRef key) { return TsDictionaryGetValue(dict, key) != nullptr; }

void TsDictionaryGetKeysAndValues(TsDictionaryRef dict, TsStringRef* keys, TsTypeRef* values) {
  if (!dict) return;
  require(dict, kTsTypeIDDictionary, __func__);
  size_t i = 0;
  for (auto& [k, v] : dict->fEntries) {
    if (keys) keys[i] = k;
    if (values) values[i] = v;
    ++i;
  }
}

void TsDictionaryApply(TsDictionaryRef dict, const std::function<void(TsStringRef, TsTypeRef)>& f) {
  if (!dict) return;
  require(dict, kTsTypeIDDictionary, __func__);
  for (auto& [k, v] : dict->fEntries) f(k, v);
}

void TsDictionarySetValue(TsMutableDictionaryRef dict, TsStringRef key, TsTypeRef value) {
  TsDictionary* d = mutableDict(dict, __func__);
  require(key, kTsTypeIDString, __func__);
  requireValue(value, __func__);
  setEntry(d, key, value);
}

void TsDictionarySetValueForKey(TsMutableDictionaryRef dict, std::string_view key, TsTypeRef value) {
  TsStringRef k = TsStringCreateWithStdString(key);
  if (!k) broken("TsDictionarySetValueForKey: key is not UTF-8");
  TsDictionarySetValue(dict, k, value);
  TsRelease(k);
}

void TsDictionaryRemoveValue(TsMutableDictionaryRef dict, TsStringRef key) {
  TsDictionary* d = mutableDict(dict, __func__);
  if (!key) return;
  auto it = d->fEntries.find(key);
  if (it == d->fEntries.end()) return;
  TsStringRef k = it->first;
  TsTypeRef v = it->second;
  d->fEntries.erase(it);
  TsRelease(k);
  TsRelease(v);
}

void TsDictionaryRemoveAllValues(TsMutableDictionaryRef dict) {
  TsDictionary* d = mutableDict(dict, __func__);
  std::map<TsStringRef, TsTypeRef, ts::detail::KeyLess> old;
  old.swap(d->fEntries);
  for (auto& [k, v] : old) {
    TsRelease(k);
    TsRelease(v);
  }
}
