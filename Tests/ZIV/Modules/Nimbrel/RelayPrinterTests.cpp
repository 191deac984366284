// The relay printer masks every secret wherever it sits in a record or message, and prints the
// rest as it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Hex.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"

namespace {

using hvu::ts::TsTypeSharedRef;

TsTypeSharedRef str(const char* s) { return TsTypeSharedRef::adopt(TsStringCreateWithCString(s)); }
TsTypeSharedRef dict(std::vector<std::pair<const char*, TsTypeSharedRef>> entries) {
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, v.get());
  return TsTypeSharedRef(d.get());
}
TsTypeSharedRef array(std::vector<TsTypeSharedRef> values) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (auto& v : values) TsArrayAppendValue(a.get(), v.get());
  return TsTypeSharedRef(a.get());
}

TEST(RelayPrinter, MasksEverySecretAndKeepsTheRest) {
  const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef, 0x51, 0x52, 0x53, 0x54};
  auto secretData = TsTypeSharedRef::adopt(TsDataCreate(bytes, sizeof bytes));
  const std::string hex = hvu::hexContiguous(bytes, sizeof bytes);
  struct Case {
    const char* what;
    TsTypeSharedRef value;
    std::vector<std::string> kept;  // texts the line still shows
  };
  const Case cases[] = {
      {"a secret record", dict({{"secret.acct1", secretData}, {"account.acct1", str("visible-account")}}),
       {"secret.acct1", "visible-account"}},
      {"the bootstrap set inside a message", dict({{"bootstrap", dict({{"secret.a", secretData}, {"secret.b", str("S3CRET")}})}}),
       {"secret.a", "secret.b"}},
      {"an individual secret", dict({{"cmd", str("individualSecret")}, {"value", str("S3CRET")}, {"device", str("dev-9")}}),
       {"individualSecret", "dev-9"}},
      {"a master token in an array", array({dict({{"masterToken", str("S3CRET")}, {"user", str("u-1")}})}), {"u-1"}},
      {"an expired token in a device record", dict({{"last-expired-token", str("S3CRET")}, {"hardware", str("W4,2")}}),
       {"last-expired-token", "W4,2"}},
      {"the IKE pair of a carrier bundle",
       dict({{"TechSettings", dict({{"IKE", dict({{"Username", str("S3CRET")}, {"Password", str("S3CRET")},
                                                   {"RemoteAddress", str("epdg.example")}})}})}}),
       {"Username", "Password", "epdg.example"}},
  };
  for (const Case& c : cases) {
    std::string line = describeRelayValue(c.value.get());
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << c.what << ": " << line;
    EXPECT_EQ(line.find(hex), std::string::npos) << c.what << ": " << line;
    EXPECT_NE(line.find(kRelayMaskedValue), std::string::npos) << c.what << ": " << line;
    for (const std::string& k : c.kept) EXPECT_NE(line.find(k), std::string::npos) << c.what << ": " << k << " in " << line;
  }
  // A "value" outside an individual-secret message is no secret.
  std::string plain = describeRelayValue(dict({{"cmd", str("other")}, {"value", str("shown-value")}}).get());
  EXPECT_NE(plain.find("shown-value"), std::string::npos) << plain;
  EXPECT_EQ(describeRelayValue(nullptr), TsDescription(nullptr));
}

// A value read from under a key is masked by the key it came from.
TEST(RelayPrinter, KeysWhoseValuesAreMasked) {
  for (const char* key : {"secret.acct1", "masterToken", "last-expired-token", "Password", "Username"}) {
    EXPECT_TRUE(isMaskedRelayKey(key)) << key;
  }
  for (const char* key : {"secret", "value", "RemoteAddress", "password", "account.acct1", ""}) {
    EXPECT_FALSE(isMaskedRelayKey(key)) << key;
  }
}

TEST(RelayPrinter, DeepValuesAreMaskedBelowTheBound) {
  TsTypeSharedRef v = dict({{"masterToken", str("S3CRET")}});
  for (int i = 0; i < 200; ++i) v = array({v});
  std::string line = describeRelayValue(v.get());
  EXPECT_EQ(line.find("S3CRET"), std::string::npos);
  EXPECT_NE(line.find(kRelayMaskedValue), std::string::npos);
}

}  // namespace
