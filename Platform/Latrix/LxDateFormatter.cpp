#include "Platform/Latrix/LxDateFormatter.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace lx {

namespace {
constexpr double kSecondsFrom1970To2001 = 978307200.0;
}  // namespace

struct DateFormatter::Format {
  std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter(const std::string& locale, const std::string& pattern, const std::string& zone)
    : fFormat(std::make_unique<Format>()) {
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                        icu::Locale(locale.c_str()), status);
  if (U_FAILURE(status)) return;
  format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  // Strict: a date must carry every field of the pattern, its zone included.
  format->setLenient(false);
  fFormat->format = std::move(format);
}

DateFormatter::~DateFormatter() = default;

std::optional<double> DateFormatter::absoluteTimeFromString(std::string_view text) const {
  std::lock_guard<std::mutex> lock(fLock);
  if (!fFormat->format) return std::nullopt;
  icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  UDate at = fFormat->format->parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return at / 1000.0 - kSecondsFrom1970To2001;
}

}  // namespace lx
