#include "Platform/Tessaline/TsFileIO.h"

#include <cerrno>
#include <cstring>

#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsPropertyList.h"

namespace ts::testing {
void setWriteInterruption(WriteInterruption hook) { plat::files::testing::setBeforeRename(hook); }
}  // namespace ts::testing

namespace ts::detail {

namespace {
std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }
}  // namespace

std::string parentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

ReadResult readWholeFile(const std::string& hostPath, size_t maxSize, std::string& out, std::string& error) {
  struct stat st {};
  st.st_mode = 0;
  int err = plat::files::readFile(plat::files::At::host(hostPath), maxSize, &out, false, &st);
  switch (err) {
    case 0:
      return ReadResult::kOk;
    case ENOENT:
      error = errnoText("cannot open", err);
      return ReadResult::kMissing;
    case EINVAL:
      error = "not a regular file";
      break;
    case EFBIG:
      error = "file of " + std::to_string(st.st_size) + " bytes is larger than " + std::to_string(maxSize);
      break;
    default:
      error = errnoText(st.st_mode == 0 ? "cannot open" : "read failed", err);
      break;
  }
  return ReadResult::kFailed;
}

bool writeFileAtomically(const std::string& hostPath, std::string_view bytes, unsigned newMode, std::string& error,
                         bool keepMode) {
  plat::files::ReplaceOptions options;
  options.mode = newMode;
  options.keepMode = keepMode;
  options.keepOwner = true;
  int err = plat::files::replaceFile(plat::files::At::host(hostPath), bytes, options);
  if (err == EINTR) {
    error = "interrupted before the rename";
  } else if (err != 0) {
    error = errnoText("cannot replace " + hostPath, err);
  }
  return err == 0;
}

bool makeFolders(const std::string& hostPath, unsigned mode, std::string& error) {
  int err = plat::files::makeFolders(plat::files::At::host(hostPath), mode);
  if (err == ENOTDIR) {
    error = hostPath + ": something on the way is not a folder";
  } else if (err != 0) {
    error = errnoText("cannot create " + hostPath, err);
  }
  return err == 0;
}

}  // namespace ts::detail
