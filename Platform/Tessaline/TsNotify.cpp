#include "Platform/Tessaline/TsNotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Tessaline/TsFileIO.h"
#include "Platform/Tessaline/TsLog.h"

namespace {

constexpr const char* kSocketFolder = "/var/run/tessaline/notify";
constexpr const char* kStateFolder = "/var/run/tessaline/state";
constexpr size_t kMaxName = 512;
constexpr size_t kMaxStateName = 200;

class Transport {
 public:
  static Transport& instance() {
    static Transport* t = new Transport;  // lives until the process ends: its thread uses it
    return *t;
  }

  TsNotifyStatus post(std::string_view name) {
    const std::string folder = plat::path(kSocketFolder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return kTsNotifyStatusOK;  // nobody has ever observed anything under this root
    int folderFd = ::dirfd(dir);
    int sender = senderSocket();
    if (sender < 0) {
      ::closedir(dir);
      return kTsNotifyStatusFailed;
    }
    TsNotifyStatus status = kTsNotifyStatusOK;
    while (dirent* e = ::readdir(dir)) {
      std::string entry = e->d_name;
      if (entry.size() < 6 || entry.compare(entry.size() - 5, 5, ".sock") != 0) continue;
      plat::sockets::UnixAddress addr;
      if (plat::sockets::UnixAddress::makeIn(folder, folderFd, entry, &addr) != 0) continue;
      ssize_t n;
      do {
        n = ::sendto(sender, name.data(), name.size(), 0, addr.get(), addr.length());
      } while (n < 0 && errno == EINTR);
      if (n >= 0) continue;
      if (errno == ECONNREFUSED) {
        ::unlinkat(folderFd, entry.c_str(), 0);  // its process has ended
      } else if (errno != ENOENT) {
        ts::logf(ts::kLogWarning, "Named notification %.*s not delivered to %s: %s", static_cast<int>(name.size()),
                 name.data(), entry.c_str(), std::strerror(errno));
        status = kTsNotifyStatusFailed;
      }
    }
    ::closedir(dir);
    return status;
  }

  uint64_t addWatcher(std::string_view name, std::function<void()> deliver) {
    std::lock_guard<std::mutex> guard(fLock);
    ensureListening_locked();
    uint64_t id = ++fNextId;
    fWatchers[std::string(name)].emplace(id, std::make_shared<std::function<void()>>(std::move(deliver)));
    fNameOf[id] = std::string(name);
    return id;
  }

  void removeWatcher(uint64_t id) {
    std::lock_guard<std::mutex> guard(fLock);
    auto it = fNameOf.find(id);
    if (it == fNameOf.end()) return;
    auto w = fWatchers.find(it->second);
    if (w != fWatchers.end()) {
      w->second.erase(id);
      if (w->second.empty()) fWatchers.erase(w);
    }
    fNameOf.erase(it);
  }

 private:
  Transport() {
    fWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  int senderSocket() {
    std::lock_guard<std::mutex> guard(fLock);
    if (fSender < 0) {
      fSender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fSender >= 0) {
        // A receiver whose queue stays full for this long loses the notification (logged).
        timeval tv{0, 250000};
        ::setsockopt(fSender, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      }
    }
    return fSender;
  }

  // Binds the process's socket under the current platform root (again when the root changed).
  void ensureListening_locked() {
    const std::string folder = plat::path(kSocketFolder);
    if (fSocket >= 0 && folder == fBoundFolder) return;
    std::string why;
    if (!ts::detail::makeFolders(folder, 0777, why)) {
      ts::logf(ts::kLogError, "Named notifications: cannot make %s: %s", folder.c_str(), why.c_str());
      return;
    }
    ::chmod(folder.c_str(), 01777);  // every user's processes post and listen here
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      ts::logf(ts::kLogError, "Named notifications: socket failed: %s", std::strerror(errno));
      return;
    }
    int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::random_device rd;
    char name[64];
    std::snprintf(name, sizeof name, "%d.%08x.sock", static_cast<int>(::getpid()), rd());
    plat::sockets::UnixAddress addr;
    int err = plat::sockets::UnixAddress::makeIn(folder, folderFd, name, &addr);
    if (err != 0) errno = err;
    if (err != 0 || ::bind(fd, addr.get(), addr.length()) != 0) {
      ts::logf(ts::kLogError, "Named notifications: cannot bind in %s: %s", folder.c_str(), std::strerror(errno));
      ::close(fd);
      if (folderFd >= 0) ::close(folderFd);
      return;
    }
    if (folderFd >= 0) ::close(folderFd);
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (fSocket >= 0) {
      ::unlink((fBoundFolder + "/" + fSocketName).c_str());
      fRetired.push_back(fSocket);  // closed by the listener thread once it has left poll
    }
    fSocket = fd;
    fBoundFolder = folder;
    fSocketName = name;
    if (!fThreadStarted) {
      fThreadStarted = dispatch::startDetachedThread("tsnotify", [this] { listen(); });
    } else {
      uint64_t one = 1;
      ssize_t n = ::write(fWakeFd, &one, sizeof one);
      (void)n;
    }
  }

  void listen() {
    char buf[kMaxName + 1];
    while (true) {
      int fd;
      {
        std::lock_guard<std::mutex> guard(fLock);
        for (int old : fRetired) ::close(old);
        fRetired.clear();
        fd = fSocket;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {fWakeFd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) continue;
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        ssize_t n = ::read(fWakeFd, &v, sizeof v);
        (void)n;
        continue;  // the socket may have changed
      }
      while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) break;
        if (n == 0 || static_cast<size_t>(n) > kMaxName) continue;
        deliver(std::string(buf, static_cast<size_t>(n)));
      }
    }
  }

