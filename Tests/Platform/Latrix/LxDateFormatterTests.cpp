// Dates read by the entitlement pattern: the zones a server writes, the text it must not pass.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Latrix/LxDateFormatter.h"

namespace {

TEST(LxDateFormatter, ZonesAndFailures) {
  const lx::DateFormatter format("en_US_POSIX", "yyyy'-'MM'-'dd'T'HH':'mm':'ssz", "GMT");
  // Expected values from Python's datetime: (d - datetime(2001, 1, 1, tzinfo=utc)).total_seconds().
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"2017-05-04T10:20:30GMT", 515586030},
      {"2017-05-04T10:20:30UTC", 515586030},
      {"2017-05-04T10:20:30Z", 515586030},
      {"2017-05-04T10:20:30+01:00", 515582430},
      {"2017-05-04T10:20:30GMT+01:00", 515582430},
      {"2001-01-01T00:00:00GMT", 0},
      {"2000-12-31T23:59:59GMT", -1},
      {"2017-05-04T10:20:30", std::nullopt},
      {"2017-05-04 10:20:30GMT", std::nullopt},
      {"2017-05-04T10:20:30GMTjunk", std::nullopt},
      {"2017-13-04T10:20:30GMT", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(format.absoluteTimeFromString(text), expected) << text;
}

}  // namespace
