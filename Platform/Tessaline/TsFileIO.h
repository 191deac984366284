#pragma once
// File helpers of the Tessaline layer's own sources. Paths here are host paths (already mapped
// under the platform root).

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::detail {

enum class ReadResult { kOk, kMissing, kFailed };
// Reads a whole regular file of at most `maxSize` bytes.
ReadResult readWholeFile(const std::string& hostPath, size_t maxSize, std::string& out, std::string& error);

// Writes `bytes` to a temporary file beside `hostPath` and renames it over the file, keeping the
// old file's mode (and owner, when allowed); a new file gets `newMode`, and so does every file
// when `keepMode` is false.
bool writeFileAtomically(const std::string& hostPath, std::string_view bytes, unsigned newMode, std::string& error,
                         bool keepMode = true);

// Makes every missing folder of `hostPath` itself (like mkdir -p).
bool makeFolders(const std::string& hostPath, unsigned mode, std::string& error);

std::string parentFolder(const std::string& path);

}  // namespace ts::detail
