// Fuzz target of the ".strings" text reader. Built with clang's -fsanitize=fuzzer for fuzzing runs
// (WD_FUZZ); in the ordinary build the replay test feeds it the seed corpus and mutations of it.
//
// Input valid as UTF-8 without a mark must read the same as the same text in UTF-16 (either byte
// order) and with the UTF-8 mark: the encoding layer and the grammar must not disagree.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsStringsFile.h"
#include "Platform/Tessaline/TsUnicode.h"
#include "Tests/Platform/Tessaline/Utf16Text.h"

namespace {

hvu::ts::TsDictionarySharedRef read(const std::string& bytes) {
  return hvu::ts::TsDictionarySharedRef::adopt(
      TsStringsFileCreateDictionaryWithBytes(bytes.data(), bytes.size(), nullptr));
}

bool same(const hvu::ts::TsDictionarySharedRef& a, const hvu::ts::TsDictionarySharedRef& b) {
  return (!a && !b) || (a && b && TsEqual(a, b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  hvu::ts::TsDictionarySharedRef plain = read(bytes);
  bool marked = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                      (bytes[0] == '\xFE' && bytes[1] == '\xFF') || bytes.rfind("\xEF\xBB\xBF", 0) == 0);
  if (marked || !ts::unicode::isValidUTF8(bytes)) return 0;
  std::u32string text = ts::unicode::decode(bytes);
  if (!same(plain, read(tstest::utf16WithMark(text, true))) || !same(plain, read(tstest::utf16WithMark(text, false))) ||
      !same(plain, read("\xEF\xBB\xBF" + bytes))) {
    std::abort();
  }
  return 0;
}
