#include "Platform/libhvutil/TextConverter.h"

#include <array>
#include <unordered_map>

#include "Platform/Tessaline/TsUnicode.h"
#include "Platform/libhvutil/CharsetConverter.h"

namespace hvu {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint32_t kReplacement = 0xFFFD;

using Table = std::array<uint16_t, 128>;  // code point per code; 0 none (no table holds U+0000 but '@')

struct Overlay {
  uint8_t code;
  uint16_t codePoint;
};

Table makeDefault() {
  static constexpr uint16_t kControl[32] = {
      '@',    0x00A3, '$',    0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, '\n',
      0x00D8, 0x00F8, '\r',   0x00C5, 0x00E5, 0x0394, '_',    0x03A6, 0x0393, 0x039B, 0x03A9,
      0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, kEsc,   0x00C6, 0x00E6, 0x00DF, 0x00C9};
  Table t{};
  for (int i = 0; i < 32; ++i) t[i] = kControl[i];
  for (int i = 0x20; i < 0x80; ++i) t[i] = static_cast<uint16_t>(i);
  t[0x24] = 0x00A4;
  t[0x40] = 0x00A1;
  t[0x5B] = 0x00C4;
  t[0x5C] = 0x00D6;
  t[0x5D] = 0x00D1;
  t[0x5E] = 0x00DC;
  t[0x5F] = 0x00A7;
  t[0x60] = 0x00BF;
  t[0x7B] = 0x00E4;
  t[0x7C] = 0x00F6;
  t[0x7D] = 0x00F1;
  t[0x7E] = 0x00FC;
  t[0x7F] = 0x00E0;
  return t;
}

template <size_t N>
Table overlay(Table t, const Overlay (&entries)[N]) {
  for (const auto& e : entries) t[e.code] = e.codePoint;
  return t;
}

constexpr Overlay kExtension[] = {{0x0A, 0x000C}, {0x14, '^'}, {0x28, '{'}, {0x29, '}'}, {0x2F, '\\'},
                                  {0x3C, '['},    {0x3D, '~'}, {0x3E, ']'}, {0x40, '|'}, {0x65, 0x20AC}};
constexpr Overlay kTurkishLocking[] = {{0x04, 0x20AC}, {0x07, 0x0131}, {0x0B, 0x011E}, {0x0C, 0x011F},
                                       {0x1C, 0x015E}, {0x1D, 0x015F}, {0x40, 0x0130}, {0x60, 0x00E7}};
constexpr Overlay kPortugueseLocking[] = {
    {0x04, 0x00EA}, {0x06, 0x00FA}, {0x07, 0x00ED}, {0x08, 0x00F3}, {0x09, 0x00E7}, {0x0B, 0x00D4},
    {0x0C, 0x00F4}, {0x0E, 0x00C1}, {0x0F, 0x00E1}, {0x12, 0x00AA}, {0x13, 0x00C7}, {0x14, 0x00C0},
    {0x15, 0x221E}, {0x16, '^'},    {0x17, '\\'},   {0x18, 0x20AC}, {0x19, 0x00D3}, {0x1A, '|'},
    {0x1C, 0x00C2}, {0x1D, 0x00E2}, {0x1E, 0x00CA}, {0x24, 0x00BA}, {0x40, 0x00CD}, {0x5B, 0x00C3},
    {0x5C, 0x00D5}, {0x5D, 0x00DA}, {0x60, '~'},    {0x7B, 0x00E3}, {0x7C, 0x00F5}, {0x7D, '`'}};
constexpr Overlay kTurkishShift[] = {{0x47, 0x011E}, {0x49, 0x0130}, {0x53, 0x015E}, {0x63, 0x00E7},
                                     {0x67, 0x011F}, {0x69, 0x0131}, {0x73, 0x015F}};
constexpr Overlay kSpanishShift[] = {{0x09, 0x00E7}, {0x41, 0x00C1}, {0x49, 0x00CD}, {0x4F, 0x00D3}, {0x55, 0x00DA},
                                     {0x61, 0x00E1}, {0x69, 0x00ED}, {0x6F, 0x00F3}, {0x75, 0x00FA}};
constexpr Overlay kPortugueseShift[] = {
    {0x05, 0x00EA}, {0x09, 0x00E7}, {0x0B, 0x00D4}, {0x0C, 0x00F4}, {0x0E, 0x00C1}, {0x0F, 0x00E1},
    {0x12, 0x03A6}, {0x13, 0x0393}, {0x15, 0x03A9}, {0x16, 0x03A0}, {0x17, 0x03A8}, {0x18, 0x03A3},
    {0x19, 0x0398}, {0x1F, 0x00CA}, {0x41, 0x00C0}, {0x49, 0x00CD}, {0x4F, 0x00D3}, {0x55, 0x00DA},
    {0x5B, 0x00C3}, {0x5C, 0x00D5}, {0x61, 0x00C2}, {0x69, 0x00ED}, {0x6F, 0x00F3}, {0x75, 0x00FA},
    {0x7B, 0x00E3}, {0x7C, 0x00F5}, {0x7F, 0x00E2}};

struct Tables {
  Table locking[4];
  Table shift[4];
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    Table def = makeDefault();
    out.locking[0] = def;
    out.locking[1] = overlay(def, kTurkishLocking);
    out.locking[2] = def;  // Spanish has no locking-shift table
    out.locking[3] = overlay(def, kPortugueseLocking);
    Table ext = overlay(Table{}, kExtension);
    out.shift[0] = ext;
    out.shift[1] = overlay(ext, kTurkishShift);
    out.shift[2] = overlay(ext, kSpanishShift);
    out.shift[3] = overlay(ext, kPortugueseShift);
    return out;
  }();
  return t;
}

