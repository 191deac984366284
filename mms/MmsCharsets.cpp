#include "mms/MmsCharsets.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ZIV/Modules/SMS/Source/MessagingLog.h"

const MmsCharsetRow kMmsCharsetTable[] = {
    {1015, "utf-16", "UTF-16"},
    {3, "us-ascii", "US-ASCII"},
    {4, "iso-8859-1", "ISO-8859-1"},
    {5, "iso-8859-2", "ISO-8859-2"},
    {6, "iso-8859-3", "ISO-8859-3"},
    {7, "iso-8859-4", "ISO-8859-4"},
    {8, "iso-8859-5", "ISO-8859-5"},
    {9, "iso-8859-6", "ISO-8859-6"},
    {10, "iso-8859-7", "ISO-8859-7"},
    {11, "iso-8859-8", "ISO-8859-8"},
    {12, "iso-8859-9", "ISO-8859-9"},
    {13, "iso-8859-10", "ISO-8859-10"},
    {17, "shift_jis", "SHIFT_JIS"},
    {18, "euc-jp", "EUC-JP"},
    {36, "ks_c_5601-1987", "CP949"},
    {37, "iso-2022-kr", "ISO-2022-KR"},
    {38, "euc-kr", "CP949"},
    {39, "iso-2022-jp", "ISO-2022-JP"},
    {40, "iso-2022-jp-2", "ISO-2022-JP-2"},
    {63, "jis_c6226-1983", nullptr},  // no converter in the C library
    {104, "iso-2022-cn", "ISO-2022-CN"},
    {105, "iso-2022-cn-ext", "ISO-2022-CN-EXT"},
    {106, "utf-8", "UTF-8"},
    {109, "iso-8859-13", "ISO-8859-13"},
    {110, "iso-8859-14", "ISO-8859-14"},
    {111, "iso-8859-15", "ISO-8859-15"},
    {113, "gbk", "GBK"},
    {114, "gb18030", "GB18030"},
    {1015, "utf-16", "UTF-16"},
    {2009, "ibm850", "IBM850"},
    {2025, "gb2312", "GB2312"},
    {2026, "big5", "BIG5"},
    {2027, "macintosh", "MACINTOSH"},
    {2011, "ibm437", "IBM437"},
    {2010, "ibm852", "IBM852"},
    {2047, "ibm857", "IBM857"},
    {2049, "ibm861", "IBM861"},
    {2051, "ibm864", "IBM864"},
    {2054, "ibm869", "IBM869"},
    {2084, "koi8-r", "KOI8-R"},
    {2085, "hz-gb-2312", nullptr},  // no converter in the C library
    {2086, "ibm866", "IBM866"},
    {2087, "ibm775", "IBM775"},
    {2101, "big5-hkscs", "BIG5-HKSCS"},
    {2250, "windows-1250", "WINDOWS-1250"},
    {2251, "windows-1251", "WINDOWS-1251"},
    {2252, "windows-1252", "WINDOWS-1252"},
    {2253, "windows-1253", "WINDOWS-1253"},
    {2254, "windows-1254", "WINDOWS-1254"},
    {2255, "windows-1255", "WINDOWS-1255"},
    {2256, "windows-1256", "WINDOWS-1256"},
    {2257, "windows-1257", "WINDOWS-1257"},
    {2258, "windows-1258", "WINDOWS-1258"},
    {0, "UNKNOWN", nullptr},
};
const size_t kMmsCharsetTableSize = sizeof kMmsCharsetTable / sizeof kMmsCharsetTable[0];

namespace {

constexpr const char* kUtf16 = "UTF-16";

struct CharsetMaps {
  std::unordered_map<uint32_t, const MmsCharsetRow*> byNumber;
  std::unordered_map<std::string, const MmsCharsetRow*> byName;
};

const CharsetMaps& maps() {
  static const CharsetMaps built = [] {
    CharsetMaps m;
    for (size_t i = 0; i + 1 < kMmsCharsetTableSize; ++i) {  // the terminating row is no charset
      m.byNumber[kMmsCharsetTable[i].fMibEnum] = &kMmsCharsetTable[i];
      m.byName[kMmsCharsetTable[i].fName] = &kMmsCharsetTable[i];
    }
    return m;
  }();
  return built;
}

// One iconv conversion descriptor. The code points in between are UTF-32 in host order, so a
// character is always four bytes.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : fCd(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid()) iconv_close(fCd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return fCd != reinterpret_cast<iconv_t>(-1); }

