#pragma once
// File-system helpers of the carrier-bundle code: installing a file or folder with an owner,
// attributes on a whole tree, folders with owner names, listings, property-list files, links
// and URLs. Paths are device paths (mapped under the platform root at the system call); results
// are 0 or an errno value (17 EEXIST, 5 EIO). No state; the caller's thread.
//
//   int err = installItem("/tmp/new.bundle", "/var/mobile/Library/Carrier Bundles", uid, gid, true);
//   std::string target = readLink("/var/mobile/Library/CarrierDefault.bundle");  // a device path
//   std::vector<std::string> names;
//   contentsOfDirectory("/System/Library/Carrier Bundles/Tablor", names, true);

#include <sys/types.h>

#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"

// Keys of the attribute dictionary of setAttributesRecursively (numbers).
inline constexpr const char* kFileOwnerAccountID = "FileOwnerAccountID";
inline constexpr const char* kFileGroupOwnerAccountID = "FileGroupOwnerAccountID";
inline constexpr const char* kFilePosixPermissions = "FilePosixPermissions";

// Puts `source` at `destination` (copied when `copy`, else moved), its owner changed to uid/gid
// first. Into an existing folder: inside it under the source's own name, replacing a non-folder
// of that name. Onto an existing file: replacing it, unless the source is a folder (17, both left).
// The source's status error, 0, or the copy's or move's errno (5 when there is none).
int installItem(const std::string& source, const std::string& destination, uid_t uid, gid_t gid, bool copy);
int installItemAsCurrentUser(const std::string& source, const std::string& destination);
// Copies or moves in one step; when that fails for a folder, item by item (a failed item does
// not stop the rest), then removes the emptied source folder.
void copyOrMoveItem(const std::string& source, const std::string& destination, bool copy);
// Sets the attributes on everything below a folder, then on the folder (its own failure wins);
// on a file, on the file. 0, the last errno met, or 5 when the path does not exist.
int setAttributesRecursively(const std::string& path, TsDictionaryRef attributes);
int changeOwner(const std::string& path, uid_t uid, gid_t gid, bool recursive);
// Makes the folder (and missing parents when `intermediate`) with `permissions` and, when not
// empty, the owner and group named.
int createDirectoryWithAttributes(const std::string& path, mode_t permissions, const std::string& owner,
                                  const std::string& group, bool intermediate);

std::string dirName(const std::string& path);  // dirname(3) of the first 1,023 bytes
// The canonical device path, every link resolved; empty when it cannot be resolved or leaves
// the platform root.
std::string realPath(const std::string& path);
// The device path a symbolic link points at (plat::linkTargetDevicePath of its text, at most
// 1,023 bytes); empty when the path is no link or points outside the root.
std::string readLink(const std::string& path);
// Clears `entries`, then lists the folder (names, or "<folder>/<name>" with `fullPaths`), sorted.
int contentsOfDirectory(const std::string& folder, std::vector<std::string>& entries, bool fullPaths);
// The file's bytes, owned by the caller; null when it cannot be read.
TsDataRef copyDataWithContentsOfFile(const std::string& path);
// A dictionary in its property-list form (XML), data as its bytes, through the atomic replace
// of Platform/Files; false for no object, another type or a failed write.
bool writeToFileAtomically(const std::string& path, TsTypeRef object);
std::string pathOfURL(TsURLRef url);
TsURLRef urlForPath(const std::string& path);          // owned; null for an empty path
TsStringRef copyLastPathComponent(TsURLRef url);       // owned; null without a URL
TsTypeRef stringOrDefault(TsTypeRef object, TsTypeRef defaultValue);  // borrowed