// Code point to septet code; kShifted marks a code written after ESC.
constexpr uint16_t kShifted = 0x100;
constexpr uint16_t kNone = 0xFFFF;

struct Reverse {
  std::array<uint16_t, 256> latin;  // code points below 256
  std::unordered_map<uint32_t, uint16_t> other;

  uint16_t find(uint32_t cp) const {
    if (cp < 256) return latin[cp];
    auto it = other.find(cp);
    return it == other.end() ? kNone : it->second;
  }
};

Reverse makeReverse(const Table& main, const Table& shift) {
  Reverse r;
  r.latin.fill(kNone);
  auto put = [&](uint32_t cp, uint16_t value) {
    if (cp < 256) {
      if (r.latin[cp] == kNone) r.latin[cp] = value;
    } else {
      r.other.emplace(cp, value);
    }
  };
  for (int code = 0; code < 128; ++code) {
    if (code != kEsc) put(main[code], static_cast<uint16_t>(code));
  }
  for (int code = 0; code < 128; ++code) {
    if (shift[code] != 0) put(shift[code], static_cast<uint16_t>(code | kShifted));
  }
  return r;
}

const Reverse& reverse(TextConverter::Ucs2ToGsm7Tables table) {
  static const Reverse kDefault = makeReverse(tables().locking[0], tables().shift[0]);
  static const Reverse kTurkish = makeReverse(tables().locking[0], tables().shift[1]);
  return table == TextConverter::kGsm7TurkishShift ? kTurkish : kDefault;
}

int tableIndex(int32_t table) { return table >= 0 && table <= 3 ? table : 0; }

// The next code point of `utf8` at `i`; a malformed byte is U+FFFD and is skipped alone.
uint32_t nextCodePoint(std::string_view utf8, size_t& i) {
  uint32_t cp = 0;
  if (ts::unicode::decodeOne(utf8, i, cp)) return cp;
  ++i;
  return kReplacement;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CharsetConverter& korean() {
  thread_local CharsetConverter converter("CP949");
  return converter;
}

}  // namespace

void TextConverter::setHexSource(std::string_view hex) {
  fOctets = hexToOctets(hex);
  fPosition = 0;
}

