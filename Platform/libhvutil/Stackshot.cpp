#include "Platform/libhvutil/Stackshot.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"

namespace {

constexpr int kMaxFrames = 64;

// The one request in flight: the handler of the asked thread fills it and posts `done`.
struct Slot {
  std::atomic<pid_t> target{0};
  void* frames[kMaxFrames];
  std::atomic<int> count{0};
  sem_t done;
};
Slot gSlot;
std::mutex gLock;  // one writer at a time; guards the folder
std::string gFolder = "/var/wireless/Library/Logs/Wreckfile/";
int gSignal = 0;

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void onSignal(int, siginfo_t*, void*) {
  const int saved = errno;
  if (gSlot.target.load() == currentTid()) {
    gSlot.count = ::backtrace(gSlot.frames, kMaxFrames);
    gSlot.target = 0;
    ::sem_post(&gSlot.done);
  }
  errno = saved;
}

std::string demangled(const char* symbol) {
  // "binary(mangled+0x12) [0x...]"
  std::string s = symbol;
  size_t open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string name = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return s;
  std::string out = s.substr(0, open + 1) + d + s.substr(plus);
  std::free(d);
  return out;
}

std::string threadName(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
  FILE* f = std::fopen(path, "re");
  if (!f) return "?";
  char name[64] = {};
  if (!std::fgets(name, sizeof name, f)) name[0] = 0;
  std::fclose(f);
  std::string n = name;
  while (!n.empty() && n.back() == '\n') n.pop_back();
  return n;
}

std::vector<pid_t> threads() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  ::closedir(d);
  return out;
}

void appendFrames(std::string& out, void* const* frames, int count) {
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    out += "    ";
    out += symbols ? demangled(symbols[i]) : std::string("?");
    out += '\n';
  }
  std::free(symbols);
}

// Asks `tid` for its frames; false when it did not answer in time.
bool askThread(pid_t tid, std::vector<void*>* frames) {
  while (::sem_trywait(&gSlot.done) == 0) {
  }
  gSlot.count = 0;
  gSlot.target = tid;
  if (::syscall(SYS_tgkill, ::getpid(), tid, gSignal) != 0) {
    gSlot.target = 0;
    return false;
  }
  timespec until{};
  ::clock_gettime(CLOCK_REALTIME, &until);
  const auto wait = hvu::kStackshotThreadWait.count();
  until.tv_sec += wait / 1000;
  until.tv_nsec += (wait % 1000) * 1'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  int rc;
  do rc = ::sem_timedwait(&gSlot.done, &until);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    gSlot.target = 0;
    return false;
  }
  frames->assign(gSlot.frames, gSlot.frames + gSlot.count.load());
  return true;
}

}  // namespace

namespace hvu {

void installStackshotSupport(const std::string& folder) {
  static std::once_flag once;
  std::call_once(once, [] {
    ::sem_init(&gSlot.done, 0, 0);
    void* prime[4];
    ::backtrace(prime, 4);  // loads the unwinder now, not inside the handler
    for (int sig = SIGRTMIN + 2; sig <= SIGRTMAX; ++sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_sigaction = onSignal;
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&sa.sa_mask);
      if (::sigaction(sig, &sa, nullptr) == 0) {
        gSignal = sig;
        break;
      }
    }
  });
  std::lock_guard<std::mutex> held(gLock);
  gFolder = folder;
}

}  // namespace hvu

std::string HvUtilWriteStackshotWithExcCode(const char* reason, uint32_t code) {
  hvu::installStackshotSupport(gFolder);
  std::lock_guard<std::mutex> held(gLock);
  const pid_t self = currentTid();
  char when[64];
  const time_t now = ::time(nullptr);
  tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  char codeText[16];
  std::snprintf(codeText, sizeof codeText, "0x%x", code);
  std::string text = std::string("reason: ") + (reason ? reason : "") + "\ncode: " + codeText +
                     "\npid: " + std::to_string(::getpid()) + "\ntime: " + when + "\n";
  for (pid_t tid : threads()) {
    text += "\nthread " + std::to_string(tid) + " \"" + threadName(tid) + "\"\n";
    std::vector<void*> frames;
    if (tid == self) {
      void* own[kMaxFrames];
      const int n = ::backtrace(own, kMaxFrames);
      frames.assign(own, own + n);
    } else if (!gSignal || !askThread(tid, &frames)) {
      text += "    (did not answer)\n";
      continue;
    }
    appendFrames(text, frames.data(), static_cast<int>(frames.size()));
  }
  if (plat::files::makeFolders(plat::files::At::device(gFolder), 0750) != 0) return "";
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string name = std::string("stackshot-") + stamp + "-" + std::to_string(::getpid()) + "-" + codeText + ".txt";
  std::string path = plat::path(gFolder + (gFolder.empty() || gFolder.back() == '/' ? "" : "/") + name);
  plat::files::UniqueFd fd;
  if (plat::files::createExclusive(plat::files::At::host(path), 0640, &fd) != 0) return "";
  if (plat::files::writeAll(fd.get(), text) != 0) return "";
  return path;
}
