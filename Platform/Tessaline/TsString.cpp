#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <unordered_map>

#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsUnicode.h"

using ts::detail::require;

namespace ts::unicode {

bool decodeOne(std::string_view s, size_t& i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    i += 1;
    return true;
  }
  size_t n;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n;
  return true;
}

bool isValidUTF8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    if (!decodeOne(s, i, cp)) return false;
  }
  return true;
}

void append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  uint32_t cp;
  while (i < s.size() && decodeOne(s, i, cp)) out += static_cast<char32_t>(cp);
  return out;
}

namespace {
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}
}  // namespace

uint32_t fold(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t l = utf8Locale();
  return l ? static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(cp), l)) : cp;
}

uint32_t upper(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  locale_t l = utf8Locale();
  return l ? static_cast<uint32_t>(::towupper_l(static_cast<wint_t>(cp), l)) : cp;
}

}  // namespace ts::unicode

namespace {

namespace uni = ts::unicode;

TsStringRef make(std::string text) { return new TsString(std::move(text)); }

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

int compareCodePoints(const std::u32string& a, const std::u32string& b, TsStringCompareFlags flags) {
  const bool ci = flags & kTsCompareCaseInsensitive;
  const bool numeric = flags & kTsCompareNumerically;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (numeric && isDigit(a[i]) && isDigit(b[j])) {
      while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDigit(a[i + 1])) ++i;
      while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDigit(b[j + 1])) ++j;
      size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
      for (; i < ei; ++i, ++j) {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      }
      continue;
    }
    uint32_t ca = a[i], cb = b[j];
    if (ci) {
      ca = uni::fold(ca);
      cb = uni::fold(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i, ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::u32string prepared(TsStringRef s, bool ci) {
  std::u32string v = uni::decode(s->fText);
  if (ci) {
    for (auto& c : v) c = static_cast<char32_t>(uni::fold(c));
  }
  return v;
}

// Byte offset of character `index` (index may equal the length).
bool byteOffset(const std::string& text, TsIndex index, size_t& offset) {
  size_t i = 0;
  uint32_t cp;
  for (TsIndex k = 0; k < index; ++k) {
    if (i >= text.size() || !uni::decodeOne(text, i, cp)) return false;
  }
  offset = i;
  return true;
}

bool needsQuotes(const std::string& t) {
  if (t.empty()) return true;
  for (unsigned char c : t) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '/' || c == ':' || c >= 0x80)) return true;
  }
  return false;
}

}  // namespace

TsString::TsString(std::string text, bool immortal) : Object(kTsTypeIDString, immortal), fText(std::move(text)) {}

bool TsString::equals(const Object& other) const { return fText == static_cast<const TsString&>(other).fText; }
size_t TsString::hash() const { return std::hash<std::string>()(fText); }

void TsString::describe(std::string& out, int indent) const {
  if (indent == 0 || !needsQuotes(fText)) {
    out += fText;
    return;
  }
  out += '"';
  for (char c : fText) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

TsTypeID TsStringGetTypeID() { return kTsTypeIDString; }

TsStringRef TsStringCreateWithBytes(const void* bytes, size_t length, TsStringEncoding encoding) {
  if (!bytes && length) return nullptr;
  std::string_view in(static_cast<const char*>(bytes), length);
  switch (encoding) {
    case kTsStringEncodingUTF8:
      if (!uni::isValidUTF8(in)) return nullptr;
      return make(std::string(in));
    case kTsStringEncodingASCII:
      for (unsigned char c : in) {
        if (c >= 0x80) return nullptr;
      }
      return make(std::string(in));
    case kTsStringEncodingISOLatin1: {
      std::string out;
      out.reserve(length);
      for (unsigned char c : in) uni::append(out, c);
      return make(std::move(out));
    }
  }
  return nullptr;
}

TsStringRef TsStringCreateWithCString(const char* text, TsStringEncoding encoding) {
  if (!text) return nullptr;
  return TsStringCreateWithBytes(text, std::strlen(text), encoding);
}

TsStringRef TsStringCreateWithStdString(std::string_view utf8) {
  return TsStringCreateWithBytes(utf8.data(), utf8.size(), kTsStringEncodingUTF8);
}

TsStringRef TsStringCreateWithFormat(const char* format, ...) {
  if (!format) return nullptr;
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return nullptr;
  }
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, ap2);
  va_end(ap2);
  if (!uni::isValidUTF8(out)) return nullptr;
  return make(std::move(out));
}

