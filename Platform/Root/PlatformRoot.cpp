#include "Platform/Root/PlatformRoot.h"

#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

std::string normalise(std::string_view r) {
  std::string s(r);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty()) s.push_back('/');  // not `s = "/"`: g++ 12 warns falsely (-Wrestrict) on it
  return s;
}

std::mutex gLock;
std::string* gRoot = nullptr;  // never freed: read until the process ends

const std::string& rootLocked() {
  if (!gRoot) {
    const char* env = std::getenv("VORLANE_ROOT");
    gRoot = new std::string(normalise(env ? env : ""));
  }
  return *gRoot;
}

}  // namespace

const std::string& root() {
  std::lock_guard<std::mutex> lock(gLock);
  return rootLocked();
}

bool isRooted() { return root() != "/"; }

std::string path(std::string_view devicePath) {
  const std::string& r = root();
  if (devicePath.empty() || devicePath.front() != '/' || r == "/") return std::string(devicePath);
  std::string out;
  out.reserve(r.size() + devicePath.size());
  out += r;
  out += devicePath;
  return out;
}

void setRootForTesting(std::string_view r) {
  std::lock_guard<std::mutex> lock(gLock);
  if (gRoot) {
    *gRoot = normalise(r);  // references handed out earlier stay valid and see the new value
  } else {
    gRoot = new std::string(normalise(r));
  }
}

}  // namespace plat
