#include "Platform/ApplicationState/ApplicationState.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

const char* const PlqApplicationStateProcessIDKey = "PlqApplicationStateProcessIDKey";
const char* const PlqApplicationStateKey = "PlqApplicationStateKey";
const char* const PlqApplicationStateDisplayIDKey = "PlqApplicationStateDisplayIDKey";

namespace appstate {

namespace {

constexpr size_t kMaxRecordBytes = 64 * 1024;

bool numberValue(TsTypeRef value, int64_t* out) {
  if (TsGetTypeID(value) != kTsTypeIDNumber) return false;
  return TsNumberGetInt64(static_cast<TsNumberRef>(value), out);
}

}  // namespace

std::optional<uint64_t> processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");  // the kernel's, never under the root
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: count from its last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

std::string recordPath(pid_t pid) { return std::string(kRecordFolder) + "/" + std::to_string(pid) + ".plist"; }

int writeRecord(const Record& record) {
  using namespace hvu::ts;
  auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto pid = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(record.pid));
  auto state = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(record.state));
  auto start = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(static_cast<int64_t>(record.startTime)));
  auto display = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(record.displayId));
  auto modes = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const std::string& m : record.backgroundModes) {
    auto s = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(m));
    TsArrayAppendValue(modes.get(), s.get());
  }
  TsDictionarySetValueForKey(dict.get(), PlqApplicationStateProcessIDKey, pid.get());
  TsDictionarySetValueForKey(dict.get(), PlqApplicationStateKey, state.get());
  TsDictionarySetValueForKey(dict.get(), PlqApplicationStateDisplayIDKey, display.get());
  TsDictionarySetValueForKey(dict.get(), kBackgroundModesKey, modes.get());
  TsDictionarySetValueForKey(dict.get(), kStartTimeKey, start.get());
  std::string error;
  auto data = TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(dict.get(), kTsPropertyListBinaryFormat, &error));
  if (!data) return EINVAL;
  if (int err = plat::files::makeFolders(plat::files::At::device(kRecordFolder), 0755)) return err;
  const std::string_view bytes(reinterpret_cast<const char*>(TsDataGetBytePtr(data.get())), TsDataGetLength(data.get()));
  plat::files::ReplaceOptions options;
  options.mode = 0644;
  return plat::files::replaceFile(plat::files::At::device(recordPath(record.pid)), bytes, options);
}

int removeRecord(pid_t pid) {
  if (::unlink(plat::path(recordPath(pid)).c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

ReadResult readRecord(pid_t pid, Record* record, std::string* why) {
  using namespace hvu::ts;
  std::string bytes;
  struct stat st {};
  const int err = plat::files::readFile(plat::files::At::device(recordPath(pid)), kMaxRecordBytes, &bytes, true, &st);
  if (err == ENOENT) return ReadResult::kMissing;
  if (err == ELOOP || err == EINVAL) {
    if (why) *why = "not a regular file";
    return ReadResult::kRefused;
  }
  if (err) {
    if (why) *why = std::strerror(err);
    return ReadResult::kUnreadable;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    if (why) *why = "owned by uid " + std::to_string(st.st_uid);
    return ReadResult::kRefused;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (why) *why = "writable by group or others";
    return ReadResult::kRefused;
  }
  auto plist = TsSharedRef<TsTypeRef>::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, nullptr));
  if (TsGetTypeID(plist.get()) != kTsTypeIDDictionary) {
    if (why) *why = "not a property-list dictionary";
    return ReadResult::kUnreadable;
  }
  auto dict = static_cast<TsDictionaryRef>(plist.get());
  int64_t storedPid = 0, state = 0, start = 0;
  if (!numberValue(TsDictionaryGetValueForKey(dict, PlqApplicationStateProcessIDKey), &storedPid) ||
      storedPid != pid || !numberValue(TsDictionaryGetValueForKey(dict, PlqApplicationStateKey), &state) ||
      !numberValue(TsDictionaryGetValueForKey(dict, kStartTimeKey), &start)) {
    if (why) *why = "without its process id, state or start time";
    return ReadResult::kUnreadable;
  }
  const std::optional<uint64_t> running = processStartTime(pid);
  if (!running || *running != static_cast<uint64_t>(start)) {
    if (why) *why = "left by an earlier process";
    return ReadResult::kStale;
  }
  Record r;
  r.pid = pid;
  r.state = static_cast<int32_t>(state);
  r.startTime = static_cast<uint64_t>(start);
  TsTypeRef display = TsDictionaryGetValueForKey(dict, PlqApplicationStateDisplayIDKey);
  if (TsGetTypeID(display) == kTsTypeIDString) r.displayId = std::string(TsStringGetView(static_cast<TsStringRef>(display)));
  TsTypeRef modes = TsDictionaryGetValueForKey(dict, kBackgroundModesKey);
  if (TsGetTypeID(modes) == kTsTypeIDArray) {
    auto array = static_cast<TsArrayRef>(modes);
    for (TsIndex i = 0, n = TsArrayGetCount(array); i < n; ++i) {
      TsTypeRef m = TsArrayGetValueAtIndex(array, i);
      if (TsGetTypeID(m) == kTsTypeIDString) r.backgroundModes.emplace_back(TsStringGetView(static_cast<TsStringRef>(m)));
    }
  }
  if (record) *record = std::move(r);
  return ReadResult::kOk;
}

}  // namespace appstate

