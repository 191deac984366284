#include "Platform/Vemo/VemoPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoInternal.h"
#include "Platform/Vemo/VemoJson.h"

namespace vemo {

namespace {

constexpr size_t kMaxPolicyBytes = 1 << 20;

struct Cache {
  std::mutex lock;
  bool loaded = false;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};  // changes with chmod and chown too
  off_t size = -1;
  std::string path;
  array entries = array::nullArray();
  std::string lastRefusal;  // the last "cannot open" line, so that it is written once
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

bool sameFile(const Cache& c, const struct stat& st, const std::string& path) {
  return c.loaded && c.path == path && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Public requests and events need no grant, so every entitlement an entry lists is one that only
// the kernel's word on the user may carry: a path alone names no process on Linux (any user can
// run or copy the program, and a process can exec it after connecting).
bool namesUser(const dict& e) { return e.get_value("uid").isInt64() || e.get_value("gid").isInt64(); }

// Reads and checks the file; the null array when it is absent or refused (logged once per
// version of the file). Entries that grant something without naming a uid or gid are dropped
// with a line each.
array load(int fd, const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) {
    detail::log(80, "policy " + path + " is not a regular file; nobody has entitlements");
    return array::nullArray();
  }
  // Trusted when only root or the user this process runs as can change it (a daemon run by a
  // person on a local root owns its own policy).
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    detail::log(80, "policy " + path + " is not owned by root or this user, or is writable by others; nobody has entitlements");
    return array::nullArray();
  }
  if (static_cast<size_t>(st.st_size) > kMaxPolicyBytes) {
    detail::log(80, "policy " + path + " is larger than 1 MiB; nobody has entitlements");
    return array::nullArray();
  }
  // Read at most the cap whatever the size said (the file may grow while it is read).
  std::string text(kMaxPolicyBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxPolicyBytes) {
    detail::log(80, "policy " + path + " is larger than 1 MiB; nobody has entitlements");
    return array::nullArray();
  }
  text.resize(got);
  std::string why;
  dict root(fromJson(text, &why));
  array entries = root.getArray("entries");
  if (!entries) {
    detail::log(80, "policy " + path + " is malformed (" + (why.empty() ? "no \"entries\" array" : why) +
                        "); nobody has entitlements");
    return entries;
  }
  array kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    dict e(entries.at(i));
    dict ent = e.getDict("entitlements");
    if (e && ent && ent.size() > 0 && !namesUser(e)) {
      detail::log(80, "policy " + path + ": the entry for \"" + e.getString("executable") +
                          "\" names no uid or gid; it grants nothing (a path alone does not tell whose process it is)");
      continue;
    }
    kept.append(entries.at(i));
  }
  return kept;
}

}  // namespace

dict policyEntitlementsFor(const std::string& executable, uid_t uid, gid_t gid) {
  if (executable.empty()) return dict::nullDict();
  std::string path = plat::path(kPolicyFile);
  array entries = array::nullArray();
  {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.lock);
    // Never waits: a FIFO opens at once without a writer and is then refused as not a regular
    // file; a link is not followed (whoever may place it could point it anywhere).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      c.loaded = false;
      c.entries = array::nullArray();
      std::string line = err == ENOENT ? std::string()
                                       : "policy " + path + ": " + (err == ELOOP ? std::string("a symbolic link")
                                                                                 : std::string(std::strerror(err))) +
                                             "; nobody has entitlements";
      if (line != c.lastRefusal && !line.empty()) detail::log(80, line);
      c.lastRefusal = line;
      return dict::nullDict();
    }
    c.lastRefusal.clear();
    if (!sameFile(c, st, path)) {
      c.entries = load(fd, st, path);
      c.loaded = true;
      c.path = path;
      c.dev = st.st_dev;
      c.ino = st.st_ino;
      c.size = st.st_size;
      c.mtime = st.st_mtim;
      c.ctime = st.st_ctim;
    }
    ::close(fd);
    entries = c.entries;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    dict e(entries.at(i));
    std::string exe = e.getString("executable");
    if (exe.empty() || exe[0] != '/') continue;
    if (exe != executable && plat::path(exe) != executable) continue;
    object u = e.get_value("uid");
    if (!u.isNull() && !u.isInt64()) continue;  // a malformed uid matches nobody
    if (u.isInt64() && u.int64Value() != static_cast<int64_t>(uid)) continue;
    object g = e.get_value("gid");
    if (!g.isNull() && !g.isInt64()) continue;
    if (g.isInt64() && g.int64Value() != static_cast<int64_t>(gid)) continue;
    dict ent = e.getDict("entitlements");
    return ent ? dict(ent.copy()) : dict::nullDict();
  }
  return dict::nullDict();
}

}  // namespace vemo
