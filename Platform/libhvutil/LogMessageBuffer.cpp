#include "Platform/libhvutil/LogMessageBuffer.h"

#include <charconv>
#include <cstdio>

namespace hvu {

LogMessageBuffer LogMessageBuffer::createWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageBuffer b = vCreateWithFormat(format, args);
  va_end(args);
  return b;
}

LogMessageBuffer LogMessageBuffer::vCreateWithFormat(const char* format, va_list args) {
  LogMessageBuffer b;
  b.vAppendFormat(format, args);
  return b;
}

void LogMessageBuffer::appendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vAppendFormat(format, args);
  va_end(args);
}

void LogMessageBuffer::vAppendFormat(const char* format, va_list args) {
  if (format == nullptr) return;
  // Most lines fit a stack buffer: one formatting pass, one copy.
  char stack[256];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(stack, sizeof stack, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof stack) {
    fText.append(stack, static_cast<size_t>(n));
  } else {
    size_t old = fText.size();
    fText.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(fText.data() + old, static_cast<size_t>(n) + 1, format, again);
    fText.resize(old + static_cast<size_t>(n));
  }
  va_end(again);
}

LogMessageBuffer& LogMessageBuffer::appendSigned(long long value) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  fText.append(digits, r.ptr);
  return *this;
}

LogMessageBuffer& LogMessageBuffer::appendUnsigned(unsigned long long value) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  fText.append(digits, r.ptr);
  return *this;
}

LogMessageBuffer& LogMessageBuffer::operator<<(double value) {
  char digits[64];
  int n = std::snprintf(digits, sizeof digits, "%g", value);
  if (n > 0) fText.append(digits, static_cast<size_t>(n) < sizeof digits ? n : sizeof digits - 1);
  return *this;
}

LogMessageBuffer& LogMessageBuffer::operator<<(const void* pointer) {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%p", pointer);
  if (n > 0) fText.append(digits, static_cast<size_t>(n));
  return *this;
}

}  // namespace hvu
