// Bundle folder names parsed into match fields.

#include <gtest/gtest.h>

#include <map>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierBundles/BundleNameParsing.h"
#include "Tests/Support/LogCapture.h"

namespace {

// Parses folder names such as 310410_GID1-ab into dictionaries and compares them with expected
// fields, together with the number of complaints logged on the way. This helper copies a
// dictionary into an ordered map, so the comparison does not depend on the dictionary's own order.
std::map<std::string, std::string> fieldsOf(TsDictionaryRef dict) {
  std::map<std::string, std::string> out;
  TsDictionaryApply(dict, [&](TsStringRef key, TsTypeRef value) {
    out[std::string(TsStringGetView(key))] = hvu::ts::asStdString(value);
  });
  return out;
}

TEST(BundleNameParsing, FieldsByTagFirstOccurrenceWins) {
  using Fields = std::map<std::string, std::string>;
  const std::string imsi = kBundleNameImsiKey, iccid = kBundleNameIccidKey;
  struct Case {
    const char* name;
    Fields expected;
    size_t unparsed;  // "Unable to parse carrier bundle name" lines
  };
  // The part before the first underscore is taken whole as the IMSI field, even when it is not a
  // number. Tags match in any case and are stored under one spelling, while their values keep
  // theirs. A repeated tag is dropped silently, but a part without a known tag is logged, so
  // 310410_x_y would log two lines.
  const Case cases[] = {
      {"310410", {{imsi, "310410"}}, 0},
      {"Default.bundle", {{imsi, "Default.bundle"}}, 0},
      {"310410_GID1-Ab", {{imsi, "310410"}, {"GID1", "Ab"}}, 0},
      {"310410_gid1-Ab", {{imsi, "310410"}, {"GID1", "Ab"}}, 0},
      {"310410_GID1-ab_GID1-cd", {{imsi, "310410"}, {"GID1", "ab"}}, 0},
      {"310410_GID2-9_Id-8901", {{imsi, "310410"}, {"GID2", "9"}, {iccid, "8901"}}, 0},
      {"310410_carrier_GID1-ab", {{imsi, "310410"}, {"GID1", "ab"}}, 1},
      {"310410_GID1-ab_gid1-cd_ID-8901", {{imsi, "310410"}, {"GID1", "ab"}, {iccid, "8901"}}, 0},
      {"bs-310410_x_y", {{imsi, "bs-310410"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each row, so the counts do not add up over the table.
    wdtest::ScopedDefaultLogServer logs;
    auto name = hvu::ts::makeTsStringFromStdString(c.name);
    auto fields = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(copyParsedCarrierBundleName(name));
    ASSERT_TRUE(fields);
    EXPECT_FALSE(TsDictionaryIsMutable(fields));
    EXPECT_EQ(fieldsOf(fields), c.expected);
    EXPECT_EQ(logs.count("cb.match", "Unable to parse carrier bundle name"), c.unparsed);
    // Both functions hand the caller a reference to release, hence adopt; they differ in whether
    // the result may be changed afterwards.
    auto mutableFields = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(parseCarrierBundleName(name));
    EXPECT_TRUE(TsDictionaryIsMutable(mutableFields));
  }
  EXPECT_EQ(parseCarrierBundleName(nullptr), nullptr);
  EXPECT_EQ(copyParsedCarrierBundleName(nullptr), nullptr);
}

}  // namespace
