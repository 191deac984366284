#pragma once
// Localization tables in the ".strings" text form, which the property-list reader does not take:
//
//   /* Alert titles */
//   "OK" = "D'accord";          // a comment to the end of the line
//   "Greeting" = "Gr\U00FC\U00DFe\n";
//
// A byte-order mark says the encoding (EF BB BF UTF-8, FF FE UTF-16 LE, FE FF UTF-16 BE); without
// one the text is UTF-8. Entries `"key" = "value";` are separated by white space and comments
// (`/* ... */`, `//` to the end of the line). Escapes inside quotes: \" \\ \n \t \r and \U with
// four hexadecimal digits (one UTF-16 unit; a surrogate pair makes one character). A later
// duplicate key replaces the earlier value.
//
//   std::string why;
//   auto table = TsDictionarySharedRef::adopt(TsStringsFileCreateDictionaryWithBytes(p, n, &why));
//   auto t = TsDictionarySharedRef::adopt(TsStringsTableCopyDictionaryFromFile("/path/Localizable.strings", &why));
//
// Any error (bad encoding, a lone surrogate, an unknown escape, a missing `=`, `;` or closing
// quote, an unterminated comment) gives null and, when `error` is given, says where.

#include <cstddef>
#include <string>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"

// The text form only. Does not log.
TsDictionaryRef TsStringsFileCreateDictionaryWithBytes(const void* bytes, size_t length, std::string* error);

// A table file at a device path: a property list (XML or binary) whose root is a dictionary, or
// else the text form above. Null when the file cannot be read or is neither. Does not log.
TsDictionaryRef TsStringsTableCopyDictionaryFromFile(const std::string& devicePath, std::string* error);
