#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"

#include <cctype>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

constexpr const char* kNotPresent = "< Not Present >";

// The three IMSI characters after the MCC; 0 where the IMSI has ended (or is absent).
struct MncChars {
  char c1 = 0, c2 = 0, c3 = 0;
};

MncChars mncChars(const char* imsi) {
  MncChars m;
  if (imsi == nullptr) return m;
  size_t n = ::strnlen(imsi, 6);
  if (n > 3) m.c1 = imsi[3];
  if (n > 4) m.c2 = imsi[4];
  if (n > 5) m.c3 = imsi[5];
  return m;
}

bool in(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

bool isThreeDigitMcc(unsigned mcc) {
  switch (mcc) {
    case 302: case 310: case 311: case 312: case 313: case 314: case 315: case 316:
    case 338: case 342: case 344: case 346: case 348: case 350: case 352: case 360:
    case 364: case 365: case 366: case 376: case 732:
      return true;
    default:
      return false;
  }
}

bool threeDigitsFor405(const char* imsi, const MncChars& m) {
  if (imsi == nullptr) return true;
  switch (m.c1) {
    case '0': return !in(m.c2, "156789");
    case '1': return false;
    case '2': return !in(m.c2, "01234");
    case '3': return true;
    case '4': return m.c2 != '8';
    case '5': return !in(m.c2, "123456");
    case '6': return !in(m.c2, "67");
    case '7': return m.c2 != '0';
    default: return true;
  }
}

// The leading decimal integer of a text (0 when it has none), bounded to 16 bits.
unsigned leadingNumber(const char* text, size_t length) {
  unsigned v = 0;
  for (size_t i = 0; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (v > 0xFFFF) v = 0xFFFF;
  }
  return v;
}

}  // namespace

MobileCode::MobileCode(std::string text) : fText(std::move(text)) {
  if (fText.empty()) return;
  size_t i = 0;
  while (i < fText.size() && std::isspace(static_cast<unsigned char>(fText[i]))) ++i;
  fValue = static_cast<uint16_t>(leadingNumber(fText.data() + i, fText.size() - i));
}

MCCAndMNC::MCCAndMNC(const std::string& plmn) {
  if (plmn.size() > 3) {
    mcc = MCC(plmn.substr(0, 3));
    mnc = MNC(plmn.substr(3));
  }
}

bool MCCAndMNC::operator<(const MCCAndMNC& other) const {
  int c = mcc.text().compare(other.mcc.text());
  if (c != 0) return c < 0;
  return mnc.text() < other.mnc.text();
}

std::string toPlmnString(const MCC& mcc, const MNC& mnc) { return mcc.text() + mnc.text(); }

TsStringRef copyPlmnTsString(const MCC& mcc, const MNC& mnc) {
  return TsStringCreateWithStdString(toPlmnString(mcc, mnc));
}

std::string asString(const MCC& mcc) { return "[" + mcc.text() + "]"; }
std::string asString(const MNC& mnc) { return "[" + mnc.text() + "]"; }
std::string asString(const MCCAndMNC& plmn) { return asString(plmn.mcc) + "-" + asString(plmn.mnc); }
std::string asString(const std::optional<MCC>& mcc) { return mcc ? asString(*mcc) : kNotPresent; }
std::string asString(const std::optional<MNC>& mnc) { return mnc ? asString(*mnc) : kNotPresent; }

std::ostream& operator<<(std::ostream& out, const MCC& mcc) { return out << asString(mcc); }
std::ostream& operator<<(std::ostream& out, const MNC& mnc) { return out << asString(mnc); }
std::ostream& operator<<(std::ostream& out, const MCCAndMNC& plmn) { return out << asString(plmn); }
std::ostream& operator<<(std::ostream& out, const std::optional<MCC>& mcc) {
  return out << asString(mcc);
}
std::ostream& operator<<(std::ostream& out, const std::optional<MNC>& mnc) {
  return out << asString(mnc);
}

