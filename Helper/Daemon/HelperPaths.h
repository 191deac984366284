#pragma once
// Checking the paths clients send. A path is a device path (mapped under the platform root here);
// the folder holding its final component is resolved with every symbolic link followed, the final
// component itself is not: a link's target is what a link operation writes, never where it
// writes. The operation then works relative to a descriptor of that folder (the *at calls), so a
// folder swapped after the check cannot redirect it.
//
//   wdhelperd::ResolvedPath p;
//   std::string why;
//   if (!wdhelperd::resolveUnfollowed(path, &p, &why) || !wdhelperd::isInside(p, folders, &why)) refuse;
//   ::unlinkat(p.parentFd(), p.name().c_str(), 0);

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace wdhelperd {

// A folder an operation may touch (device path). `anyDepth`: anything below it; otherwise only
// its direct entries. A folder that is reached through a symbolic link (itself one, or below
// one) counts as absent, so a link planted on the way cannot widen what an operation touches.
struct AllowedFolder {
  std::string devicePath;
  bool anyDepth;
};

class OpenFolder {
 public:
  OpenFolder() = default;
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // Opens the folder at a host path, which must be its real path (no link on the way).
  bool open(const std::string& realHostPath);
  int fd() const { return fFd; }
  const std::string& realPath() const { return fRealPath; }

 private:
  int fFd = -1;
  std::string fRealPath;
};

class ResolvedPath {
 public:
  int parentFd() const { return fParent.fd(); }
  const std::string& realParent() const { return fParent.realPath(); }
  const std::string& name() const { return fName; }
  std::string hostPath() const { return fParent.realPath() + "/" + fName; }

 private:
  friend bool resolveUnfollowed(std::string_view, ResolvedPath*, std::string*);
  OpenFolder fParent;
  std::string fName;
};

// An absolute device path whose final component is a name (not empty, "." or ".."); trailing
// slashes are dropped. Fails when the holding folder does not exist.
bool resolveUnfollowed(std::string_view devicePath, ResolvedPath* out, std::string* why);

// A folder argument: its real path (links followed) and a descriptor of it.
bool resolveFolder(std::string_view deviceFolder, OpenFolder* out, std::string* why);

// The real host path of a device folder; empty when it does not exist.
std::string realFolder(std::string_view deviceFolder);

// True when the path's entry lies in one of the folders (direct entry, or any depth).
bool isInside(const ResolvedPath& path, const std::vector<AllowedFolder>& folders, std::string* why);
// True when what the device path reaches, every link on the way and the path itself followed,
// lies in one of the folders; a target named inside them may still lead anywhere through a link.
bool reachesInside(std::string_view deviceTarget, const std::vector<AllowedFolder>& folders, std::string* why);
// True when the folder is one of `folders` itself (exactly), or below one with `anyDepth`.
bool isAllowedFolder(const OpenFolder& folder, const std::vector<AllowedFolder>& folders, std::string* why);

// A single file-name component: not empty, not "." or "..", no '/'.
bool isPlainName(std::string_view name);

// Opens a folder an operation works in, checked the whole way down from the platform root: every
// component must be a real folder, never a symbolic link, so a link planted on the way (by hand or
// by the link operation) cannot carry the operation elsewhere. With `create` missing folders are
// made (mode 0755) without following links; a `mode` other than 0 is then set on the folder
// itself through its descriptor. ENOENT in `*err` when it is missing and not made.
bool openOperationFolder(std::string_view deviceFolder, bool create, mode_t mode, OpenFolder* out, std::string* why,
                         int* err = nullptr);

}  // namespace wdhelperd
