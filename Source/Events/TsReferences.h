#pragma once
// The Tessaline references that event signatures carry, declared without the Tessaline
// headers: a unit that fires or handles such an event includes Platform/Tessaline/TsSharedRef.h.

#include "Platform/Tessaline/TsBase.h"

struct TsDictionary;
using TsDictionaryRef = const TsDictionary*;

namespace hvu::ts {
template <typename T>
class TsSharedRef;
}  // namespace hvu::ts
