#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Source/DaemonUtilities.h"

namespace {

constexpr mode_t kDefaultMode = 0644;
constexpr size_t kNoSizeLimit = std::numeric_limits<size_t>::max();

enum class ReadResult { kRead, kMissing, kFailed };

// Reads the whole file. Only "no such file" counts as missing: a file that exists but cannot be
// read must never be replaced as if it were empty.
ReadResult readWholeFile(const std::string& path, std::string& out, mode_t& mode) {
  struct stat st {};
  int err = plat::files::readFile(plat::files::At::host(path), kNoSizeLimit, &out, false, &st);
  if (err == ENOENT) return ReadResult::kMissing;
  if (err != 0) return ReadResult::kFailed;
  mode = st.st_mode & 07777;
  return ReadResult::kRead;
}

// Calls `line(text, complete)` for each line; `complete` is false only for a final line that
// has no line feed.
template <typename F>
void forEachLine(std::string_view text, F&& line) {
  while (!text.empty()) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      line(text, false);
      return;
    }
    if (!line(text.substr(0, lf), true)) return;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

ZIVFlatFileNvpStore::ZIVFlatFileNvpStore(std::string path)
    : fPath(std::move(path)), fTempPath(fPath + ".tmp") {}

bool ZIVFlatFileNvpStore::isStorablePair(const std::string& key, const std::string& value) {
  if (key.find('=') != std::string::npos || key.find('\n') != std::string::npos) return false;
  if (value.find('\n') != std::string::npos) return false;
  return key.size() + value.size() + 1 < kMaxLineSize;
}

bool ZIVFlatFileNvpStore::set(const std::string& key, const std::string& value) {
  return rewrite(key, value, RewriteMode::kSet);
}

bool ZIVFlatFileNvpStore::remove(const std::string& key) {
  return rewrite(key, std::string(), RewriteMode::kRemove);
}

bool ZIVFlatFileNvpStore::clear() { return rewrite(std::string(), std::string(), RewriteMode::kClear); }

bool ZIVFlatFileNvpStore::loadAll(std::map<std::string, std::string>& out) {
  // Loaded once, at start: a copy left by a writer killed before its rename goes (that name only,
  // and only a regular file).
  size_t slash = fTempPath.rfind('/');
  if (slash != std::string::npos) {
    plat::files::removeStaleTemporaries(plat::files::At::host(fTempPath.substr(0, slash)), {fTempPath.substr(slash + 1)});
  }
  std::string text;
  mode_t mode = kDefaultMode;
  switch (readWholeFile(fPath, text, mode)) {
    case ReadResult::kMissing: return true;
    case ReadResult::kFailed: return false;
    case ReadResult::kRead: break;
  }
  bool ok = true;
  forEachLine(text, [&](std::string_view line, bool complete) {
    // A final line without a line feed was never finished by a writer: not loaded (a rewrite
    // still keeps it).
    if (!complete) return false;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ok = false;
      return false;
    }
    out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    return true;
  });
  return ok;
}

bool ZIVFlatFileNvpStore::rewrite(const std::string& key, const std::string& value,
                                  RewriteMode mode) {
  if (mode == RewriteMode::kSet && !isStorablePair(key, value)) return false;

  std::string old;
  mode_t fileMode = kDefaultMode;
  if (mode != RewriteMode::kClear) {
    if (readWholeFile(fPath, old, fileMode) == ReadResult::kFailed) return false;
  } else {
    struct stat st {};
    if (::stat(fPath.c_str(), &st) == 0) fileMode = st.st_mode & 07777;
  }

  std::string copy;
  copy.reserve(old.size() + key.size() + value.size() + 2);
  bool found = false;
  forEachLine(old, [&](std::string_view line, bool) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;  // not a pair: dropped
    std::string_view name = line.substr(0, eq);
    if (name == key) {
      found = true;
      if (mode == RewriteMode::kRemove) return true;
      copy.append(name).append("=").append(value).append("\n");
    } else {
      // Copied through whole, even a line longer than this store would write itself.
      copy.append(line).append("\n");
    }
    return true;
  });
  if (mode == RewriteMode::kSet && !found) copy.append(key).append("=").append(value).append("\n");

  // The next start picks its copy by the read-by-others bit, so the new file keeps the old mode.
  plat::files::ReplaceOptions options;
  options.temporaryName = fTempPath.substr(fTempPath.rfind('/') + 1);
  options.mode = fileMode;
  // One write per line: each line reaches the file as soon as it is complete.
  auto writeLines = [&copy](int fd) {
    std::string_view rest = copy;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      end = end == std::string_view::npos ? rest.size() : end + 1;
      if (int err = plat::files::writeAll(fd, rest.substr(0, end)); err != 0) return err;
      rest.remove_prefix(end);
    }
    return 0;
  };
  return plat::files::replaceFile(plat::files::At::host(fPath), writeLines, options) == 0;
}

std::string chooseZivdataPath(const std::string& wirelessHome) {
  std::string system = plat::path("/Library/Preferences/zivdata");
  struct stat st {};
  if (::stat(system.c_str(), &st) == 0 && (st.st_mode & S_IROTH)) return system;
  return plat::path(wirelessHome + "/Library/Preferences/zivdata");
}

std::unique_ptr<ZIVPersistentPropertyStore> createPersistentPropertyStore() {
  const char* home = _GetWirelessUserDirectory();
  return std::make_unique<ZIVFlatFileNvpStore>(chooseZivdataPath(home ? home : ""));
}
