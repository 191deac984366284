#pragma once
// UTF-8 helpers of the Tessaline layer: its own sources, and callers that build UTF-8 by code point.

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::unicode {

// Decodes one code point at `i` and advances it; false on malformed or overlong UTF-8.
bool decodeOne(std::string_view s, size_t& i, uint32_t& cp);
bool isValidUTF8(std::string_view s);
void append(std::string& out, uint32_t cp);
std::u32string decode(std::string_view s);  // stops at the first malformed byte
uint32_t fold(uint32_t cp);                 // simple lower-case mapping
uint32_t upper(uint32_t cp);

}  // namespace ts::unicode
