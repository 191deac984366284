// Fuzz target of the XML property-list reader (the form whose parser recurses). Built with
// clang's -fsanitize=fuzzer for fuzzing runs (WD_FUZZ); in the ordinary build the replay test
// feeds it the seed corpus and mutations of it.
//
// Any input is read or refused without a crash, and what is read can be written again in both
// forms.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Binary lists go to the other reader.
  if (size >= 7 && std::memcmp(data, "bplist0", 7) == 0) return 0;
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(data, size, kTsPropertyListImmutable, nullptr, nullptr));
  if (!value) return 0;
  for (TsPropertyListFormat format : {kTsPropertyListXMLFormat, kTsPropertyListBinaryFormat}) {
    auto bytes = hvu::ts::TsTypeSharedRef::adopt(TsPropertyListCreateData(value.get(), format, nullptr));
    if (!bytes) std::abort();
  }
  return 0;
}