TsStringRef TsStringCreateCopy(TsStringRef s) { return static_cast<TsStringRef>(TsRetain(s)); }

TsStringRef TsStringCreateWithSubstring(TsStringRef s, TsRange r) {
  require(s, kTsTypeIDString, __func__);
  if (r.location < 0 || r.length < 0) return nullptr;
  size_t from, to;
  if (!byteOffset(s->fText, r.location, from)) return nullptr;
  std::string_view rest(s->fText);
  rest.remove_prefix(from);
  if (!byteOffset(std::string(rest), r.length, to)) return nullptr;
  return make(std::string(rest.substr(0, to)));
}

TsStringRef TsStringCreateByCombiningStrings(const TsStringRef* strings, size_t count, TsStringRef separator) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    require(strings[i], kTsTypeIDString, __func__);
    if (i && separator) out += separator->fText;
    out += strings[i]->fText;
  }
  return make(std::move(out));
}

TsStringRef TsStringGetConstant(std::string_view utf8) {
  static std::mutex* lock = new std::mutex;
  static auto* table = new std::unordered_map<std::string, TsStringRef>;
  std::lock_guard<std::mutex> guard(*lock);
  auto it = table->find(std::string(utf8));
  if (it != table->end()) return it->second;
  if (!uni::isValidUTF8(utf8)) ts::detail::broken("constant string is not UTF-8");
  TsStringRef s = new TsString(std::string(utf8), true);
  table->emplace(std::string(utf8), s);
  return s;
}

TsIndex TsStringGetLength(TsStringRef s) {
  if (!s) return 0;
  require(s, kTsTypeIDString, __func__);
  int64_t n = s->fLength.load(std::memory_order_relaxed);
  if (n < 0) {
    n = 0;
    for (unsigned char c : s->fText) n += (c & 0xC0) != 0x80;
    s->fLength.store(n, std::memory_order_relaxed);
  }
  return n;
}

size_t TsStringGetUTF8Length(TsStringRef s) {
  if (!s) return 0;
  require(s, kTsTypeIDString, __func__);
  return s->fText.size();
}

uint32_t TsStringGetCharacterAtIndex(TsStringRef s, TsIndex index) {
  require(s, kTsTypeIDString, __func__);
  size_t off;
  if (index < 0 || !byteOffset(s->fText, index, off) || off >= s->fText.size()) return 0;
  uint32_t cp = 0;
  uni::decodeOne(s->fText, off, cp);
  return cp;
}

const char* TsStringGetUTF8(TsStringRef s) {
  require(s, kTsTypeIDString, __func__);
  return s->fText.c_str();
}

std::string_view TsStringGetView(TsStringRef s) {
  if (!s) return {};
  require(s, kTsTypeIDString, __func__);
  return s->fText;
}

bool TsStringGetEncodedLength(TsStringRef s, TsStringEncoding encoding, size_t* length) {
  require(s, kTsTypeIDString, __func__);
  size_t n = 0;
  switch (encoding) {
    case kTsStringEncodingUTF8:
      n = s->fText.size();
      break;
    case kTsStringEncodingASCII:
      for (unsigned char c : s->fText) {
        if (c >= 0x80) return false;
      }
      n = s->fText.size();
      break;
    case kTsStringEncodingISOLatin1:
      for (char32_t c : uni::decode(s->fText)) {
        if (c > 0xFF) return false;
        ++n;
      }
      break;
    default:
      return false;
  }
  if (length) *length = n;
  return true;
}

bool TsStringGetCString(TsStringRef s, char* buffer, size_t bufferSize, TsStringEncoding encoding) {
  require(s, kTsTypeIDString, __func__);
  if (!buffer || bufferSize == 0) return false;
  buffer[0] = '\0';
  size_t needed;
  if (!TsStringGetEncodedLength(s, encoding, &needed) || needed + 1 > bufferSize) return false;
  if (encoding == kTsStringEncodingISOLatin1) {
    size_t k = 0;
    for (char32_t c : uni::decode(s->fText)) buffer[k++] = static_cast<char>(c);
    buffer[k] = '\0';
  } else {
    std::memcpy(buffer, s->fText.data(), needed);
    buffer[needed] = '\0';
  }
  return true;
}