std::string TextConverter::hexToOctets(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = hexValue(hex[i]);
    int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

void TextConverter::appendHex(std::string& out, const void* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t at = out.size();
  out.resize(at + 2 * length);
  for (size_t i = 0; i < length; ++i) {
    out[at++] = kDigits[p[i] >> 4];
    out[at++] = kDigits[p[i] & 0xF];
  }
}

std::string TextConverter::toHex(std::string_view octets) {
  std::string out;
  appendHex(out, octets.data(), octets.size());
  return out;
}

void TextConverter::gsm7ToUtf8(const uint8_t* septets, size_t count, int32_t lockingTable,
                               int32_t singleShiftTable, std::string& out) {
  const Table& main = tables().locking[tableIndex(lockingTable)];
  const Table& shift = tables().shift[tableIndex(singleShiftTable)];
  out.reserve(out.size() + count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t code = septets[i] & 0x7F;
    uint32_t cp;
    if (code != kEsc) {
      cp = main[code];
    } else if (i + 1 == count) {
      cp = ' ';
    } else {
      uint8_t next = septets[++i] & 0x7F;
      if (next == kEsc) {
        cp = ' ';
      } else if (shift[next] != 0) {
        cp = shift[next];
      } else {
        cp = main[next];
      }
    }
    ts::unicode::append(out, cp);
  }
}

bool TextConverter::utf8ToGsm7(std::string_view utf8, Ucs2ToGsm7Tables table, std::vector<uint8_t>& septets) {
  const Reverse& r = reverse(table);
  bool all = true;
  septets.reserve(septets.size() + utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint16_t v = r.find(nextCodePoint(utf8, i));
    if (v == kNone) {
      septets.push_back('?');
      all = false;
    } else if (v & kShifted) {
      septets.push_back(kEsc);
      septets.push_back(static_cast<uint8_t>(v & 0x7F));
    } else {
      septets.push_back(static_cast<uint8_t>(v));
    }
  }
  return all;
}

bool TextConverter::canConvertToGsm7(std::string_view utf8, Ucs2ToGsm7Tables table) {
  const Reverse& r = reverse(table);
  for (size_t i = 0; i < utf8.size();) {
    if (r.find(nextCodePoint(utf8, i)) == kNone) return false;
  }
  return true;
}

int TextConverter::getGsm7EncodedSize(uint32_t codePoint, Ucs2ToGsm7Tables table) {
  uint16_t v = reverse(table).find(codePoint);
  return v != kNone && (v & kShifted) ? 14 : 7;
}

size_t TextConverter::countSeptetsInMessage(std::string_view utf8, Ucs2ToGsm7Tables table) {
  const Reverse& r = reverse(table);
  size_t septets = 0;
  for (size_t i = 0; i < utf8.size();) {
    uint16_t v = r.find(nextCodePoint(utf8, i));
    septets += v != kNone && (v & kShifted) ? 2 : 1;
  }
  return septets;
}

size_t TextConverter::countCharactersInUtf8Message(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) units += nextCodePoint(utf8, i) > 0xFFFF ? 2 : 1;
  return units;
}

void TextConverter::packSeptets(const uint8_t* septets, size_t count, int startPosition, std::string& out) {
  if (count == 0) return;
  size_t fill = static_cast<size_t>((7 - startPosition % 7) % 7);
  size_t octets = (fill + 7 * count + 7) / 8;
  size_t at = out.size();
  out.resize(at + octets, '\0');
  char* base = out.data() + at;
  size_t bit = fill;
  for (size_t i = 0; i < count; ++i, bit += 7) {
    unsigned value = (septets[i] & 0x7Fu) << (bit % 8);
    base[bit / 8] = static_cast<char>(static_cast<uint8_t>(base[bit / 8]) | (value & 0xFF));
    if (value > 0xFF) base[bit / 8 + 1] = static_cast<char>(value >> 8);
  }
}

void TextConverter::unpackSeptets(std::string_view octets, size_t count, int startPosition,
                                  std::vector<uint8_t>& out) {
  size_t fill = static_cast<size_t>((7 - startPosition % 7) % 7);
  size_t bits = 8 * octets.size();
  size_t available = bits > fill ? (bits - fill) / 7 : 0;
  if (count > available) count = available;
  out.reserve(out.size() + count);
  const auto* p = reinterpret_cast<const uint8_t*>(octets.data());
  size_t bit = fill;
  for (size_t i = 0; i < count; ++i, bit += 7) {
    unsigned value = p[bit / 8] >> (bit % 8);
    if (bit % 8 > 1) value |= static_cast<unsigned>(p[bit / 8 + 1]) << (8 - bit % 8);
    out.push_back(static_cast<uint8_t>(value & 0x7F));
  }
}