  void deliver(const std::string& name) {
    std::vector<std::shared_ptr<std::function<void()>>> targets;
    {
      std::lock_guard<std::mutex> guard(fLock);
      auto it = fWatchers.find(name);
      if (it == fWatchers.end()) return;
      for (auto& [id, f] : it->second) targets.push_back(f);
    }
    for (auto& f : targets) (*f)();
  }

  std::mutex fLock;
  int fSocket = -1;
  int fSender = -1;
  int fWakeFd = -1;
  bool fThreadStarted = false;
  std::string fBoundFolder, fSocketName;
  std::vector<int> fRetired;
  uint64_t fNextId = 0;
  std::map<std::string, std::map<uint64_t, std::shared_ptr<std::function<void()>>>> fWatchers;
  std::map<uint64_t, std::string> fNameOf;
};

// ---------------------------------------------------------------------------------------------
// States

std::string stateFile(std::string_view name) {
  std::string out;
  char buf[4];
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-' || (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return plat::path(std::string(kStateFolder) + "/" + out);
}

bool validStateName(std::string_view name) { return ts::notify::isValidName(name) && name.size() <= kMaxStateName; }

TsNotifyStatus readState(std::string_view name, uint64_t* state) {
  if (!validStateName(name)) return kTsNotifyStatusInvalidName;
  std::string bytes, why;
  auto r = ts::detail::readWholeFile(stateFile(name), 64, bytes, why);
  uint64_t v = 0;
  if (r == ts::detail::ReadResult::kOk) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoull(bytes.c_str(), &end, 10);
    if (errno || end == bytes.c_str()) {
      ts::logf(ts::kLogWarning, "Named notification state of %.*s is unreadable; using 0", static_cast<int>(name.size()),
               name.data());
      v = 0;
    }
  } else if (r == ts::detail::ReadResult::kFailed) {
    ts::logf(ts::kLogError, "Named notification state of %.*s: %s", static_cast<int>(name.size()), name.data(), why.c_str());
    return kTsNotifyStatusFailed;
  }
  if (state) *state = v;
  return kTsNotifyStatusOK;
}

TsNotifyStatus writeState(std::string_view name, uint64_t state) {
  if (!validStateName(name)) return kTsNotifyStatusInvalidName;
  std::string why;
  const std::string folder = plat::path(kStateFolder);
  if (!ts::detail::makeFolders(folder, 0777, why)) {
    ts::logf(ts::kLogError, "Named notification state: cannot make %s: %s", folder.c_str(), why.c_str());
    return kTsNotifyStatusFailed;
  }
  ::chmod(folder.c_str(), 01777);
  std::string text = std::to_string(state) + "\n";
  if (!ts::detail::writeFileAtomically(stateFile(name), text, 0644, why)) {
    ts::logf(ts::kLogError, "Named notification state of %.*s: %s", static_cast<int>(name.size()), name.data(), why.c_str());
    return kTsNotifyStatusFailed;
  }
  return kTsNotifyStatusOK;
}

// ---------------------------------------------------------------------------------------------
// Tokens

struct Token {
  std::string name;
  uint64_t watcher = 0;  // 0: a check token
};

std::mutex& tokenLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<int32_t, Token>& tokens() {
  static auto* t = new std::map<int32_t, Token>;
  return *t;
}
std::atomic<int32_t> gNextToken{0};

