#pragma once
// Unpacking a downloaded bundle archive (PKZip) into a folder of the caller's, from an open
// descriptor, so what is unpacked is the very file that was verified. Every entry must stay
// inside the folder: an absolute name, a ".." step, a link whose target leads out (or any hard
// link), a device node or pipe, an entry that would pass through a link, or a second entry of a
// name already unpacked, is refused, and a refused entry fails the whole unpack. The caller
// removes the folder then. Entry names are UTF-8 whatever the process locale.
//
//   std::string why;
//   if (unpackBundleArchive(fd, "/root/tmp/CBTemp.x1Y2z3A", &why) != ArchiveUnpack::kUnpacked) ...
//
// No state; the caller's thread.

#include <cstddef>
#include <cstdint>
#include <string>

struct ArchiveLimits {
  uint64_t maxBytes = uint64_t{64} << 20;  // unpacked bytes of all entries together
  size_t maxEntries = 10000;
};

enum class ArchiveUnpack {
  kUnpacked,
  kNoReader,  // the archive reader or the folder writer could not be made
  kRefused,   // an entry was refused, a cap passed, or the archive is broken
};

// Reads the archive from `fd` (from its current offset) into `folder`, a host path with no link
// in it (the caller resolves it). `*why` says what failed.
ArchiveUnpack unpackBundleArchive(int fd, const std::string& folder, std::string* why, const ArchiveLimits& limits = {});