void TextConverter::ucs2ToUtf8(std::string_view octets, std::string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(octets.data());
  size_t units = octets.size() / 2;
  out.reserve(out.size() + units * 2);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = static_cast<uint32_t>(p[2 * i]) << 8 | p[2 * i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = static_cast<uint32_t>(p[2 * i + 2]) << 8 | p[2 * i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ts::unicode::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    ts::unicode::append(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
}

void TextConverter::utf8ToUcs2(std::string_view utf8, std::string& out) {
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  out.reserve(out.size() + 2 * utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = nextCodePoint(utf8, i);
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

std::string TextConverter::ksc5601ToUtf8(std::string_view octets) {
  return korean().decode(octets).value_or(std::string());
}

std::optional<std::string> TextConverter::utf8ToKsc5601(std::string_view utf8) { return korean().encode(utf8); }

namespace {

// Octets of every basic-plane character in code page 949 (0 for a surrogate), from one
// conversion of the whole plane: sizing text character by character then costs no converter
// call. The code page's characters are one octet below 0x80 and two from a lead octet of 0x81
// up; one it lacks becomes its one-octet "?". Null when the code page cannot be converted to.
const std::array<uint8_t, 0x10000>* ksc5601Sizes() {
  static const std::array<uint8_t, 0x10000>* table = []() -> const std::array<uint8_t, 0x10000>* {
    std::string plane;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
      if (cp < 0xD800 || cp > 0xDFFF) ts::unicode::append(plane, cp);
    }
    std::optional<std::string> encoded = CharsetConverter("CP949").encode(plane);
    if (!encoded) return nullptr;
    auto* sizes = new std::array<uint8_t, 0x10000>();
    size_t at = 0;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const uint8_t n = at < encoded->size() && static_cast<uint8_t>((*encoded)[at]) >= 0x80 ? 2 : 1;
      (*sizes)[cp] = n;
      at += n;
    }
    // Anything else than one conversion per character in order would misalign the walk.
    if (at != encoded->size()) {
      delete sizes;
      return nullptr;
    }
    return sizes;
  }();
  return table;
}

}  // namespace

size_t TextConverter::ksc5601EncodedSize(uint32_t codePoint) {
  if (codePoint < 0x10000) {
    if (const std::array<uint8_t, 0x10000>* sizes = ksc5601Sizes()) return (*sizes)[codePoint];
  }
  return korean().encodedSize(codePoint);
}

TextConverter::DataCodingScheme TextConverter::decodeSmsDataCodingScheme(uint8_t dcs) {
  DataCodingScheme out;
  auto alphabet = [](unsigned bits) {
    switch (bits & 3) {
      case 1: return kEncoding8Bit;
      case 2: return kEncodingUcs2;
      default: return kEncodingGsm7;  // 11 is reserved and read as the default alphabet
    }
  };
  unsigned group = dcs >> 4;
  if (group <= 0x7) {
    out.compressed = (dcs & 0x20) != 0;
    out.encoding = alphabet(dcs >> 2);
    if (dcs & 0x10) out.messageClass = static_cast<MessageClass>(dcs & 3);
    out.automaticDeletion = (dcs & 0x40) != 0;
  } else if (group <= 0xB) {
    out.encoding = dcs == 0x84 ? kEncodingKsc5601 : kEncodingGsm7;
  } else if (group <= 0xE) {
    out.encoding = group == 0xE ? kEncodingUcs2 : kEncodingGsm7;
    out.discard = group == 0xC;
    out.mwiPresent = (dcs & 3) == 0;  // voice mail
    out.mwiActive = out.mwiPresent && (dcs & 0x08) != 0;
  } else {
    out.encoding = (dcs & 0x04) ? kEncoding8Bit : kEncodingGsm7;
    out.messageClass = static_cast<MessageClass>(dcs & 3);
  }
  return out;
}

}  // namespace hvu