TsComparisonResult TsStringCompare(TsStringRef a, TsStringRef b, TsStringCompareFlags flags) {
  require(a, kTsTypeIDString, __func__);
  require(b, kTsTypeIDString, __func__);
  int r;
  if ((flags & (kTsCompareCaseInsensitive | kTsCompareNumerically)) == 0) {
    r = a->fText.compare(b->fText);  // UTF-8 byte order is code-point order
  } else {
    r = compareCodePoints(uni::decode(a->fText), uni::decode(b->fText), flags);
  }
  return r < 0 ? kTsCompareLessThan : (r > 0 ? kTsCompareGreaterThan : kTsCompareEqualTo);
}

TsRange TsStringFind(TsStringRef s, TsStringRef find, TsStringCompareFlags flags) {
  require(s, kTsTypeIDString, __func__);
  require(find, kTsTypeIDString, __func__);
  const bool ci = flags & kTsCompareCaseInsensitive;
  std::u32string hay = prepared(s, ci), needle = prepared(find, ci);
  const TsRange none{kTsNotFound, 0};
  if (needle.empty() || needle.size() > hay.size()) return none;
  const size_t last = hay.size() - needle.size();
  auto matchAt = [&](size_t at) { return hay.compare(at, needle.size(), needle) == 0; };
  const auto len = static_cast<TsIndex>(needle.size());
  if (flags & kTsCompareAnchored) {
    size_t at = (flags & kTsCompareBackwards) ? last : 0;
    return matchAt(at) ? TsRange{static_cast<TsIndex>(at), len} : none;
  }
  if (flags & kTsCompareBackwards) {
    for (size_t at = last + 1; at-- > 0;) {
      if (matchAt(at)) return {static_cast<TsIndex>(at), len};
    }
    return none;
  }
  for (size_t at = 0; at <= last; ++at) {
    if (matchAt(at)) return {static_cast<TsIndex>(at), len};
  }
  return none;
}

bool TsStringHasPrefix(TsStringRef s, TsStringRef prefix, TsStringCompareFlags flags) {
  if (TsStringGetUTF8Length(prefix) == 0) return true;
  return TsStringFind(s, prefix, (flags & kTsCompareCaseInsensitive) | kTsCompareAnchored).location == 0;
}

bool TsStringHasSuffix(TsStringRef s, TsStringRef suffix, TsStringCompareFlags flags) {
  if (TsStringGetUTF8Length(suffix) == 0) return true;
  return TsStringFind(s, suffix, (flags & kTsCompareCaseInsensitive) | kTsCompareAnchored | kTsCompareBackwards)
             .location != kTsNotFound;
}

const TsArray* TsStringCreateArrayBySeparatingStrings(TsStringRef s, TsStringRef separator) {
  require(s, kTsTypeIDString, __func__);
  require(separator, kTsTypeIDString, __func__);
  TsMutableArrayRef out = TsArrayCreateMutable();
  const std::string& t = s->fText;
  const std::string& sep = separator->fText;
  size_t from = 0;
  while (true) {
    size_t at = sep.empty() ? std::string::npos : t.find(sep, from);
    TsStringRef part = make(t.substr(from, at == std::string::npos ? std::string::npos : at - from));
    TsArrayAppendValue(out, part);
    TsRelease(part);
    if (at == std::string::npos) break;
    from = at + sep.size();
  }
  TsArrayRef frozen = TsArrayCreateCopy(out);
  TsRelease(out);
  return frozen;
}

static TsStringRef mapped(TsStringRef s, uint32_t (*f)(uint32_t)) {
  require(s, kTsTypeIDString, __func__);
  std::string out;
  out.reserve(s->fText.size());
  for (char32_t c : uni::decode(s->fText)) uni::append(out, f(c));
  return make(std::move(out));
}

TsStringRef TsStringCreateLowercase(TsStringRef s) { return mapped(s, uni::fold); }
TsStringRef TsStringCreateUppercase(TsStringRef s) { return mapped(s, uni::upper); }

bool TsStringGetInt64Value(TsStringRef s, int64_t* value) {
  require(s, kTsTypeIDString, __func__);
  const char* p = s->fText.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  if (errno == ERANGE || end == p) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  if (value) *value = v;
  return true;
}
