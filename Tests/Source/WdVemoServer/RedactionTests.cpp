/*
 * Checks which message keys count as secret and how a message is printed once their values are
 * hidden. The first test runs a table of keys through isSecretKey; the second prints parsed
 * messages with redactedDescription and searches the text. Together they fix both directions: a
 * secret must not reach the text, and ordinary keys must stay readable.
 */
#include <gtest/gtest.h>

#include "Platform/Vemo/VemoJson.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"

namespace {

TEST(Redaction, SecretKeys) {
  struct Case {
    const char* key;
    bool secret;
  };
  // Near misses matter as much as hits: kSettingsModelPin2 is secret, yet kSubscriberPinRetryCount
  // is not, because Pin is not its last word, and kPinned only starts with those letters. The
  // empty key must give false.
  const Case cases[] = {
      {"kSettingsModelOldPassword", true},
      {"kSettingsModelPin2", true},
      {"kSubscriberPuk", true},
      {"kHvDeviceManagementIMSCredentialsList", true},
      {"kHvSimSupportSIMAuthenticationSres", true},
      {"kHvSimSupportSIMAuthenticationKc", true},
      {"kHvSimSupportUICCAuthenticationResKey", true},
      {"kHvSimSupportUICCAuthenticationSresKey", true},
      {"kHvSimSupportUICCAuthenticationKcKey", true},
      {"kHvSimSupportUICCAuthenticationCkKey", true},
      {"kHvSimSupportUICCAuthenticationIkKey", true},
      {"kHvSimSupportUICCAuthenticationKsExtNafKey", true},
      {"kHvSimSupportUICCAuthenticationRandKey", false},  // the challenge, not a secret
      {"kSimPin", true},
      {"kAuthToken", true},
      {"kAuthTokens", true},
      {"kClientSecret", true},
      {"kImsCredential", true},
      {"kWatchdogPing", false},
      {"kSubscriberPinRetryCount", false},
      {"kRequest", false},
      {"kPinned", false},
      {"Pin", true},
      // Any case, as the whole key or its last word part (APN dictionaries use lower case).
      {"password", true},
      {"Password", true},
      {"PASSWORD", true},
      {"passwords", true},
      {"kApnPassword", true},
      {"token", true},
      {"kSettingsModelPin", true},
      // The voicemail indicator's text (an IMAP password inside) and phone-number
      // registration's signature and token; other one-letter keys stay.
      {"kHvIndicatorsVoiceMailURL", true},
      {"s", true},
      {"t", true},
      {"n", false},
      {"timeout", false},
      {"username", false},
      {"apn", false},
      {"pinned", false},
      {"passwordHint", false},
      {"", false},
  };
  // The streamed key names the failing row, since all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(isSecretKey(c.key), c.secret) << c.key;
}

TEST(Redaction, ReplacesSecretValuesAtAnyDepth) {
  vemo::object m = vemo::fromJson(
      R"({"kRequest":"kSettingsModelSetPin","kSettingsModelPin":"1234",
          "kList":[{"kAuthToken":"abc","kCount":2}],"kWatchdogPing":true})");
  std::string text = redactedDescription(m);
  EXPECT_EQ(text.find("1234"), std::string::npos) << text;
  std::string apn = redactedDescription(vemo::fromJson(R"({"3GPP":{"apn":"a","username":"u","password":"s3cret"}})"));
  // An exact match: the entries keep their input order, and only the password's value is replaced,
  // two dictionaries deep.
  EXPECT_EQ(apn, R"({"3GPP": {"apn": "a", "username": "u", "password": "<redacted>"}})");
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
  // This value ends in Pin but sits under kRequest, so it stays: the key decides, not the value.
  EXPECT_NE(text.find("kSettingsModelSetPin"), std::string::npos) << text;
  EXPECT_NE(text.find("kWatchdogPing"), std::string::npos) << text;
  // The message itself is untouched.
  EXPECT_EQ(vemo::dict(m).getString("kSettingsModelPin"), "1234");
}

}  // namespace
