#pragma once
// The text of one log message while it is being built: printf-style or by streaming pieces.
//
//   auto b = hvu::LogMessageBuffer::createWithFormat("%s: %d clients", __func__, n);
//   hvu::LogMessageBuffer s;
//   s << "ServiceManager::start: " << count << " services " << true << hvu::MetaData("stage=5");
//
// Build it only after the logger's level test passed (Logger.h's macros do that).

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/libhvutil/LogMessage.h"

struct TsString;
struct TsNumber;

namespace hvu {

class LogMessageBuffer {
 public:
  LogMessageBuffer() = default;
  explicit LogMessageBuffer(std::string text) : fText(std::move(text)) {}

  static LogMessageBuffer createWithFormat(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  static LogMessageBuffer vCreateWithFormat(const char* format, va_list args)
      __attribute__((format(printf, 1, 0)));

  // Appends formatted text.
  void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vAppendFormat(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  LogMessageBuffer& operator<<(std::string_view text) {
    fText.append(text);
    return *this;
  }
  LogMessageBuffer& operator<<(const char* text) {
    fText.append(text ? text : "(null)");
    return *this;
  }
  LogMessageBuffer& operator<<(const std::string& text) {
    fText.append(text);
    return *this;
  }
  LogMessageBuffer& operator<<(char c) {
    fText.push_back(c);
    return *this;
  }
  // Booleans print as 1 and 0, as a standard stream does.
  LogMessageBuffer& operator<<(bool value) {
    fText.push_back(value ? '1' : '0');
    return *this;
  }
  LogMessageBuffer& operator<<(int value) { return appendSigned(value); }
  LogMessageBuffer& operator<<(long value) { return appendSigned(value); }
  LogMessageBuffer& operator<<(long long value) { return appendSigned(value); }
  LogMessageBuffer& operator<<(unsigned value) { return appendUnsigned(value); }
  LogMessageBuffer& operator<<(unsigned long value) { return appendUnsigned(value); }
  LogMessageBuffer& operator<<(unsigned long long value) { return appendUnsigned(value); }
  LogMessageBuffer& operator<<(short value) { return appendSigned(value); }
  LogMessageBuffer& operator<<(unsigned short value) { return appendUnsigned(value); }
  LogMessageBuffer& operator<<(double value);
  LogMessageBuffer& operator<<(const void* pointer);
  // Tessaline strings print their text, numbers their value; null prints "(null)".
  LogMessageBuffer& operator<<(const TsString* string);
  LogMessageBuffer& operator<<(const TsNumber* number);
  LogMessageBuffer& operator<<(const MetaData& item) {
    fMetaData.push_back(item.text);
    return *this;
  }

  const std::string& text() const { return fText; }
  const std::vector<std::string>& metadata() const { return fMetaData; }
  std::string takeText() { return std::move(fText); }
  std::vector<std::string> takeMetaData() { return std::move(fMetaData); }

 private:
  LogMessageBuffer& appendSigned(long long value);
  LogMessageBuffer& appendUnsigned(unsigned long long value);

  std::string fText;
  std::vector<std::string> fMetaData;
};

}  // namespace hvu
