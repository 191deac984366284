/*
 * Looks up charsets by number or by name in one constant table, and converts text from one charset
 * to another. The lookups share two hash maps, which are built from the table on first use and
 * point back into its rows. A conversion fetches the converter names of both numbers, decodes the
 * source to UTF-8, encodes that into the target, and replaces the caller's text only when both
 * steps gave a result.
 */
#include "mms/MmsCharsets.h"

#include <optional>
#include <unordered_map>

#include "Platform/libhvutil/CharsetConverter.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

// Two numbers may share a converter, as 36 and 38 do with CP949. A number may also stand in two
// rows, as 1015 does; such rows have to agree, because the maps keep the later one.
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

struct CharsetMaps {
  // Both maps hold pointers into the static table, so they stay valid for the life of the process.
  std::unordered_map<uint32_t, const MmsCharsetRow*> byNumber;
  std::unordered_map<std::string, const MmsCharsetRow*> byName;
};

const CharsetMaps& maps() {
  // Built once, even when several threads make the first lookup together; afterwards the maps are
  // only read.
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

}  // namespace

// The result is never null, so the log call in convertCharset can print it for a number such as 0.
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
  // US-ASCII bytes are already UTF-8. The way back, 106 to 3, needs the converters, since the text
  // may hold characters that US-ASCII lacks.
  if (to == 106 && from == 3) return true;
  const char* fromEncoding = mmsPlatformEncoding(from);
  const char* toEncoding = mmsPlatformEncoding(to);
  std::optional<std::string> converted;
  if (fromEncoding != nullptr && toEncoding != nullptr) {
    // UTF-16 without a mark is big-endian (RFC 2781), whatever the host.
    constexpr auto kUtf16 = hvu::CharsetConverter::Utf16Form::kMarkedBigEndian;
    // UTF-8 is the middle form. From 4 to 106, the byte E9 becomes C3 A9 here and the second
    // converter keeps it.
    std::optional<std::string> utf8 = hvu::CharsetConverter(fromEncoding, kUtf16).decodeStrict(text);
    if (utf8 && !utf8->empty()) converted = hvu::CharsetConverter(toEncoding, kUtf16).encode(*utf8);
  }
  // Empty input ends here too: its UTF-8 form is empty, so the second step is skipped.
  if (!converted || converted->empty()) {
    mmsLog(2, "unable to convert from charset %s (%d) to %s (%d)", mmsCharsetName(from), static_cast<int>(from),
           mmsCharsetName(to), static_cast<int>(to));
    return false;
  }
  text = std::move(*converted);
  return true;
}
