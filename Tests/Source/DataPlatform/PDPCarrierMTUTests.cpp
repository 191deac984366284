// The MTU of a PDP context's interface, chosen from the carrier's "MTU" items for the data mode.

#include "Source/PDPCarrierMTU.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"

namespace {

using hvu::ts::TsSharedRef;

// Drives pdp::getMTU through a table of carrier settings and checks both the MTU it returns and
// the lines it logs. The builders nest: number() makes a leaf, item() and mtuItem() put leaves in
// a dictionary, items() puts values in an array, and a container takes over the references it is
// given. For each case the loop builds the value, binds the fake settings for that one call,
// unbinds them and then compares the captured lines.
TsTypeRef number(double v) { return TsNumberCreateDouble(v); }
// With both overloads a plain int is ambiguous, so callers write int64_t{1400} to pick this one.
TsTypeRef number(int64_t v) { return TsNumberCreateInt64(v); }

// A dictionary of the given keys; values are adopted.
TsTypeRef item(std::vector<std::pair<const char*, TsTypeRef>> entries) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  for (auto& [k, v] : entries) {
    TsDictionarySetValueForKey(d, k, v);
    // Releasing here is what makes the values adopted: the caller passes a fresh reference and
    // must not release or reuse it.
    TsRelease(v);
  }
  return d;
}
TsTypeRef mtuItem(int64_t size, int64_t mask) { return item({{"size", number(size)}, {"technology-mask", number(mask)}}); }

TsTypeRef items(std::vector<TsTypeRef> values) {  // adopted
  TsMutableArrayRef a = TsArrayCreateMutable();
  for (TsTypeRef v : values) {
    TsArrayAppendValue(a, v);
    TsRelease(v);
  }
  return a;
}

// The mode's own bit decides: with LTE, mask 4 (1300) is passed over and mask 8 gives 1400. A
// matched size of 70000 or 60 falls outside the limits and gives 1450, as does 5e9, which is past
// the largest 32-bit value, 4294967295.
TEST(PDPCarrierMTU, TheFirstItemOfTheDataModeWinsWithinLimits) {
  struct Case {
    const char* what;
    std::function<TsTypeRef()> value;  // null: absent
    DataMode mode;
    uint32_t mtu;
    std::vector<std::string> fetchLines;  // lines of "DATA:pdp:fetchCarrierMTU", each present
    const char* getLine;                  // the line of "DATA:pdp:getMTU", or null for none
  } cases[] = {
      {"absent", nullptr, kLTE, 1450, {"No MTU value set in carrier plist, using default value!"},
       "MTU from Carrier Bundle is 0 exceeds min./max. limit, using default value of 1450!"},
      {"not an array", [] { return number(int64_t{1400}); }, kLTE, 1450,
       {"No MTU value set in carrier plist, using default value!"}, nullptr},
      {"no items", [] { return items({}); }, kLTE, 1450, {"MTU value set has zero items, using default value!"}, nullptr},
      {"bad items are skipped",
       [] {
         // The first five items each fail a different test, in the order of the expected lines
         // "Item 0" to "Item 4". The bad sizes are 1400, so a result of 1300 can only come from
         // the last item.
         return items({TsStringCreateWithCString("x"), item({{"size", number(int64_t{1400})}}),
                       item({{"size", TsStringCreateWithCString("1400")}, {"technology-mask", number(int64_t{8})}}),
                       mtuItem(1400, -1), mtuItem(1400, 0), mtuItem(1300, 8)});
       },
       kLTE, 1300,
       {"Item 0 is not an dictionary, continuing to next item!",
        "Item 1 doesn't have keys kTsMTUSizeKey and kTsTechMaskKey , continuing to next item!",
        "Item 2 doesn't have keys kTsMTUSizeKey and kTsTechMaskKey properly formatted, continuing to next item!",
        "Item 3 couldn't retrieve from kTsTechMaskKey , continuing to next item!",
        "Item 4 kTsTechMaskKey has mask = 0, continuing to next item!",
        "MTU size 1300 found for current wireless technology LTE (data mode:kLTE). CB mask [LTE]"},
       nullptr},
      {"above the limit", [] { return items({mtuItem(70000, 8)}); }, kLTE, 1450, {}, 
       "MTU from Carrier Bundle is 70000 exceeds min./max. limit, using default value of 1450!"},
      {"below what IPv4 needs", [] { return items({mtuItem(60, 8)}); }, kLTE, 1450, {},
       "MTU from Carrier Bundle is 60 exceeds min./max. limit, using default value of 1450!"},
      {"no match", [] { return items({mtuItem(1400, 1)}); }, kLTE, 1450,
       {"The current technology LTE (data mode:kLTE) is not in the CB MTU mask [UMTS] , continuing to next item!"},
       nullptr},
      {"LTE matches only bit 8", [] { return items({mtuItem(1300, 4), mtuItem(1400, 8)}); }, kLTE, 1400, {}, nullptr},
      {"eHRPD matches only bit 4", [] { return items({mtuItem(1400, 2), mtuItem(1300, 4)}); }, keHRPD, 1300,
       {"MTU size 1300 found for current wireless technology CDMA (data mode:keHRPD). CB mask [eHRPD]"}, nullptr},
      {"a size that is no 32-bit integer",
       [] { return items({item({{"size", number(5e9)}, {"technology-mask", number(int64_t{8})}})}); }, kLTE, 1450,
       {"MTU fetching from carrier bundle was a error , re-mapping MTU to default"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wdtest::FakeCarrierSettings carrier("com.vorlane.carrier.data");
    if (c.value) carrier.set("MTU", c.value());
    bindCarrierSettings(&carrier);
    wdtest::ScopedDefaultLogServer logs;
    EXPECT_EQ(pdp::getMTU(c.mode), c.mtu);
    // The fake lives for one turn of the loop, so it is unbound before it goes out of scope.
    bindCarrierSettings(nullptr);
    for (const auto& line : c.fetchLines) {
      EXPECT_TRUE(logs.has("DATA:pdp:fetchCarrierMTU", line)) << line;
    }
    const auto getLines = logs.texts("DATA:pdp:getMTU");
    if (c.getLine) {
      // The whole list is compared, so a second getMTU line fails too.
      EXPECT_EQ(getLines, std::vector<std::string>{c.getLine});
    } else if (c.mtu != pdp::kDefaultMTU) {
      // Where null goes with the default MTU, as in "not an array", the getMTU lines are not
      // compared.
      EXPECT_TRUE(getLines.empty());
    }
  }
}

}  // namespace
