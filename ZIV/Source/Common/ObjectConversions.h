#pragma once
// Text and path forms of platform objects for log lines and file code.

#include <optional>
#include <string>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsURL.h"

// A string's text; a date's printed description; "" for anything else or no object.
std::string objectValueToString(TsTypeRef object);
// The printed description of any object ("(null)" for none).
std::string objectDescription(TsTypeRef object);
// The file-system path of a file URL; none without a URL or a path.
std::optional<std::string> copyFileSystemPath(TsURLRef url);
// A file URL for the path, always marked as a folder; the caller owns it.
TsURLRef makeDirectoryUrlFromPath(const std::string& path);
