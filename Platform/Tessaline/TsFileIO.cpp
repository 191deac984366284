#include "Platform/Tessaline/TsFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/Tessaline/TsPropertyList.h"

namespace ts::testing {
namespace {
std::atomic<WriteInterruption> gInterruption{nullptr};
}
void setWriteInterruption(WriteInterruption hook) { gInterruption.store(hook); }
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
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    error = errnoText("cannot open", err);
    return err == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return ReadResult::kFailed;
  }
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    error = "file of " + std::to_string(st.st_size) + " bytes is larger than " + std::to_string(maxSize);
    ::close(fd);
    return ReadResult::kFailed;
  }
  out.clear();
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errnoText("read failed", errno);
      ::close(fd);
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxSize) {
      error = "file grew beyond " + std::to_string(maxSize) + " bytes";
      ::close(fd);
      return ReadResult::kFailed;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::kOk;
}

bool writeFileAtomically(const std::string& hostPath, std::string_view bytes, unsigned newMode, std::string& error) {
  const std::string folder = parentFolder(hostPath);
  const std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
  std::string tmpl = folder + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errnoText("cannot create a temporary file in " + folder, errno);
    return false;
  }
  struct stat old {};
  if (::stat(hostPath.c_str(), &old) == 0) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // not allowed for an unprivileged writer: the file then belongs to the writer
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    ::fchmod(fd, newMode);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errnoText("write failed", errno);
      ::close(fd);
      ::unlink(tmpl.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = errnoText("cannot complete the temporary file", errno);
    ::unlink(tmpl.c_str());
    return false;
  }
  if (auto hook = ts::testing::gInterruption.load(); hook && !hook(tmpl.c_str())) {
    error = "interrupted before the rename";
    return false;
  }
  if (::rename(tmpl.c_str(), hostPath.c_str()) != 0) {
    error = errnoText("cannot rename the temporary file", errno);
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

bool makeFolders(const std::string& hostPath, unsigned mode, std::string& error) {
  std::string partial;
  size_t pos = 0;
  while (pos <= hostPath.size()) {
    size_t next = hostPath.find('/', pos);
    if (next == std::string::npos) next = hostPath.size();
    partial = hostPath.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        error = partial + " is not a folder";
        return false;
      }
      continue;
    }
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      error = errnoText("cannot create " + partial, errno);
      return false;
    }
  }
  return true;
}

}  // namespace ts::detail
