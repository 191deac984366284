#pragma once
// The carrier's "MTU" items as the PDP managers read them: [{"size", "technology-mask"}], one
// dictionary per (size, technology mask) pair, owned by the caller.

#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace wdtest {

inline TsTypeRef createCarrierMTUItems(const std::vector<std::pair<int64_t, int64_t>>& items) {
  TsMutableArrayRef list = TsArrayCreateMutable();
  for (auto [size, mask] : items) {
    TsMutableDictionaryRef item = TsDictionaryCreateMutable();
    auto s = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt64(size));
    auto m = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt64(mask));
    TsDictionarySetValueForKey(item, "size", s.get());
    TsDictionarySetValueForKey(item, "technology-mask", m.get());
    TsArrayAppendValue(list, item);
    TsRelease(item);
  }
  return list;
}

}  // namespace wdtest
