#pragma once
// Mobile country and network codes as the daemon names networks and subscriptions: the value
// types, the rules that decide whether an MNC has two or three digits, the split of an IMSI and
// the printed forms.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

// A code as given (normally decimal digits) with its number; 0xFFFF and "" when not set.
class MobileCode {
 public:
  static constexpr uint16_t kNotSet = 0xFFFF;

  MobileCode() = default;
  // The text is kept unchanged; its number is read as an unsigned decimal: leading blanks are
  // skipped, reading stops at the first non-digit, a text that starts with anything else gives
  // 0, and a number above 65535 gives 65535. The empty text leaves the number unset.
  explicit MobileCode(std::string text);

  uint16_t value() const { return fValue; }
  const std::string& text() const { return fText; }
  bool isSet() const { return fValue != kNotSet || !fText.empty(); }

 protected:
  uint16_t fValue = kNotSet;
  std::string fText;
};

class MCC : public MobileCode {
 public:
  using MobileCode::MobileCode;
  bool operator==(const MCC& other) const { return fValue == other.fValue && fText == other.fText; }
  bool operator!=(const MCC& other) const { return !(*this == other); }
};

class MNC : public MobileCode {
 public:
  using MobileCode::MobileCode;
  bool operator==(const MNC& other) const { return fValue == other.fValue && fText == other.fText; }
  bool operator!=(const MNC& other) const { return !(*this == other); }
};

// The key of maps of network data and an argument of named events: ordered by MCC text, then
// MNC text, as string comparisons; the numbers take no part in the order.
struct MCCAndMNC {
  MCC mcc;
  MNC mnc;

  MCCAndMNC() = default;
  MCCAndMNC(MCC m, MNC n) : mcc(std::move(m)), mnc(std::move(n)) {}
  MCCAndMNC(const std::string& mccText, const std::string& mncText) : mcc(mccText), mnc(mncText) {}
  // MCC and MNC digits together: split after the third character. Three characters or fewer
  // leave both parts unset.
  explicit MCCAndMNC(const std::string& plmn);

  bool operator<(const MCCAndMNC& other) const;
  bool operator==(const MCCAndMNC& other) const { return mcc == other.mcc && mnc == other.mnc; }
  bool operator!=(const MCCAndMNC& other) const { return !(*this == other); }
};

// MCC text followed by MNC text.
std::string toPlmnString(const MCC& mcc, const MNC& mnc);
// The same as a new Tessaline string, owned by the caller.
TsStringRef copyPlmnTsString(const MCC& mcc, const MNC& mnc);

// "[310]", "[]" when unset; "[310]-[410]"; "< Not Present >" for an empty optional.
std::string asString(const MCC& mcc);
std::string asString(const MNC& mnc);
std::string asString(const MCCAndMNC& plmn);
std::string asString(const std::optional<MCC>& mcc);
std::string asString(const std::optional<MNC>& mnc);
std::ostream& operator<<(std::ostream& out, const MCC& mcc);
std::ostream& operator<<(std::ostream& out, const MNC& mnc);
std::ostream& operator<<(std::ostream& out, const MCCAndMNC& plmn);
std::ostream& operator<<(std::ostream& out, const std::optional<MCC>& mcc);
std::ostream& operator<<(std::ostream& out, const std::optional<MNC>& mnc);

// Whether the MNC of an IMSI with this MCC has three digits, from the three IMSI characters
// after the MCC. `imsi` (zero-terminated) may be null; characters past its end match nothing.
bool isThreeDigitMncForImsi(unsigned mcc, const char* imsi);
// The same decision where MCC and MNC are known only as numbers (without leading zeros). For
// MCC 405 the two rules differ for some MNCs; each serves its own callers unchanged.
bool isThreeDigitMncForMcc(unsigned mcc, unsigned mnc);

extern "C" {
// Splits an IMSI into new MCC and MNC strings for the caller. False, with the outs untouched,
// for a null argument or an IMSI too short for its MNC.
bool _TsStringCopyMCCMNCFromIMSI(TsStringRef imsi, TsStringRef* outMcc, TsStringRef* outMnc);
}

// Stores each string obtained into its holder; true when both holders then hold a string.
// A failed split leaves the holders as they were.
bool copyMCCAndMNCFromIMSI(TsStringRef imsi, hvu::ts::TsSharedRef<TsStringRef>& mcc,
                           hvu::ts::TsSharedRef<TsStringRef>& mnc);
// (MCC text, MNC text); both empty unless both parts were found.
std::pair<std::string, std::string> copyMccMncStringsFromImsi(TsStringRef imsi);
std::pair<std::string, std::string> copyMccMncStringsFromImsi(const std::string& imsi);
