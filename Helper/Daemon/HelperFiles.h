#pragma once
// File work of the helper programs, always relative to a checked folder's descriptor and never
// following a final symbolic link. Every write goes to a new temporary file in the same folder and
// is renamed over the old name, so a reader sees the old file or the new one, and a link at the
// name is replaced rather than written through.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wdhelperd {

// Folders every helper works in (device paths).
std::string mobileHome();    // the mobile user's home
std::string wirelessHome();  // the daemon's (wireless user's) home

// 0 or an errno value.
int writeFileAt(int folderFd, const std::string& name, const void* data, size_t size, mode_t mode);
// Copies a regular file (not a link) between folders; 0 or an errno value.
int copyFileAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName,
               mode_t mode);
// Reads a regular file (not a link) of at most `limit` bytes; 0 or an errno value.
int readFileAt(int folderFd, const std::string& name, size_t limit, std::vector<uint8_t>* out);
// Copies a folder tree (folders and regular files; links and other kinds are skipped) into a
// folder made at `toName`; 0 or an errno value.
int copyTreeAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName);

}  // namespace wdhelperd
