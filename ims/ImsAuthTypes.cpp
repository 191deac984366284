#include "ims/ImsAuthTypes.h"

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace ims::aka {

namespace {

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