bool isThreeDigitMncForImsi(unsigned mcc, const char* imsi) {
  MncChars m = mncChars(imsi);
  switch (mcc) {
    case 330: return m.c1 == '1' && in(m.c2, "12") && m.c3 == '0';
    case 334: return m.c1 == '0' && in(m.c2, "259") && m.c3 == '0';
    case 738: return m.c1 == '0' && m.c2 == '0' && m.c3 == '2';
    case 405: return threeDigitsFor405(imsi, m);
    default: break;
  }
  if (mcc == 722 && m.c1 == '0' && m.c2 == '7') return false;
  if ((mcc == 0 || mcc == 101) && m.c1 == 'F' && m.c2 == 'A' && m.c3 == 'C') return true;
  if (!((mcc >= 301 && mcc <= 399) || (mcc >= 701 && mcc <= 799))) return false;
  return isThreeDigitMcc(mcc) || mcc == 722;
}

bool isThreeDigitMncForMcc(unsigned mcc, unsigned mnc) {
  switch (mcc) {
    case 330: return mnc == 110 || mnc == 120;
    case 334: return mnc == 20 || mnc == 50 || mnc == 90;
    case 405: return mnc >= 25 && !(mnc >= 48 && mnc <= 70);
    case 722: return mnc != 7;
    case 738: return mnc == 2;
    default: return isThreeDigitMcc(mcc);
  }
}

extern "C" bool _TsStringCopyMCCMNCFromIMSI(TsStringRef imsi, TsStringRef* outMcc,
                                            TsStringRef* outMnc) {
  if (imsi == nullptr || outMcc == nullptr || outMnc == nullptr) return false;
  TsIndex length = TsStringGetLength(imsi);
  if (length <= 2) return false;
  // A buffer one byte longer than the character count: text that needs more bytes (anything
  // beyond ASCII) does not convert, and such an IMSI is refused.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  if (!TsStringGetCString(imsi, buffer.data(), buffer.size(), kTsStringEncodingUTF8)) return false;
  unsigned mccValue = leadingNumber(buffer.data(), 3);
  bool three = isThreeDigitMncForImsi(mccValue, buffer.data());
  size_t mncLength = three ? 3 : 2;
  if (static_cast<size_t>(length) < 3 + mncLength) return false;
  TsStringRef mcc = TsStringCreateWithBytes(buffer.data(), 3, kTsStringEncodingUTF8);
  TsStringRef mnc = TsStringCreateWithBytes(buffer.data() + 3, mncLength, kTsStringEncodingUTF8);
  if (mcc == nullptr || mnc == nullptr) {
    TsRelease(mcc);
    TsRelease(mnc);
    return false;
  }
  *outMcc = mcc;
  *outMnc = mnc;
  return true;
}

bool copyMCCAndMNCFromIMSI(TsStringRef imsi, hvu::ts::TsSharedRef<TsStringRef>& mcc,
                           hvu::ts::TsSharedRef<TsStringRef>& mnc) {
  if (imsi != nullptr) {
    TsStringRef m = nullptr;
    TsStringRef n = nullptr;
    if (_TsStringCopyMCCMNCFromIMSI(imsi, &m, &n)) {
      mcc.resetAdopting(m);
      mnc.resetAdopting(n);
    }
  }
  return mcc && mnc;
}

std::pair<std::string, std::string> copyMccMncStringsFromImsi(TsStringRef imsi) {
  TsStringRef m = nullptr;
  TsStringRef n = nullptr;
  if (!_TsStringCopyMCCMNCFromIMSI(imsi, &m, &n)) return {};
  std::pair<std::string, std::string> out{std::string(TsStringGetView(m)),
                                          std::string(TsStringGetView(n))};
  TsRelease(m);
  TsRelease(n);
  return out;
}

std::pair<std::string, std::string> copyMccMncStringsFromImsi(const std::string& imsi) {
  auto s = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(imsi));
  return copyMccMncStringsFromImsi(s.get());
}