  // Converts what `in` points at, appending to `out`, until the input is used up (true) or iconv
  // stops on a sequence it refuses (false, `in` and `left` at that sequence; errno says why).
  // The conversion state carries over between calls.
  bool run(const char*& in, size_t& left, std::string& out) {
    char buffer[256];
    while (left > 0) {
      char* src = const_cast<char*>(in);
      char* dst = buffer;
      size_t room = sizeof buffer;
      const size_t r = iconv(fCd, &src, &left, &dst, &room);
      in = src;
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }
  // Appends the bytes that end the conversion state (an ISO-2022 shift back to ASCII).
  void flush(std::string& out) {
    char buffer[64];
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(fCd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
  }

 private:
  iconv_t fCd;
};

const char* utf32Host() { return std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE"; }

// `bytes` of `encoding` as code points; none when they are not valid text of it. UTF-16 without
// a byte-order mark is big-endian (RFC 2781), whatever the host.
std::optional<std::u32string> decodeStrict(const char* encoding, std::string_view bytes) {
  std::string_view source = bytes;
  std::string effective = encoding;
  if (effective == kUtf16) {
    effective = "UTF-16BE";
    if (source.size() >= 2 && static_cast<uint8_t>(source[0]) == 0xFF && static_cast<uint8_t>(source[1]) == 0xFE) {
      effective = "UTF-16LE";
      source.remove_prefix(2);
    } else if (source.size() >= 2 && static_cast<uint8_t>(source[0]) == 0xFE &&
               static_cast<uint8_t>(source[1]) == 0xFF) {
      source.remove_prefix(2);
    }
  }
  Iconv cd(utf32Host(), effective.c_str());
  if (!cd.valid()) return std::nullopt;
  std::string out;
  const char* in = source.data();
  size_t left = source.size();
  if (!cd.run(in, left, out)) return std::nullopt;  // invalid or cut off
  cd.flush(out);
  std::u32string points(out.size() / 4, U'\0');
  out.copy(reinterpret_cast<char*>(points.data()), points.size() * 4);
  return points;
}

// The code points in `encoding`, '?' for each one it cannot hold, with one conversion state for
// the whole text. Written UTF-16 is big-endian after the mark FE FF.
std::optional<std::string> encodeReplacing(const char* encoding, const std::u32string& points) {
  const bool utf16 = std::string_view(encoding) == kUtf16;
  Iconv cd(utf16 ? "UTF-16BE" : encoding, utf32Host());
  if (!cd.valid()) return std::nullopt;
  std::string out = utf16 ? std::string("\xFE\xFF") : std::string();
  const char* in = reinterpret_cast<const char*>(points.data());
  size_t left = points.size() * 4;
  while (!cd.run(in, left, out)) {
    if (errno != EILSEQ || left < 4) return std::nullopt;
    // Refused: the '?' goes through the same state, so a shifted form shifts back first.
    static const char32_t kQuestionMark = U'?';
    const char* mark = reinterpret_cast<const char*>(&kQuestionMark);
    size_t markLeft = 4;
    if (!cd.run(mark, markLeft, out)) return std::nullopt;
    in += 4;
    left -= 4;
  }
  cd.flush(out);
  return out;
}

}  // namespace

const char* mmsCharsetName(uint32_t mibEnum) {
  auto it = maps().byNumber.find(mibEnum);
  return it == maps().byNumber.end() ? "UNKNOWN" : it->second->fName;
}

uint32_t mmsCharsetFromName(const std::string& name) {
  auto it = maps().byName.find(name);
  return it == maps().byName.end() ? 0 : it->second->fMibEnum;
}

const char* mmsPlatformEncoding(uint32_t mibEnum) {
  auto it = maps().byNumber.find(mibEnum);
  return it == maps().byNumber.end() ? nullptr : it->second->fPlatformEncoding;
}

bool convertCharset(std::string& text, uint32_t from, uint32_t to) {
  if (from == to || to == 0) return false;
  if (to == 106 && from == 3) return true;
  const char* fromEncoding = mmsPlatformEncoding(from);
  const char* toEncoding = mmsPlatformEncoding(to);
  std::optional<std::string> converted;
  if (fromEncoding != nullptr && toEncoding != nullptr) {
    std::optional<std::u32string> points = decodeStrict(fromEncoding, text);
    if (points && !points->empty()) converted = encodeReplacing(toEncoding, *points);
  }
  if (!converted || converted->empty()) {
    mmsLog(2, "unable to convert from charset %s (%d) to %s (%d)", mmsCharsetName(from), static_cast<int>(from),
           mmsCharsetName(to), static_cast<int>(to));
    return false;
  }
  text = std::move(*converted);
  return true;
}
