#include <gtest/gtest.h>

#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Tests/ims/ImsTestSupport.h"
#include "ims/SDRegistrationMessages.h"

namespace {

using Dict = hvu::ts::TsSharedRef<TsDictionaryRef>;

Dict fromJson(const std::string& text) {
  return Dict::adopt(static_cast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(text))));
}
bool sameAs(TsMutableDictionaryRef made, const std::string& expected) {
  const Dict owned = Dict::adopt(made);
  return imstest::sameValue(hvu::ts_to_vemo(owned.get()), vemo::fromJson(expected));
}

TEST(SDRegistrationMessages, RegistrationParamsCarryTheDaemonsServiceOrderStackAndTransport) {
  EXPECT_TRUE(sameAs(SDCreateRegistrationParams(kServiceVoice, false),
                     R"({"kRegServicesMask":2,"kPreferredMediaStackKey":"kPreferredMediaStackBaseband",)"
                     R"("kRegTransportMode":"kRegTransportModeLTE"})"));
  EXPECT_TRUE(sameAs(SDCreateRegistrationParams(kServiceSms, true),
                     R"({"kRegServicesMask":1,"kPreferredMediaStackKey":"kPreferredMediaStackAP",)"
                     R"("kRegTransportMode":"kRegTransportModeWifi"})"));
  // Only the two service bits go out.
  EXPECT_TRUE(sameAs(SDCreateRegistrationParams(0xF3, false),
                     R"({"kRegServicesMask":3,"kPreferredMediaStackKey":"kPreferredMediaStackBaseband",)"
                     R"("kRegTransportMode":"kRegTransportModeLTE"})"));
  EXPECT_TRUE(sameAs(SDCreateLimitedAccessParams(false),
                     R"({"kRegServicesMask":1,"kPreferredMediaStackKey":"kPreferredMediaStackBaseband",)"
                     R"("kRegTransportMode":"kRegTransportModeLTE"})"));
}

TEST(SDRegistrationMessages, RegisteredServices) {
  EXPECT_EQ(SDReadRegisteredServices(fromJson(R"({"kRegServicesMask":2})").get()), 2u);
  EXPECT_EQ(SDReadRegisteredServices(fromJson(R"({"kRegServicesMask":"2"})").get()), std::nullopt);
  EXPECT_EQ(SDReadRegisteredServices(fromJson(R"({"kRegServicesMask":-1})").get()), std::nullopt);
  EXPECT_EQ(SDReadRegisteredServices(fromJson(R"({})").get()), std::nullopt);
  EXPECT_EQ(SDReadRegisteredServices(nullptr), std::nullopt);
}

TEST(SDRegistrationMessages, Termination) {
  struct Case {
    const char* json;  // null for no dictionary
    bool onIWLan;
    uint32_t reason;
    int64_t retry;
    bool aware;
    bool flush;
  };
  const Case cases[] = {
      {nullptr, false, 0, -1, false, false},
      {R"({})", false, 0, -1, false, false},
      {R"({"kRegFailureReason":3,"kRegRetryAfter":60,"kRegNetworkAware":true,"kRegSipError":408})", false, 3, 60,
       true, true},
      {R"({"kRegFailureReason":5,"kRegSipError":408})", true, 5, -1, false, false},  // no SIP error on iWLAN
      {R"({"kRegFailureReason":1,"kRegSipError":503})", false, 1, -1, false, false},
      {R"({"kRegFailureReason":"x","kRegRetryAfter":"y","kRegNetworkAware":"z"})", false, 0, -1, false, false},
      {R"({"kRegFailureReason":263})", false, 7, -1, false, false},  // an 8-bit value on the wire
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "null");
    const Dict d = c.json ? fromJson(c.json) : Dict();
    const auto t = SDReadTermination(d.get(), c.onIWLan);
    EXPECT_EQ(t.fReason, c.reason);
    EXPECT_EQ(t.fRetryAfter, c.retry);
    EXPECT_EQ(t.fNetworkAware, c.aware);
    EXPECT_EQ(t.fFlushPackets, c.flush);
  }
}

}  // namespace
