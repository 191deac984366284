// The transaction elements: their dictionary, the identifier key chosen by the type, the content
// match and the description.

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsConvert.h"
#include "Tests/entitlements/EntitlementJson.h"
#include "entitlements/SubscriberTransactionElement.h"

namespace {

using namespace entitlements;
using entitlementstest::dictionary;
using entitlementstest::json;

TEST(SubscriberTransactionElement, EdgeCases) {
  // requestWithAction: exactly the two keys, named a request.
  auto request = SubscriberRequestTransactionElement::requestWithAction("x", 5);
  ASSERT_TRUE(request);
  EXPECT_EQ(json(request->info()), json(R"({"action-name":"x","request-id":5})"));
  EXPECT_EQ(request->type(), SubscriberTransactionElement::kRequestType);
  EXPECT_EQ(request->description().rfind("Type: Request, Info: ", 0), 0u) << request->description();

  // responseWithInfo reads "response-id"; the same dictionary as a plain element gives none.
  auto info = dictionary(R"({"response-id":5,"status":6000})");
  auto response = SubscriberResponseTransactionElement::responseWithInfo(info.get());
  EXPECT_EQ(response->identifier(), 5);
  EXPECT_EQ(response->description().rfind("Type: Response, Info: ", 0), 0u);
  auto plain = makeTransactionElement();
  plain->initWithInfo(info.get());
  EXPECT_EQ(plain->identifier(), std::nullopt);

  // setType moves the key, not the value.
  auto moved = SubscriberRequestTransactionElement::requestWithAction("y", 7);
  moved->setType(SubscriberTransactionElement::kResponseType);
  EXPECT_EQ(moved->identifier(), std::nullopt);
  moved->setIdentifier(9);
  EXPECT_EQ(json(moved->info()), json(R"({"action-name":"y","request-id":7,"response-id":9})"));
  moved->setType(SubscriberTransactionElement::kRequestType);
  EXPECT_EQ(moved->identifier(), 7);

  // matchContent: the four protocol keys alone match an empty dictionary, on a copy.
  auto protocol = makeTransactionElement();
  protocol->initWithInfo(dictionary(R"({"action-name":"a","request-id":1,"response-id":2,"payload":"p"})").get());
  auto empty = dictionary("{}");
  EXPECT_TRUE(protocol->matchContent(empty.get()));
  EXPECT_EQ(TsDictionaryGetCount(protocol->info()), 4);
  EXPECT_FALSE(protocol->matchContent(dictionary(R"({"payload":"p"})").get()));

  // initWithInfo copies: later changes to the given dictionary do not reach the element.
  auto given = hvu::ts::TsMutableDictionarySharedRef::adopt(
      TsDictionaryCreateMutableCopy(dictionary(R"({"action-name":"z","request-id":3})").get()));
  auto copied = makeTransactionElement();
  copied->initWithInfo(given.get());
  TsDictionarySetValueForKey(given.get(), "request-id", hvu::ts::makeTsNumber(int32_t{4}).get());
  TsDictionarySetValueForKey(given.get(), "extra", TsStringGetConstant("e"));
  EXPECT_EQ(json(copied->info()), json(R"({"action-name":"z","request-id":3})"));

  // Identifiers are exact 32-bit numbers only.
  for (const char* bad : {R"({"response-id":1.5})", R"({"response-id":1099511627776})", R"({"response-id":"1"})",
                          R"({"response-id":true})"}) {
    EXPECT_EQ(SubscriberResponseTransactionElement::responseWithInfo(dictionary(bad).get())->identifier(), std::nullopt)
        << bad;
  }
}

}  // namespace