namespace {

// The information dictionary of a record (or of a process without one: its id only).
TsDictionaryRef makeInfo(pid_t pid, const appstate::Record* record) {
  using namespace hvu::ts;
  TsMutableDictionaryRef info = TsDictionaryCreateMutable();
  auto number = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(pid));
  TsDictionarySetValueForKey(info, PlqApplicationStateProcessIDKey, number.get());
  if (record) {
    auto state = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(record->state));
    auto display = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(record->displayId));
    TsDictionarySetValueForKey(info, PlqApplicationStateKey, state.get());
    TsDictionarySetValueForKey(info, PlqApplicationStateDisplayIDKey, display.get());
  }
  return info;
}

// The record of `pid` when it may be used; a refused or stale one is logged.
bool usableRecord(pid_t pid, appstate::Record* record) {
  std::string why;
  const appstate::ReadResult r = appstate::readRecord(pid, record, &why);
  if (r == appstate::ReadResult::kOk) return true;
  if (r != appstate::ReadResult::kMissing) {
    ts::logf(ts::kLogWarning, "Application state record of pid %d ignored: %s", static_cast<int>(pid), why.c_str());
  }
  return false;
}

}  // namespace

PlqApplicationStateMonitor::PlqApplicationStateMonitor()
    : fQueue(dispatch::createSerialQueue("PlqApplicationStateMonitor")) {
  // What is there now is the starting point, not a change.
  fQueue->sync([this] {
    DIR* dir = ::opendir(plat::path(appstate::kRecordFolder).c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      appstate::Record r;
      if (pid > 0 && appstate::readRecord(pid, &r, nullptr) == appstate::ReadResult::kOk) {
        fSeen[pid] = {r.state, r.startTime};
      }
    }
    ::closedir(dir);
  });
  fWatcher = ts::notify::addWatcher(appstate::kChangedNotification, [this] {
    fQueue->async([this] { rescan_sync(); });
  });
}

PlqApplicationStateMonitor::~PlqApplicationStateMonitor() {
  invalidate();
  fQueue->sync([] {});  // no block of ours runs after this
}

void PlqApplicationStateMonitor::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(fLock);
  fHandler = std::move(handler);
}

void PlqApplicationStateMonitor::invalidate() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fValid = false;
    fHandler = nullptr;
  }
  if (fWatcher) ts::notify::removeWatcher(fWatcher);
  fWatcher = 0;
}

void PlqApplicationStateMonitor::rescan_sync() {
  fQueue->assertCurrent();
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fValid) return;
    handler = fHandler;
  }
  DIR* dir = ::opendir(plat::path(appstate::kRecordFolder).c_str());
  if (!dir) return;
  std::vector<pid_t> pids;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() < 7 || name.compare(name.size() - 6, 6, ".plist") != 0) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (pid > 0 && name == std::to_string(pid) + ".plist") pids.push_back(pid);
  }
  ::closedir(dir);
  for (pid_t pid : pids) {
    appstate::Record r;
    if (!usableRecord(pid, &r)) continue;
    auto& seen = fSeen[pid];
    if (seen == std::make_pair(r.state, r.startTime)) continue;
    seen = {r.state, r.startTime};
    if (!handler) continue;
    auto info = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(makeInfo(pid, &r));
    handler(info.get());
  }
}

void PlqApplicationStateMonitor::applicationInfoForPID(pid_t pid, std::function<void(TsDictionaryRef)> completion) {
  fQueue->async([pid, completion = std::move(completion)] {
    appstate::Record r;
    const bool has = usableRecord(pid, &r);
    auto info = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(makeInfo(pid, has ? &r : nullptr));
    if (completion) completion(info.get());
  });
}

std::vector<std::string> PlqApplicationStateMonitor::backgroundModesForPID(pid_t pid) {
  appstate::Record r;
  return usableRecord(pid, &r) ? r.backgroundModes : std::vector<std::string>{};
}
