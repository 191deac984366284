#pragma once
// Dates in text by a fixed pattern, locale and zone, read as Tessaline absolute times (seconds
// since 2001-01-01 00:00:00 UTC). A zone written in the text wins over the formatter's own.
//
//   lx::DateFormatter f("en_US_POSIX", "yyyy'-'MM'-'dd'T'HH':'mm':'ssz", "GMT");
//   f.absoluteTimeFromString("2017-05-04T10:20:30GMT");   // 515586030
//
// Any thread: calls on one formatter take turns.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lx {

class DateFormatter {
 public:
  DateFormatter(const std::string& locale, const std::string& pattern, const std::string& zone);
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  // None when the text does not match the pattern in full (or the formatter could not be made).
  std::optional<double> absoluteTimeFromString(std::string_view text) const;

 private:
  struct Format;
  std::unique_ptr<Format> fFormat;
  mutable std::mutex fLock;
};

}  // namespace lx
