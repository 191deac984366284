#include "Platform/Tessaline/TsUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace ts {
namespace {

std::mutex& lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::string& overrideName() {
  static std::string* s = new std::string;
  return *s;
}

bool wellFormed(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == '/' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string currentUserName() {
  {
    std::lock_guard<std::mutex> guard(lock());
    if (!overrideName().empty()) return overrideName();
  }
  const char* env = std::getenv(kCurrentUserEnvironment);
  if (env && wellFormed(env)) return env;
  return std::string(kWirelessUserName);
}

void setCurrentUserName(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock());
  overrideName() = wellFormed(name) ? std::string(name) : std::string();
}

std::optional<std::string> homeDirectoryForUser(std::string_view name) {
  if (name == kWirelessUserName) return std::string("/var/wireless");
  if (name == kMobileUserName) return std::string("/var/mobile");
  if (!wellFormed(name)) return std::nullopt;
  std::string n(name);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::string currentUserHomeDirectory() {
  auto home = homeDirectoryForUser(currentUserName());
  return home ? *home : std::string("/var/wireless");
}

}  // namespace ts

TsURLRef TsCopyHomeDirectoryURLForUser(TsStringRef userName) {
  std::string name = userName ? std::string(TsStringGetView(userName)) : ts::currentUserName();
  auto home = ts::homeDirectoryForUser(name);
  return home ? TsURLCreateWithFileSystemPath(*home, true) : nullptr;
}

TsStringRef TsCopyCurrentUserName() { return TsStringCreateWithStdString(ts::currentUserName()); }
