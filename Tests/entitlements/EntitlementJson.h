#pragma once
// Property lists of the entitlement protocol written and compared as JSON in tests: both sides
// pass through Tessaline, so member order does not count.
//
//   EXPECT_EQ(entitlementstest::json(array.get()), entitlementstest::json(R"(["VoWiFi"])"));

#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"

namespace entitlementstest {

// The one-line JSON of a property list ("null" for null).
inline std::string json(TsTypeRef value) { return vemo::toJson(hvu::ts_to_vemo(value)); }
// The same text for a JSON text, keys in Tessaline's order.
inline std::string json(const std::string& text) {
  auto value = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(vemo::fromJson(text)));
  return json(value.get());
}
inline std::string json(const char* text) { return json(std::string(text)); }
// A property list from JSON.
inline hvu::ts::TsArraySharedRef array(const std::string& text) {
  return hvu::ts::adoptCast<TsArrayRef>(vemo::bridge(vemo::fromJson(text)));
}
inline hvu::ts::TsDictionarySharedRef dictionary(const std::string& text) {
  return hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(text)));
}

}  // namespace entitlementstest
