#include "Platform/Launchwell/LwApplicationWorkspace.h"

#include <mutex>

#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsString.h"

namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& opened() {
  static auto* urls = new std::vector<std::string>;  // never destroyed: opens may come at exit
  return *urls;
}

}  // namespace

LwApplicationWorkspace& LwApplicationWorkspace::defaultWorkspace() {
  static auto* workspace = new LwApplicationWorkspace;
  return *workspace;
}

bool LwApplicationWorkspace::openSensitiveURL(TsURLRef url) {
  if (!url) return false;
  std::string text(TsStringGetView(TsURLGetString(url)));
  ts::logf(ts::kLogNotice, "Application workspace: no application opens %s", text.c_str());
  std::lock_guard<std::mutex> held(lock());
  opened().push_back(std::move(text));
  return false;
}

namespace lw::testing {

std::vector<std::string> openedURLs() {
  std::lock_guard<std::mutex> held(lock());
  return opened();
}

void clearOpenedURLs() {
  std::lock_guard<std::mutex> held(lock());
  opened().clear();
}

}  // namespace lw::testing
