// Property lists to message values and back.

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"

using namespace vemo;

namespace {

TEST(VemoTessaline, PropertyListsRoundTrip) {
  // Tessaline dictionaries keep their keys sorted, so the values below are given in that order.
  const char* cases[] = {
      R"("text")",
      "true",
      "-7",
      R"({"$uint64":18446744073709551615})",
      "2.5",
      R"({"$date":1700000000.5})",
      R"({"$data":"AAEC"})",
      R"([1,"two",[false]])",
      R"({"a":{"b":[1.5]},"z":"last"})",
  };
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so that case comes
  // back equal only if the value stays unsigned both ways.
  for (const char* json : cases) {
    object v = fromJson(json);
    ASSERT_FALSE(v.isNull()) << json;
    TsPropertyListRef p = bridge(v);
    ASSERT_NE(p, nullptr) << json;
    object back = hvu::ts_to_vemo(p);
    EXPECT_TRUE(back.equals(v)) << json << " came back as " << toJson(back);
    // The list from bridge() is the caller's to release; v and back are released by their own
    // destructors.
    TsRelease(p);
  }
}

TEST(VemoTessaline, DatesShiftEpochsAndOddValuesAreLeftOut) {
  TsDateRef d = TsDateCreate(0);  // 2001-01-01 in Tessaline's count
  // Tessaline's zero lies 11323 days after 1970-01-01 (31 years of 365 days plus 8 leap days), and
  // 11323 * 86400 = 978307200 seconds.
  EXPECT_DOUBLE_EQ(hvu::ts_to_vemo(d).dateValue(), 978307200.0);
  TsRelease(d);
  EXPECT_TRUE(hvu::ts_to_vemo(nullptr).isNull());
  EXPECT_EQ(bridge(object()), nullptr);
  EXPECT_EQ(bridge(makeError(ErrorCode::kConnectionInvalid)), nullptr);

  // Values without a counterpart are dropped from containers; a UUID becomes 16 bytes.
  dict v;
  v.set_value("keep", makeInt64(1));
  v.set_value("null", object());
  v.set_value("fd", makeFileDescriptor(0));
  v.set_value("uuid", makeUuidFromString("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  auto p = static_cast<TsDictionaryRef>(bridge(v));
  ASSERT_NE(p, nullptr);
  // Four entries went in; the null and the descriptor are dropped, which leaves "keep" and "uuid".
  EXPECT_EQ(TsDictionaryGetCount(p), 2);
  auto uuid = static_cast<TsDataRef>(TsDictionaryGetValueForKey(p, "uuid"));
  // The static_cast above checks nothing, so the type is confirmed before the value is read as
  // data.
  ASSERT_EQ(TsGetTypeID(uuid), kTsTypeIDData);
  EXPECT_EQ(TsDataGetLength(uuid), 16u);
  TsRelease(p);

  TsUUIDRef u = TsUUIDCreateFromString("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  // A TsUUID does arrive as a UUID, printed in upper case, while the other direction gives plain
  // data; UUIDs therefore don't round-trip.
  EXPECT_EQ(hvu::ts_to_vemo(u).uuidString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
  TsRelease(u);
}

}  // namespace
