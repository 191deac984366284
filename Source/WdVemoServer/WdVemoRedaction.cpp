#include "Source/WdVemoServer/WdVemoRedaction.h"

#include <cctype>

namespace {

constexpr std::string_view kSecretKeys[] = {
    "kSettingsModelOldPassword", "kSettingsModelNewPassword", "kSettingsModelPin",
    "kSettingsModelPin2",        "kSubscriberPuk",            "kHvDeviceManagementIMSCredentialsList",
    // SIM authentication results and the UICC keys a client sends or receives.
    "kHvSimSupportSIMAuthenticationSres", "kHvSimSupportSIMAuthenticationKc",
    "kHvSimSupportUICCAuthenticationResKey", "kHvSimSupportUICCAuthenticationSresKey",
    "kHvSimSupportUICCAuthenticationKcKey", "kHvSimSupportUICCAuthenticationCkKey",
    "kHvSimSupportUICCAuthenticationIkKey", "kHvSimSupportUICCAuthenticationKsExtNafKey",
    // The voicemail indicator's text holds the carrier's IMAP password; phone-number
    // registration's signature and token.
    "kHvIndicatorsVoiceMailURL", "s", "t",
};

constexpr std::string_view kSecretWords[] = {"Password", "Pin", "Puk", "Secret", "Token", "Credential"};

// Depth bound: messages off the wire are already bounded, but redaction must not recurse on
// anything a caller builds.
constexpr int kMaxDepth = 64;

std::string_view lastWordPart(std::string_view key) {
  size_t end = key.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(key[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && !std::isupper(static_cast<unsigned char>(key[start - 1]))) --start;
  if (start > 0) --start;  // include the capital that begins the part
  return key.substr(start, end - start);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The word itself or its plural, in any case.
bool isSecretWord(std::string_view text) {
  for (auto w : kSecretWords) {
    if (equalsIgnoringCase(text, w)) return true;
    if (text.size() == w.size() + 1 && equalsIgnoringCase(text.substr(0, w.size()), w) &&
        (text.back() == 's' || text.back() == 'S')) {
      return true;
    }
  }
  return false;
}

vemo::object redact(const vemo::object& value, int depth) {
  if (depth > kMaxDepth) return vemo::makeString("<too deep>");
  if (value.isDictionary()) {
    vemo::dict in(value);
    vemo::dict out;
    in.forEach([&](const std::string& key, const vemo::object& v) {
      out.set_value(key, isSecretKey(key) ? vemo::makeString("<redacted>") : redact(v, depth + 1));
      return true;
    });
    return out;
  }
  if (value.isArray()) {
    vemo::array in(value);
    vemo::array out;
    for (size_t i = 0; i < in.size(); ++i) out.append(redact(in.at(i), depth + 1));
    return out;
  }
  return value;
}

}  // namespace

bool isSecretKey(std::string_view key) {
  for (auto k : kSecretKeys) {
    if (key == k) return true;
  }
  return isSecretWord(key) || isSecretWord(lastWordPart(key));
}

std::string redactedDescription(const vemo::object& value) { return redact(value, 0).description(); }
