#include "Platform/Root/PlatformRoot.h"

#include <cstdlib>
#include <mutex>
#include <vector>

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

// A copy: a test may replace the root while other threads map paths.
std::string root() {
  std::lock_guard<std::mutex> lock(gLock);
  return rootLocked();
}

bool isRooted() { return root() != "/"; }

std::string path(std::string_view devicePath) {
  const std::string r = root();
  if (devicePath.empty() || devicePath.front() != '/' || r == "/") return std::string(devicePath);
  std::string out;
  out.reserve(r.size() + devicePath.size());
  out += r;
  out += devicePath;
  return out;
}

namespace {

// The components of an absolute path with "." and ".." resolved by name; false when ".." would
// climb above "/".
bool components(std::string_view path, std::vector<std::string_view>* out) {
  out->clear();
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out->empty()) return false;
      out->pop_back();
      continue;
    }
    out->push_back(part);
  }
  return true;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::string devicePathOfHostPath(std::string_view hostPath) {
  if (hostPath.empty() || hostPath.front() != '/') return "";
  const std::string r = root();
  if (r == "/") return std::string(hostPath);
  if (hostPath == r) return "/";
  if (hostPath.size() > r.size() && hostPath.substr(0, r.size()) == r && hostPath[r.size()] == '/') {
    return std::string(hostPath.substr(r.size()));
  }
  return "";
}

std::string linkTextFor(std::string_view linkDevicePath, std::string_view targetDevicePath) {
  if (linkDevicePath.empty() || linkDevicePath.front() != '/' || targetDevicePath.empty() ||
      targetDevicePath.front() != '/') {
    return "";
  }
  if (!isRooted()) return std::string(targetDevicePath);
  std::vector<std::string_view> link, target;
  if (!components(linkDevicePath, &link) || !components(targetDevicePath, &target) || link.empty()) {
    return "";
  }
  link.pop_back();  // the link's folder
  size_t common = 0;
  while (common < link.size() && common < target.size() && link[common] == target[common]) ++common;
  std::string text;
  for (size_t i = common; i < link.size(); ++i) text += "../";
  for (size_t i = common; i < target.size(); ++i) {
    text += target[i];
    text += '/';
  }
  if (text.empty()) return ".";
  text.pop_back();
  return text;
}

std::string linkTargetDevicePath(std::string_view linkDevicePath, std::string_view linkText) {
  if (linkText.empty()) return "";
  if (linkText.front() == '/') {
    if (!isRooted()) {
      std::vector<std::string_view> parts;
      return components(linkText, &parts) ? joined(parts) : "";
    }
    return devicePathOfHostPath(linkText);
  }
  if (linkDevicePath.empty() || linkDevicePath.front() != '/') return "";
  std::string whole(linkDevicePath);
  whole += "/../";  // the link's folder
  whole += linkText;
  std::vector<std::string_view> parts;
  if (!components(whole, &parts)) return "";
  return joined(parts);
}

void setRootForTesting(std::string_view r) {
  std::lock_guard<std::mutex> lock(gLock);
  if (gRoot) {
    *gRoot = normalise(r);
  } else {
    gRoot = new std::string(normalise(r));
  }
}

}  // namespace plat
