#pragma once
// URLs: file URLs for device paths and parsed network URLs.
//
//   TsURLRef dir = TsURLCreateWithFileSystemPath("/var/mobile/Library/Carrier Bundle.bundle", true);
//   TsURLGetString(dir);                  // "file:///var/mobile/Library/Carrier%20Bundle.bundle/"
//   TsStringRef p = TsURLCopyFileSystemPath(dir);  // "/var/mobile/Library/Carrier Bundle.bundle"
//   TsURLRef web = TsURLCreateWithString("https://cb.example.net:443/v/versions.plist");
//   TsStringRef host = TsURLCopyHostName(web);     // "cb.example.net"
//
// File URLs hold device paths; the file functions of this layer map them under the platform root.

#include <string_view>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsString.h"

struct TsURL;
using TsURLRef = const TsURL*;

TsTypeID TsURLGetTypeID();
// Null when the text has no scheme ("scheme:...") or holds spaces or control characters.
TsURLRef TsURLCreateWithString(std::string_view text);
TsURLRef TsURLCreateWithTsString(TsStringRef text);
// A file URL for a path (a relative path stays relative). A directory URL ends with "/".
TsURLRef TsURLCreateWithFileSystemPath(std::string_view path, bool isDirectory);
TsURLRef TsURLCreateCopyAppendingPathComponent(TsURLRef url, std::string_view component, bool isDirectory);
TsURLRef TsURLCreateCopyDeletingLastPathComponent(TsURLRef url);

TsStringRef TsURLGetString(TsURLRef url);  // borrowed
bool TsURLIsFileURL(TsURLRef url);
bool TsURLHasDirectoryPath(TsURLRef url);
// Percent-decoded path, without a trailing "/" (but "/" itself); null when it does not decode.
TsStringRef TsURLCopyFileSystemPath(TsURLRef url);
TsStringRef TsURLCopyPath(TsURLRef url);
TsStringRef TsURLCopyScheme(TsURLRef url);
TsStringRef TsURLCopyHostName(TsURLRef url);  // null when the URL has no host
int32_t TsURLGetPort(TsURLRef url);           // -1 when none is given
TsStringRef TsURLCopyLastPathComponent(TsURLRef url);
