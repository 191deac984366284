#include "ims/ImsAuthTypes.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "ims/ImsProtocolKeys.h"

namespace ims::aka {

namespace {

using DictRef = hvu::ts::TsSharedRef<TsDictionaryRef>;
using MutableDictRef = hvu::ts::TsSharedRef<TsMutableDictionaryRef>;

MutableDictRef makeDict() { return MutableDictRef::adopt(TsDictionaryCreateMutable()); }

void setBytes(TsMutableDictionaryRef dict, const char* key, const std::vector<uint8_t>& bytes) {
  TsDictionarySetValueForKey(dict, key, hvu::ts::makeTsDataFromBytes(bytes).get());
}

void setInt32(TsMutableDictionaryRef dict, const char* key, int32_t value) {
  TsDictionarySetValueForKey(dict, key, hvu::ts::makeTsNumber(value).get());
}

TsDictionaryRef dictAt(TsDictionaryRef dict, const char* key) {
  TsTypeRef value = TsDictionaryGetValueForKey(dict, key);
  return TsGetTypeID(value) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(value) : nullptr;
}

TsTypeRef valueOf(TsDictionaryRef dict, const char* key) { return TsDictionaryGetValue(dict, TsStringGetConstant(key)); }

// A number as its low bits; false when the key holds no integer.
template <typename T>
bool readNumber(TsDictionaryRef dict, const char* key, T& out) {
  TsTypeRef value = valueOf(dict, key);
  if (!value || TsGetTypeID(value) != TsNumberGetTypeID()) return false;
  int64_t n = 0;
  TsNumberGetInt64(static_cast<TsNumberRef>(value), &n);
  out = static_cast<T>(n);
  return true;
}

void readBytes(TsDictionaryRef dict, const char* key, std::vector<uint8_t>& out) {
  TsTypeRef value = valueOf(dict, key);
  if (!value || TsGetTypeID(value) != TsDataGetTypeID()) return;
  auto data = static_cast<TsDataRef>(value);
  const uint8_t* p = TsDataGetBytePtr(data);
  out.assign(p, p + (p ? TsDataGetLength(data) : 0));
}

}  // namespace

std::string asString(Mode mode) {
  switch (mode) {
    case kModeAka: return "AKA";
    case kModeGbaBs: return "GBA-BS";
    case kModeGbaNaf: return "GBA-NAF";
    case kModeGbaMe: return "GBA-ME";
  }
  return "";
}

bool Request::Deserialize(TsDictionaryRef dict) {
  if (!dict) return false;
  readNumber(dict, kRequestContextKey, context);
  uint8_t m = 0;
  if (readNumber(dict, kRequestModeKey, m)) mode = static_cast<Mode>(m);
  switch (mode) {
    case kModeAka:
    case kModeGbaBs:
    case kModeGbaMe:
      readBytes(dict, kRequestRandKey, rand);
      readBytes(dict, kRequestTokenKey, autn);
      break;
    case kModeGbaNaf:
      readBytes(dict, kRequestNafIdKey, nafId);
      readBytes(dict, kRequestRandKey, rand);
      readBytes(dict, kRequestGbaBTidKey, btid);
      readBytes(dict, kRequestGbaKeyLifetimeKey, keyLifetime);
      break;
  }
  readNumber(dict, kTransactionIdKey, transactionId);
  return true;
}

bool Request::isValid() const {
  switch (mode) {
    case kModeGbaNaf: return !nafId.empty() && !rand.empty() && !btid.empty() && !keyLifetime.empty();
    case kModeAka:
    case kModeGbaBs:
    case kModeGbaMe: return !rand.empty() && !autn.empty();
  }
  return false;
}

}  // namespace ims::aka

