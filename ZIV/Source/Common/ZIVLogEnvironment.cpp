#include "ZIV/Source/Common/ZIVLogEnvironment.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/libhvutil/Logger.h"

namespace zivlog {

// Several answers below are interim: the user-folder helpers, the build type, the device facts
// and the named-event table are owned elsewhere and not in yet. Each interim answer is the one
// a customer build of the wearable would give.

std::string wirelessHomeDirectory() { return "/var/wireless"; }

std::string globalLogsFolder() { return wirelessHomeDirectory() + "/Library/Logs/"; }

bool buildKeepsGlobalLogSwitch() { return false; }

bool createFolders(const std::string& devicePath, mode_t mode) {
  std::string host = plat::path(devicePath);
  for (size_t i = 1; i <= host.size(); ++i) {
    if (i != host.size() && host[i] != '/') continue;
    std::string prefix = host.substr(0, i);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    ::chmod(prefix.c_str(), mode);
  }
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void systemLog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  systemlog::vsyslog(priority, format, args);
  va_end(args);
}

HeaderFacts headerFacts() {
  HeaderFacts facts{"Halvessa-3670", "", "", 0, ""};
  timespec now{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && ::clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
    facts.bootTimeSeconds = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(boot.tv_sec);
  }
  return facts;
}

namespace {

struct Observers {
  std::mutex lock;
  int nextId = 1;
  std::vector<std::pair<int, EnabledObserver>> global;
  std::vector<std::pair<int, EnabledObserver>> ziv;
};

Observers& observers() {
  static Observers* sObservers = new Observers;  // never destroyed: events fire until exit
  return *sObservers;
}

int addObserver(std::vector<std::pair<int, EnabledObserver>> Observers::*list,
                EnabledObserver observer) {
  Observers& o = observers();
  std::lock_guard<std::mutex> held(o.lock);
  int id = o.nextId++;
  (o.*list).emplace_back(id, std::move(observer));
  return id;
}

void fire(const char* name, std::vector<std::pair<int, EnabledObserver>> Observers::*list,
          bool enabled) {
  hvu::StaticLogger log("evt");
  HVU_LOG(log, 40, "Firing event '%s': with params= %d", name, enabled ? 1 : 0);
  std::vector<std::pair<int, EnabledObserver>> copy;
  {
    Observers& o = observers();
    std::lock_guard<std::mutex> held(o.lock);
    copy = o.*list;
  }
  for (auto& entry : copy) entry.second(enabled);
}

}  // namespace

void fireGlobalLoggingEnabled(bool enabled) {
  fire("global_logging_enabled", &Observers::global, enabled);
}

void fireZivLoggingEnabled(bool enabled) { fire("ziv_logging_enabled", &Observers::ziv, enabled); }

int addGlobalLoggingEnabledObserver(EnabledObserver observer) {
  return addObserver(&Observers::global, std::move(observer));
}

int addZivLoggingEnabledObserver(EnabledObserver observer) {
  return addObserver(&Observers::ziv, std::move(observer));
}

void removeEnabledObserver(int id) {
  Observers& o = observers();
  std::lock_guard<std::mutex> held(o.lock);
  for (auto* list : {&o.global, &o.ziv}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->first == id) {
        list->erase(it);
        return;
      }
    }
  }
}

}  // namespace zivlog
