#pragma once
// Tessaline values from test literals, and back:
//
//   auto key = wdtest::tsString("State:/Network/Service/S/DNS");
//   auto servers = wdtest::tsStrings({"192.0.2.1", "2001:db8::a"});
//   EXPECT_EQ(wdtest::tsTexts(servers.get()), (std::vector<std::string>{"192.0.2.1", "2001:db8::a"}));

#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"

namespace wdtest {

inline hvu::ts::TsSharedRef<TsStringRef> tsString(const std::string& text) {
  return hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(text));
}

// An immutable array of the texts.
inline hvu::ts::TsSharedRef<TsArrayRef> tsStrings(const std::vector<std::string>& texts) {
  auto a = hvu::ts::TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const auto& t : texts) TsArrayAppendValue(a.get(), tsString(t).get());
  return hvu::ts::TsSharedRef<TsArrayRef>::adopt(TsArrayCreateCopy(a.get()));
}

// The strings of an array in order (other elements are skipped); empty for anything but an array.
inline std::vector<std::string> tsTexts(TsTypeRef array) {
  std::vector<std::string> out;
  if (TsGetTypeID(array) != kTsTypeIDArray) return out;
  TsArrayApply(static_cast<TsArrayRef>(array), [&](TsTypeRef v) {
    if (TsGetTypeID(v) == kTsTypeIDString) out.emplace_back(TsStringGetView(static_cast<TsStringRef>(v)));
  });
  return out;
}

}  // namespace wdtest
