#include "Platform/Tessaline/TsStringsFile.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsFileIO.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUnicode.h"

namespace {

// Tables are small; anything past this is not one.
constexpr size_t kMaxTableBytes = size_t{16} << 20;

bool isSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// The text as code points, from the encoding its byte-order mark names.
bool decodeText(const uint8_t* p, size_t n, std::u32string& out, std::string* error) {
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    const bool little = p[0] == 0xFF;
    if (n % 2 != 0) return fail(error, "UTF-16 text with an odd number of bytes");
    out.reserve((n - 2) / 2);
    for (size_t i = 2; i < n; i += 2) {
      uint32_t u = little ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
      if (isHighSurrogate(u) && i + 3 < n) {
        uint32_t v = little ? (p[i + 2] | (p[i + 3] << 8)) : ((p[i + 2] << 8) | p[i + 3]);
        if (isLowSurrogate(v)) {
          out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      if (isSurrogate(u)) return fail(error, "a lone UTF-16 surrogate at byte " + std::to_string(i));
      out.push_back(u);
    }
    return true;
  }
  std::string_view s(reinterpret_cast<const char*>(p), n);
  size_t i = s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  out.reserve(s.size() - i);
  while (i < s.size()) {
    uint32_t cp = 0;
    size_t at = i;
    if (!ts::unicode::decodeOne(s, i, cp)) return fail(error, "malformed UTF-8 at byte " + std::to_string(at));
    out.push_back(cp);
  }
  return true;
}

class Parser {
 public:
  Parser(const std::u32string& text, std::string* error) : fText(text), fError(error) {}

  TsMutableDictionaryRef parse() {
    TsMutableDictionaryRef table = TsDictionaryCreateMutable();
    std::string key, value;
    for (;;) {
      if (!skipSpace()) break;
      if (atEnd()) return table;
      if (!quoted(key) || !skipSpace() || !expect('=') || !skipSpace() || !quoted(value) || !skipSpace() ||
          !expect(';')) {
        break;
      }
      TsStringRef k = TsStringCreateWithStdString(key);
      TsStringRef v = TsStringCreateWithStdString(value);
      if (k && v) TsDictionarySetValue(table, k, v);
      TsRelease(k);
      TsRelease(v);
      if (!k || !v) {
        error("a text the string type does not take");
        break;
      }
    }
    TsRelease(table);
    return nullptr;
  }

 private:
  bool atEnd() const { return fAt >= fText.size(); }
  char32_t peek(size_t ahead = 0) const { return fAt + ahead < fText.size() ? fText[fAt + ahead] : 0; }

  bool error(const std::string& why) {
    if (fError) *fError = why + " at character " + std::to_string(fAt);
    return false;
  }

  // White space and comments; false on an unterminated comment.
  bool skipSpace() {
    while (!atEnd()) {
      char32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++fAt;
      } else if (c == '/' && peek(1) == '/') {
        while (!atEnd() && peek() != '\n') ++fAt;
      } else if (c == '/' && peek(1) == '*') {
        size_t start = fAt;
        fAt += 2;
        while (!atEnd() && !(peek() == '*' && peek(1) == '/')) ++fAt;
        if (atEnd()) {
          fAt = start;
          return error("an unterminated comment");
        }
        fAt += 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool expect(char32_t c) {
    if (peek() != c || atEnd()) return error(std::string("a missing '") + static_cast<char>(c) + "'");
    ++fAt;
    return true;
  }

  // Four hexadecimal digits after "\U".
  bool hexUnit(uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      char32_t c = peek();
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return error("\\U without four hexadecimal digits");
      }
      unit = unit * 16 + d;
      ++fAt;
    }
    return true;
  }

  bool quoted(std::string& out) {
    out.clear();
    if (atEnd() || peek() != '"') return error("a missing opening quote");
    ++fAt;
    for (;;) {
      if (atEnd()) return error("a missing closing quote");
      char32_t c = fText[fAt++];
      if (c == '"') return true;
      if (c != '\\') {
        ts::unicode::append(out, c);
        continue;
      }
      if (atEnd()) return error("a missing closing quote");
      char32_t e = fText[fAt++];
      switch (e) {
        case '"':
        case '\\':
          ts::unicode::append(out, e);
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'U': {
          uint32_t unit = 0;
          if (!hexUnit(unit)) return false;
          if (isHighSurrogate(unit)) {
            uint32_t low = 0;
            if (peek() != '\\' || peek(1) != 'U') return error("a lone surrogate escape");
            fAt += 2;
            if (!hexUnit(low)) return false;
            if (!isLowSurrogate(low)) return error("a lone surrogate escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (isSurrogate(unit)) {
            return error("a lone surrogate escape");
          }
          ts::unicode::append(out, unit);
          break;
        }
        default:
          --fAt;
          return error("an unknown escape");
      }
    }
  }

  const std::u32string& fText;
  std::string* fError;
  size_t fAt = 0;
};

}  // namespace

TsDictionaryRef TsStringsFileCreateDictionaryWithBytes(const void* bytes, size_t length, std::string* error) {
  std::u32string text;
  if (length > 0 && bytes == nullptr) return nullptr;
  if (!decodeText(static_cast<const uint8_t*>(bytes), length, text, error)) return nullptr;
  return Parser(text, error).parse();
}

TsDictionaryRef TsStringsTableCopyDictionaryFromFile(const std::string& devicePath, std::string* error) {
  std::string bytes, why;
  if (ts::detail::readWholeFile(plat::path(devicePath), kMaxTableBytes, bytes, why) != ts::detail::ReadResult::kOk) {
    if (error) *error = why.empty() ? "no such file" : why;
    return nullptr;
  }
  std::string plistWhy;
  TsPropertyListRef plist =
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, &plistWhy);
  if (plist) {
    if (TsGetTypeID(plist) == kTsTypeIDDictionary) return static_cast<TsDictionaryRef>(plist);
    TsRelease(plist);
    if (error) *error = "a property list whose root is not a dictionary";
    return nullptr;
  }
  std::string textWhy;
  TsDictionaryRef table = TsStringsFileCreateDictionaryWithBytes(bytes.data(), bytes.size(), &textWhy);
  if (!table && error) *error = "neither a property list (" + plistWhy + ") nor a strings table (" + textWhy + ")";
  return table;
}
