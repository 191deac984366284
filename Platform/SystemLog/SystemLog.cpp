#include "Platform/SystemLog/SystemLog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "Platform/Root/PlatformRoot.h"

namespace systemlog {
namespace {

struct State {
  std::mutex lock;
  std::string ident;  // empty: the program's name
  int mask = 0xff;
  bool open = false;  // syslog(3) opened by us
};

State& state() {
  static State* s = new State;  // never freed: assertions may log while the process ends
  return *s;
}

std::string programName() {
  return program_invocation_short_name ? program_invocation_short_name : "";
}

// Makes the folders of "<root>/var/log" when missing.
void makeLogFolder(const std::string& file) {
  std::string path;
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/') continue;
    path.assign(file, 0, i);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

void appendLine(const std::string& ident, int priority, const char* text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03ld", static_cast<long>(now.tv_usec / 1000));

  std::string line;
  line.reserve(64 + ident.size());
  line += stamp;
  line += ' ';
  line += ident;
  line += '[';
  line += std::to_string(::getpid());
  line += "] <";
  line += priorityName(priority);
  line += ">: ";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "#%03o", c);
      line += esc;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  line.push_back('\n');

  const std::string file = plat::path(kSystemLogFile);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    makeLogFolder(file);
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  // One write per line: O_APPEND keeps lines of several processes whole.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace

const char* priorityName(int priority) {
  static const char* const kNames[] = {"emerg", "alert", "crit", "err",
                                       "warning", "notice", "info", "debug"};
  return kNames[LOG_PRI(priority)];
}

void openlog(const char* ident, int option, int facility) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  s.ident = ident ? ident : "";
  if (!plat::isRooted()) {
    // syslog(3) keeps the pointer: hand it our copy, which lives until the next openlog.
    ::openlog(s.ident.empty() ? nullptr : s.ident.c_str(), option, facility);
    s.open = true;
  }
}

int setlogmask(int mask) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  int previous = s.mask;
  if (mask != 0) s.mask = mask;
  if (!plat::isRooted()) ::setlogmask(mask);
  return previous;
}

void vsyslog(int priority, const char* format, va_list args) {
  State& s = state();
  // Held throughout: syslog(3) reads the identity we gave it, and file lines stay in order.
  std::lock_guard<std::mutex> lock(s.lock);
  if ((LOG_MASK(LOG_PRI(priority)) & s.mask) == 0) return;

  char stack[1024];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(stack, sizeof stack, format, args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) >= sizeof stack) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  } else if (n >= 0) {
    text.assign(stack, static_cast<size_t>(n));
  }
  va_end(again);
  while (!text.empty() && text.back() == '\n') text.pop_back();

  if (plat::isRooted()) {
    appendLine(s.ident.empty() ? programName() : s.ident, priority, text.c_str());
  } else {
    ::syslog(priority, "%s", text.c_str());
  }
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

void closelog() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.open) ::closelog();
  s.open = false;
  s.ident.clear();
}

}  // namespace systemlog
