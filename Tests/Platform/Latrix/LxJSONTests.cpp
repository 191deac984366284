// JSON of Tessaline values: the kinds read and written, nulls left out, "$" keys kept as keys,
// the nesting limit, and what cannot be written.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Platform/Latrix/LxJSON.h"
#include "Platform/Tessaline/Tessaline.h"
#include "Platform/Tessaline/TsConvert.h"

namespace {

using namespace hvu::ts;

TEST(LxJSON, ReadsEveryKindAndLeavesNullsOut) {
  auto value = lx::createWithJSONData(
      R"({"s":"t","i":-5,"big":9007199254740993,"d":1.5,"b":true,"f":false,"n":null,"a":[1,null,"x"],"$data":{"k":1}})");
  auto dict = as<TsDictionaryRef>(value.get());
  ASSERT_TRUE(dict);
  EXPECT_EQ(TsDictionaryGetCount(dict), 8);  // "n" left out
  EXPECT_EQ(asStdString(TsDictionaryGetValueForKey(dict, "s")), "t");
  int64_t i = 0;
  ASSERT_TRUE(convert_copy(TsDictionaryGetValueForKey(dict, "big"), i));
  EXPECT_EQ(i, 9007199254740993LL);  // integers stay exact
  auto d = as<TsNumberRef>(TsDictionaryGetValueForKey(dict, "d"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(TsNumberIsFloatType(d));
  EXPECT_EQ(TsGetTypeID(TsDictionaryGetValueForKey(dict, "b")), kTsTypeIDBoolean);
  EXPECT_EQ(TsDictionaryGetValueForKey(dict, "f"), TsBooleanGet(false));
  EXPECT_EQ(TsArrayGetCount(as<TsArrayRef>(TsDictionaryGetValueForKey(dict, "a"))), 2);
  // A server key beginning with "$" is an ordinary key, not a tagged value.
  EXPECT_EQ(TsGetTypeID(TsDictionaryGetValueForKey(dict, "$data")), kTsTypeIDDictionary);
}

TEST(LxJSON, BrokenTextAndTooDeepNestingDoNotParse) {
  for (const char* text : {"", "[", "{\"a\":}", "[1,]", "nul", "null", "\"\\ud800\""}) {
    EXPECT_FALSE(lx::createWithJSONData(text)) << text;
  }
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(lx::createWithJSONData(nested(lx::kMaximumDepth)));
  const std::string inner =
      std::string(lx::kMaximumDepth - 1, '[') + R"({"k":1})" + std::string(lx::kMaximumDepth - 1, ']');
  EXPECT_TRUE(lx::createWithJSONData(inner));
  EXPECT_FALSE(lx::createWithJSONData(nested(lx::kMaximumDepth + 1)));
  EXPECT_FALSE(lx::createWithJSONData(nested(100000)));  // no recursion through it
}

TEST(LxJSON, WritesPrettyTextThatReadsBackEqual) {
  auto value = lx::createWithJSONData(R"([{"action-name":"getPhoneNumber","request-id":1,"x":[true,2.5,"é"]}])");
  ASSERT_TRUE(value);
  auto text = lx::createJSONData(value.get());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find('\n'), std::string::npos);
  EXPECT_NE(text->find("é"), std::string::npos);  // UTF-8, not escaped
  auto back = lx::createWithJSONData(*text);
  EXPECT_TRUE(TsEqual(back.get(), value.get()));
}

TEST(LxJSON, RefusesDataDatesAndNaN) {
  auto data = makeTsDataFromBytes(std::vector<uint8_t>{1, 2});
  TsDateSharedRef date;
  ASSERT_TRUE(assign(date, std::chrono::system_clock::now()));
  auto nan = makeTsNumber(std::nan(""));
  for (TsTypeRef bad :
       {static_cast<TsTypeRef>(data.get()), static_cast<TsTypeRef>(date.get()), static_cast<TsTypeRef>(nan.get())}) {
    auto dict = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(dict.get(), "k", bad);
    auto list = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    TsArrayAppendValue(list.get(), dict.get());
    EXPECT_FALSE(lx::isValidJSONObject(list.get()));
    EXPECT_FALSE(lx::createJSONData(list.get()));
  }
  EXPECT_FALSE(lx::createJSONData(nullptr));
}

}  // namespace
