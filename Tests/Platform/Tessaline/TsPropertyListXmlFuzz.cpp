// Fuzz target of the XML property-list reader (the form whose parser recurses). Built with
// clang's -fsanitize=fuzzer for fuzzing runs (WD_FUZZ); in the ordinary build the replay test
// feeds it the seed corpus and mutations of it.
//
// Any input is read or refused without a crash, and what is read can be written again in both
// forms (in XML unless it holds a character XML cannot hold, which is refused by name).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Binary lists go to the other reader.
  if (size >= 7 && std::memcmp(data, "bplist0", 7) == 0) return 0;
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(data, size, kTsPropertyListImmutable, nullptr, nullptr));
  if (!value) return 0;
  for (TsPropertyListFormat format : {kTsPropertyListXMLFormat, kTsPropertyListBinaryFormat}) {
    std::string error;
    auto bytes = hvu::ts::TsTypeSharedRef::adopt(TsPropertyListCreateData(value.get(), format, &error));
    // The reader takes control characters XML cannot hold (files older writers left); the XML
    // writer refuses them by name, the binary one keeps them.
    const bool unwritableInXml = error.find(", which XML cannot hold") != std::string::npos;
    if (!bytes && !(format == kTsPropertyListXMLFormat && unwritableInXml)) std::abort();
  }
  return 0;
}
