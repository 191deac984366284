#pragma once
// Bytes as hexadecimal text: for log lines "01 0a ff", contiguous "010aff" (digests, identifiers).

#include <cstddef>
#include <string>

namespace hvu {

std::string hex(const void* bytes, size_t length);
std::string hexContiguous(const void* bytes, size_t length);

}  // namespace hvu