namespace ims::aka {

bool AuthSuccess::isValid(const Mode& mode) const {
  switch (mode) {
    case kModeAka:
    case kModeGbaMe: return !res.empty() && !ik.empty() && !ck.empty();
    case kModeGbaBs: return !res.empty();
    case kModeGbaNaf: return !ksExtNaf.empty();
  }
  return false;
}

hvu::ts::TsSharedRef<TsDictionaryRef> AuthSuccess::Serialize(const Mode& mode) const {
  if (!isValid(mode)) return {};
  MutableDictRef dict = makeDict();
  switch (mode) {
    case kModeGbaNaf: setBytes(dict, kResultKsExtNafKey, ksExtNaf); break;
    case kModeAka:
    case kModeGbaMe:
      setBytes(dict, kResultIkKey, ik);
      setBytes(dict, kResultCkKey, ck);
      setBytes(dict, kResultResKey, res);
      break;
    case kModeGbaBs: setBytes(dict, kResultResKey, res); break;
  }
  return dict;
}

bool AuthSuccess::Deserialize(const Mode& mode, TsDictionaryRef dict) {
  if (!dict) return false;
  switch (mode) {
    case kModeGbaNaf: readBytes(dict, kResultKsExtNafKey, ksExtNaf); break;
    case kModeAka:
    case kModeGbaMe:
      readBytes(dict, kResultCkKey, ck);
      readBytes(dict, kResultIkKey, ik);
      readBytes(dict, kResultResKey, res);
      break;
    case kModeGbaBs: readBytes(dict, kResultResKey, res); break;
  }
  return true;
}

hvu::ts::TsSharedRef<TsDictionaryRef> AuthSyncFailure::Serialize() const {
  if (auts.empty()) return {};
  MutableDictRef dict = makeDict();
  setBytes(dict, kResultAutsKey, auts);
  return dict;
}

bool AuthSyncFailure::Deserialize(TsDictionaryRef dict) {
  if (!dict) return false;
  readBytes(dict, kResultAutsKey, auts);
  return true;
}

hvu::ts::TsSharedRef<TsDictionaryRef> Response::Serialize() const {
  MutableDictRef dict = makeDict();
  setInt32(dict, kRequestContextKey, static_cast<int8_t>(context));
  setInt32(dict, kRequestModeKey, static_cast<int8_t>(mode));
  setInt32(dict, kResultKey, result);
  setInt32(dict, kTransactionIdKey, static_cast<int32_t>(transactionId));
  if (result == 1) {
    if (DictRef keys = success.Serialize(mode)) TsDictionarySetValueForKey(dict, kResultSuccessKey, keys.get());
  } else if (result == 2) {
    if (DictRef keys = syncFailure.Serialize()) TsDictionarySetValueForKey(dict, kResultSyncFailureKey, keys.get());
  }
  return dict;
}

bool Response::Deserialize(TsDictionaryRef dict) {
  if (!dict) return false;
  result = 0;
  readNumber(dict, kRequestContextKey, context);
  uint8_t m = 0;
  if (readNumber(dict, kRequestModeKey, m)) mode = static_cast<Mode>(m);
  if (!readNumber(dict, kResultKey, result)) return false;
  if (!readNumber(dict, kTransactionIdKey, transactionId)) return false;
  if (result == 2) return syncFailure.Deserialize(dictAt(dict, kResultSyncFailureKey));
  if (result == 1) return success.Deserialize(mode, dictAt(dict, kResultSuccessKey));
  return true;
}

}  // namespace ims::aka

namespace ims {

namespace {

void setStrings(TsMutableDictionaryRef dict, const char* key, const std::vector<std::string>& values) {
  if (values.empty()) return;
  auto array = hvu::ts::TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const std::string& v : values) {
    auto s = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithBytes(v.data(), v.size(), kTsStringEncodingASCII));
    if (s) TsArrayAppendValue(array, s.get());
  }
  TsDictionarySetValueForKey(dict, key, array.get());
}

void setString(TsMutableDictionaryRef dict, const char* key, const std::string& value) {
  if (value.empty()) return;
  auto s = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithBytes(value.data(), value.size(), kTsStringEncodingASCII));
  if (s) TsDictionarySetValueForKey(dict, key, s.get());
}

}  // namespace

hvu::ts::TsSharedRef<TsDictionaryRef> AuthChallengeResponse::Serialize() const {
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(dict, kIMSRegAuthType, hvu::ts::makeTsNumber(type).get());
  if (type == kAuthTypeAka && response) {
    if (auto inner = response->Serialize()) TsDictionarySetValueForKey(dict, aka::kResultKey, inner.get());
  }
  return dict;
}

hvu::ts::TsSharedRef<TsDictionaryRef> IsimFiles::Serialize() const {
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  setString(dict, kIMSRegInfoTypePrivateID, privateIdentity);
  setStrings(dict, kIMSRegInfoTypePublicID, publicIdentities);
  setString(dict, kIMSRegInfoTypeDomain, domain);
  setStrings(dict, kIMSRegInfoTypeSim, simProxies);
  setStrings(dict, kIMSRegInfoTypePco, pcoProxies);
  return dict;
}

}  // namespace ims
