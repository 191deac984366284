// Fuzz target of the zone-file reader and the POSIX TZ rule parser. Built with clang's
// -fsanitize=fuzzer for fuzzing runs (WD_FUZZ); in the ordinary build the replay test feeds it the
// seed corpus and mutations of it.
//
// Any bytes are a zone file or not, and a rule or not; whatever reads must answer an offset at
// every time the layer asks for (the far past and future included) without overflow.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Tessaline/TsZoneRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr int64_t kTimes[] = {-1000000000000, -2147483649, -1, 0, 1, 2145916800, 4102444800, 1000000000000};
  if (auto rules = ts::detail::ZoneRules::fromTzif(bytes)) {
    for (int64_t t : kTimes) (void)rules->offsetAt(t);
  }
  if (auto rule = ts::detail::PosixZoneRule::parse(bytes)) {
    for (int64_t t : kTimes) {
      const int32_t offset = rule->offsetAt(t);
      if (offset != rule->standardOffset && !(rule->hasDaylight && offset == rule->daylightOffset)) std::abort();
    }
  }
  return 0;
}