bool tokenName(int32_t token, std::string& name) {
  std::lock_guard<std::mutex> guard(tokenLock());
  auto it = tokens().find(token);
  if (it == tokens().end()) return false;
  name = it->second.name;
  return true;
}

}  // namespace

namespace ts::notify {

bool isValidName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxName && name.find('\0') == std::string_view::npos;
}

uint64_t addWatcher(std::string_view name, std::function<void()> deliver) {
  return Transport::instance().addWatcher(name, std::move(deliver));
}

void removeWatcher(uint64_t id) { Transport::instance().removeWatcher(id); }

}  // namespace ts::notify

TsNotifyStatus TsNotifyPost(std::string_view name) {
  if (!ts::notify::isValidName(name)) return kTsNotifyStatusInvalidName;
  return Transport::instance().post(name);
}

TsNotifyStatus TsNotifyRegisterDispatch(std::string_view name, int32_t* outToken, const dispatch::QueueRef& queue,
                                        TsNotifyHandler handler) {
  if (!ts::notify::isValidName(name)) return kTsNotifyStatusInvalidName;
  if (!outToken || !queue || !handler) return kTsNotifyStatusFailed;
  const int32_t token = gNextToken.fetch_add(1) ;
  auto h = std::make_shared<TsNotifyHandler>(std::move(handler));
  {
    std::lock_guard<std::mutex> guard(tokenLock());
    tokens()[token] = Token{std::string(name), 0};
  }
  uint64_t watcher = ts::notify::addWatcher(name, [token, queue, h] {
    queue->async([token, h] {
      std::string n;
      if (tokenName(token, n)) (*h)(token);  // cancelled tokens get nothing
    });
  });
  {
    std::lock_guard<std::mutex> guard(tokenLock());
    tokens()[token].watcher = watcher;
  }
  *outToken = token;
  return kTsNotifyStatusOK;
}

TsNotifyStatus TsNotifyRegisterCheck(std::string_view name, int32_t* outToken) {
  if (!ts::notify::isValidName(name)) return kTsNotifyStatusInvalidName;
  if (!outToken) return kTsNotifyStatusFailed;
  const int32_t token = gNextToken.fetch_add(1);
  std::lock_guard<std::mutex> guard(tokenLock());
  tokens()[token] = Token{std::string(name), 0};
  *outToken = token;
  return kTsNotifyStatusOK;
}

TsNotifyStatus TsNotifyCancel(int32_t token) {
  uint64_t watcher = 0;
  {
    std::lock_guard<std::mutex> guard(tokenLock());
    auto it = tokens().find(token);
    if (it == tokens().end()) return kTsNotifyStatusInvalidToken;
    watcher = it->second.watcher;
    tokens().erase(it);
  }
  if (watcher) ts::notify::removeWatcher(watcher);
  return kTsNotifyStatusOK;
}

bool TsNotifyIsValidToken(int32_t token) {
  std::string n;
  return tokenName(token, n);
}

TsNotifyStatus TsNotifyGetState(int32_t token, uint64_t* state) {
  std::string name;
  if (!tokenName(token, name)) return kTsNotifyStatusInvalidToken;
  return readState(name, state);
}

TsNotifyStatus TsNotifySetState(int32_t token, uint64_t state) {
  std::string name;
  if (!tokenName(token, name)) return kTsNotifyStatusInvalidToken;
  return writeState(name, state);
}

TsNotifyStatus TsNotifyGetStateForName(std::string_view name, uint64_t* state) { return readState(name, state); }

TsNotifyStatus TsNotifyHasStateForName(std::string_view name, bool* hasState) {
  if (!validStateName(name)) return kTsNotifyStatusInvalidName;
  struct stat st {};
  if (hasState) *hasState = ::lstat(stateFile(name).c_str(), &st) == 0;
  return kTsNotifyStatusOK;
}

TsNotifyStatus TsNotifyUnsetStateForName(std::string_view name) {
  if (!validStateName(name)) return kTsNotifyStatusInvalidName;
  if (::unlink(stateFile(name).c_str()) != 0 && errno != ENOENT) {
    ts::logf(ts::kLogError, "Named notification state of %.*s: cannot remove: %s", static_cast<int>(name.size()),
             name.data(), std::strerror(errno));
    return kTsNotifyStatusFailed;
  }
  return kTsNotifyStatusOK;
}
TsNotifyStatus TsNotifySetStateForName(std::string_view name, uint64_t state) { return writeState(name, state); }
