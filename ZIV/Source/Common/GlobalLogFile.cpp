#include "ZIV/Source/Common/GlobalLogFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Source/Common/ZIVLogEnvironment.h"

namespace {

const char* const kFilePrefix = "Wendmire-";
const char* const kOldFilePrefix = "GlobalLogs-";
const char* const kArchiveSubfolder = "Wreckfile/Baseband";
// More files than this in one second means something else is wrong.
constexpr int kMaxNameAttempts = 1000;

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool exists(const std::string& devicePath) {
  struct stat st {};
  return ::lstat(plat::path(devicePath).c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(plat::path(a).c_str(), &sa) == 0 && ::stat(plat::path(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// See FileLogWriter.cpp: the Linux stand-in for an uncached descriptor.
int dropCachedPages(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

ssize_t writeAll(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<ssize_t>(done);
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// "Wendmire-<Y>-<MM>-<DD>-<hh>-<mm>-<ss>[-<n>].txt" split into its time fields and counter.
struct ParsedName {
  std::array<long, 6> stamp{};
  long counter = 0;
  std::string base;  // "Wendmire-<Y>-<MM>-<DD>-<hh>-<mm>-<ss>"
};

bool readNumber(const std::string& s, size_t& pos, long& out) {
  size_t start = pos;
  long value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 12) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  out = value;
  return pos > start;
}

std::optional<ParsedName> parseName(const std::string& name) {
  if (!startsWith(name, kFilePrefix)) return std::nullopt;
  const std::string suffix = ".txt";
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(),
                                                  suffix) != 0) {
    return std::nullopt;
  }
  const size_t end = name.size() - suffix.size();
  ParsedName parsed;
  size_t pos = std::strlen(kFilePrefix);
  for (size_t i = 0; i < parsed.stamp.size(); ++i) {
    if (i > 0) {
      if (pos >= end || name[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (!readNumber(name, pos, parsed.stamp[i])) return std::nullopt;
  }
  parsed.base = name.substr(0, pos);
  if (pos < end) {
    if (name[pos] != '-') return std::nullopt;
    ++pos;
    if (!readNumber(name, pos, parsed.counter)) return std::nullopt;
  }
  if (pos != end) return std::nullopt;
  return parsed;
}

// The k-th other name for `name` when it is taken in the archive.
std::string alternativeName(const std::string& name, int k) {
  if (std::optional<ParsedName> p = parseName(name)) {
    return p->base + "-" + std::to_string(p->counter + k) + ".txt";
  }
  const std::string suffix = ".txt";
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size()) + "-" + std::to_string(k) + suffix;
  }
  return name + "-" + std::to_string(k);
}

// 0, or -1 with errno (EEXIST when something is at `to`).
int renameNoReplace(const std::string& from, const std::string& to) {
  int err = plat::files::renameNoReplace(plat::files::At::device(from), plat::files::At::device(to));
  if (err == 0) return 0;
  errno = err;
  return -1;
}

// The names in a folder; none when it cannot be opened.
std::optional<std::vector<std::string>> readFolder(const std::string& devicePath) {
  DIR* dir = ::opendir(plat::path(devicePath).c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// True for a regular file (its size in `size`); the skipping of anything else is logged.
bool isRegularFile(const hvu::StaticLogger& log, const std::string& name,
                   const std::string& devicePath, uint64_t* size) {
  struct stat st {};
  if (::stat(plat::path(devicePath).c_str(), &st) != 0) {
    HVU_LOG(log, 20, " - skipping file '%s', unable to stat.", name.c_str());
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    HVU_LOG(log, 20, " - skipping file '%s', not a regular file.", name.c_str());
    return false;
  }
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void moveIntoArchive(const hvu::StaticLogger& log, const std::string& name,
                     const std::string& source, const std::string& archive,
                     const std::string& destName) {
  std::string destination = archive + "/" + destName;
  if (renameNoReplace(source, destination) == 0) {
    HVU_LOG(log, 20, " - archived '%s'", name.c_str());
    return;
  }
  int err = errno;
  if (err == EEXIST && sameFile(source, destination)) {
    // The former current file: already in the archive as a hard link of itself.
    if (::unlink(plat::path(source).c_str()) == 0) {
      HVU_LOG(log, 20, " - archived '%s'", name.c_str());
      return;
    }
    err = errno;
  } else if (err == EEXIST) {
    // Never replace an archived file: keep both under another name.
    for (int k = 1; k <= kMaxNameAttempts; ++k) {
      std::string other = alternativeName(destName, k);
      if (renameNoReplace(source, archive + "/" + other) == 0) {
        HVU_LOG(log, 20, " - archived '%s' as '%s'", name.c_str(), other.c_str());
        return;
      }
      err = errno;
      if (err != EEXIST) break;
    }
  }
  HVU_LOG(log, 80, "Unable to move %s to %s with errno %d (%s).", source.c_str(),
          destination.c_str(), err, std::strerror(err));
}

void archiveLogsFolder(const hvu::StaticLogger& log, const std::string& folder,
                       const std::string& archive,
                       const std::function<std::string()>& currentNameNow) {
  std::optional<std::vector<std::string>> names = readFolder(folder);
  if (!names) {
    HVU_LOG(log, 70, "Unable to open global logs folder; skipping cleanup");
    return;
  }
  const std::string firstCurrent = currentNameNow();
  if (!firstCurrent.empty()) {
    HVU_LOG(log, 20, "Will skip the current file '%s'", firstCurrent.c_str());
  }

  bool archiveMade = false;
  for (const std::string& name : *names) {
    const bool old = startsWith(name, kOldFilePrefix);
    if (!startsWith(name, kFilePrefix) && !old) {
      HVU_LOG(log, 20, " - skipping file '%s', not a recognized prefix", name.c_str());
      continue;
    }
    std::string source = folder + name;
    std::string destName = name;
    if (old && name.size() > std::strlen(kOldFilePrefix)) {
      destName = kFilePrefix + name.substr(std::strlen(kOldFilePrefix));
    }
    if (!isRegularFile(log, name, source, nullptr)) continue;
    if (!archiveMade) {
      createDirectory(archive.c_str(), 0750, true);  // telephony logs: the daemon's own
      archiveMade = true;
    }
    // Asked per file: a newer file may have become current since this run was posted, and
    // moving it away would leave the link dangling and its text outside the logs folder.
    if (const std::string currentName = currentNameNow();
        !currentName.empty() && name == currentName) {
      std::string destination = archive + "/" + destName;
      if (::link(plat::path(source).c_str(), plat::path(destination).c_str()) == 0) {
        HVU_LOG(log, 20, " - hard-linked the current file '%s'", name.c_str());
      } else if (int err = errno; exists(destination) && sameFile(source, destination)) {
        HVU_LOG(log, 20, " - skipping file '%s', this file is already hard-linked.", name.c_str());
      } else {
        HVU_LOG(log, 80, "Unable to hard-link %s to %s with errno %d (%s).", source.c_str(),
                destination.c_str(), err, std::strerror(err));
      }
      continue;
    }
    moveIntoArchive(log, name, source, archive, destName);
  }
}

void trimArchive(const hvu::StaticLogger& log, const std::string& archive) {
  std::optional<std::vector<std::string>> names = readFolder(archive);
  if (!names) {
    HVU_LOG(log, 70, "Unable to open dest path; skipping cleanup");
    return;
  }

  std::vector<std::pair<std::string, uint64_t>> files;
  // 64-bit: a 32-bit sum would wrap above 4 GiB and stop the trimming.
  uint64_t total = 0;
  for (const std::string& name : *names) {
    if (!startsWith(name, kFilePrefix)) {
      HVU_LOG(log, 20, " - skipping file '%s', not a recognized prefix", name.c_str());
      continue;
    }
    uint64_t size = 0;
    if (!isRegularFile(log, name, archive + "/" + name, &size)) continue;
    files.emplace_back(name, size);
    total += size;
  }

  if (total < GlobalLogFile::kArchiveLimit) {
    HVU_LOG(log, 40, " - total globals size is %" PRIu64 ", no need to trim", total);
    return;
  }
  HVU_LOG(log, 40, " - total globals size is %" PRIu64 ", too large; trimming older files", total);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return globalLogNameIsOlder(a.first, b.first); });
  for (const auto& [name, size] : files) {
    if (total < GlobalLogFile::kArchiveLimit) break;
    std::string path = archive + "/" + name;
    if (::remove(plat::path(path).c_str()) == 0) {
      HVU_LOG(log, 20, " - erased file '%s' due to total size", path.c_str());
    } else {
      int err = errno;
      HVU_LOG(log, 80, "Unable to remove %s with errno %d (%s).", path.c_str(), err,
              std::strerror(err));
    }
    total -= size;
  }
}

}  // namespace

bool globalLogNameIsOlder(const std::string& a, const std::string& b) {
  std::optional<ParsedName> pa = parseName(a), pb = parseName(b);
  if (!pa || !pb) {
    if (pa.has_value() != pb.has_value()) return !pa.has_value();
    return a < b;
  }
  if (pa->stamp != pb->stamp) return pa->stamp < pb->stamp;
  return pa->counter < pb->counter;
}

void cleanUpGlobalLogs(const std::string& logsFolder,
                       const std::function<std::string()>& currentName) {
  hvu::StaticLogger log("zivlog");
  std::string archive = logsFolder + kArchiveSubfolder;
  archiveLogsFolder(log, logsFolder, archive, currentName);
  trimArchive(log, archive);
}

void cleanUpGlobalLogs(const std::string& logsFolder, const std::string& currentName) {
  cleanUpGlobalLogs(logsFolder, [&currentName] { return currentName; });
}

// ---------------------------------------------------------------------------------------------

GlobalLogFile& GlobalLogFile::getInstance() {
  static GlobalLogFile* sInstance = new GlobalLogFile;  // never destroyed: written until exit
  return *sInstance;
}

GlobalLogFile::GlobalLogFile() : GlobalLogFile(Settings{}) {}

struct GlobalLogFile::CurrentName {
  std::mutex lock;
  std::string name;
};

GlobalLogFile::GlobalLogFile(Settings settings)
    : fQueue(dispatch::createSerialQueue("globals")),
      fCurrent(std::make_shared<CurrentName>()),
      fSettings(std::move(settings)) {}

void GlobalLogFile::publishCurrentName(const std::string& name) {
  std::lock_guard<std::mutex> held(fCurrent->lock);
  fCurrent->name = name;
}

GlobalLogFile::~GlobalLogFile() {
  if (fFd >= 0) ::close(fFd);
}

std::string GlobalLogFile::getLogsFolder() const { return fFolder; }

std::string GlobalLogFile::getArchiveFolder() const {
  return fFolder.empty() ? std::string() : fFolder + kArchiveSubfolder;
}

void GlobalLogFile::computeFolders() {
  fFolder = fSettings.logsFolder.empty() ? zivlog::globalLogsFolder() : fSettings.logsFolder;
  if (fFolder.back() != '/') fFolder.push_back('/');
  fLinkPath = fFolder + kLinkName;
  if (!exists(fFolder)) createDirectory(fFolder.c_str(), 0700, true);
}

int GlobalLogFile::openUniqueFile(const std::string& base, std::string& name) {
  const std::string archive = getArchiveFolder() + "/";
  for (int i = 0; i < kMaxNameAttempts; ++i) {
    std::string candidate = base;
    if (i > 0) candidate.append("-").append(std::to_string(i));
    candidate.append(".txt");
    if (exists(archive + candidate)) continue;
    // Named current before it exists, so a clean-up that sees the file also sees it is current.
    publishCurrentName(candidate);
    std::string host = plat::path(fFolder + candidate);
    plat::files::UniqueFd created;
    if (int err = plat::files::createExclusive(plat::files::At::host(host), 0644, &created); err != 0) {
      if (err == EEXIST) continue;
      errno = err;
      name = candidate;
      return -1;
    }
    int fd = created.release();
    // Moved into the archive by a clean-up in the meantime? A clean-up that saw the file as
    // current only hard-links it there, so the archive entry alone proves nothing: ask whether
    // the logs folder still holds this very file.
    struct stat mine {}, there {};
    if (::fstat(fd, &mine) != 0 || ::lstat(host.c_str(), &there) != 0 ||
        mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
      ::close(fd);
      continue;
    }
    name = candidate;
    return fd;
  }
  name = base + ".txt";
  publishCurrentName(name);
  errno = EEXIST;
  return -1;
}

void GlobalLogFile::openGlobalLogFile(int32_t sizeLimit) {
  if (fFolder.empty()) computeFolders();
  fSizeLimit = sizeLimit;

  time_t now = fSettings.now ? fSettings.now() : ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char base[1024];
  std::snprintf(base, sizeof base, "%s%d-%2.2d-%2.2d-%2.2d-%2.2d-%2.2d", kFilePrefix,
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec);
  if (fFd >= 0) {
    dropCachedPages(fFd);
    ::close(fFd);
    fFd = -1;
  }

  std::string name;
  fFd = openUniqueFile(base, name);
  int err = errno;
  fFileName = name;
  fBytesWritten = 0;
  std::string path = fFolder + fFileName;
  if (fFd < 0) {
    zivlog::systemLog(LOG_ERR, "---------- Failed to open %s, Error= %d-------", path.c_str(), err);
  } else if (int adviseErr = dropCachedPages(fFd); adviseErr != 0) {
    hvu::StaticLogger log("rm");
    HVU_LOG(log, 40, "Warning: fcntl(%s, F_NOCACHE, 1) failed: %s (%d)",
            path.c_str(), std::strerror(adviseErr), adviseErr);
    zivlog::systemLog(LOG_WARNING, "Warning: fcntl(%s, F_NOCACHE, 1) failed: %s (%d)",
                      path.c_str(), std::strerror(adviseErr), adviseErr);
  }

  fQueue->async([folder = fFolder, current = fCurrent] {
    cleanUpGlobalLogs(folder, [&current] {
      std::lock_guard<std::mutex> held(current->lock);
      return current->name;
    });
  });
  relink();
}

void GlobalLogFile::relink() {
  std::string link = plat::path(fLinkPath);
  ::unlink(link.c_str());
  if (::symlink(fFileName.c_str(), link.c_str()) != 0) {
    zivlog::systemLog(LOG_ERR, "Error in creating symlink from %s to %s", fLinkPath.c_str(),
                      (fFolder + fFileName).c_str());
  }
}

ssize_t GlobalLogFile::writeGlobalLog(const void* bytes, size_t length) {
  if (fFd < 0) return -1;
  fBytesWritten += static_cast<uint32_t>(length);
  ssize_t result = writeAll(fFd, bytes, length);
  if (static_cast<int64_t>(fBytesWritten) > fSizeLimit) openGlobalLogFile(fSizeLimit);
  return result;
}

void GlobalLogFile::syncGlobalLog() {
  if (fFd < 0) return;
  ::fsync(fFd);
  dropCachedPages(fFd);
}
