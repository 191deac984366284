#pragma once
// The charsets of MMS texts: IANA MIBenum numbers (0 unset, 3 US-ASCII, 4 ISO-8859-1, 106 UTF-8)
// with their names, and the conversion every text value of the codec passes through.
//
//   std::string text = "a\xE2\x82\xAC" "b";
//   convertCharset(text, 106, 4);          // true, text is now "a?b"
//   mmsCharsetName(2084);                  // "koi8-r"

#include <cstddef>
#include <cstdint>
#include <string>

struct MmsCharsetRow {
  uint32_t fMibEnum;
  const char* fName;              // lower case, as on the wire in text headers
  const char* fPlatformEncoding;  // the converter's name; null when the platform has none
};

// In table order, ending with the row (0, "UNKNOWN"), which is no charset.
extern const MmsCharsetRow kMmsCharsetTable[];
extern const size_t kMmsCharsetTableSize;  // with the terminating row

// "UNKNOWN" for a number outside the table.
const char* mmsCharsetName(uint32_t mibEnum);
// Exact, case-sensitive; 0 for a name outside the table.
uint32_t mmsCharsetFromName(const std::string& name);
// Null when the charset is unknown or has no converter here.
const char* mmsPlatformEncoding(uint32_t mibEnum);

// Converts `text` from charset `from` into `to`; a character `to` cannot hold becomes '?'.
// False with the text unchanged when `from` equals `to` or `to` is 0; true with the text
// unchanged from US-ASCII into UTF-8. Any other failure (an unknown charset, bytes that are not
// `from` text, an empty result) leaves the text as it was and is logged.
bool convertCharset(std::string& text, uint32_t from, uint32_t to);
