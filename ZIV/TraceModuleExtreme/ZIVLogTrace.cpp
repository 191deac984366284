#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"
#include "Platform/Nethrel/NethrelHelperSettings.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/TraceFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/Common/FileLogWriter.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/TraceSnapshotInfo.h"
#include "ZIV/TraceModuleExtreme/ZIVTraceFileCollection.h"

namespace {

constexpr const char* kSource = "ZIV/TraceModuleExtreme/ZIVLogTrace";
constexpr const char* kAppIdOverrideKey = "ZIVLogTrace::AppIDKey";
constexpr const char* kUILoggingOverrideKey = "ZIVLogTrace::UILoggingKey";
constexpr const char* kEnableLoggingOverrideKey = "ZIVLogTrace::EnableTelephonyLoggingKey";
constexpr const char* kDefaultUILoggingKey = "AllowTelephonyLoggingUI";
constexpr const char* kDefaultEnableLoggingKey = "EnableTelephonyLogging";
constexpr const char* kPellackScratchFolder = "/var/wireless/Library/Logs/pellackscratch/";
constexpr size_t kCopyChunk = 8192;
constexpr size_t kCommentLimit = 511;

const char* boolText(bool b) { return b ? "true" : "false"; }

void assertHeld(const QrsMutex& mutex, int line) {
  if (!mutex.isLocked()) zivAssertFailed("(fMutex).isLocked()", kSource, line);
}

// The unit rule of the history lines: 64 KB files, shown in KB below 16 files, else in MB.
void historyAmount(int32_t history, unsigned& amount, const char*& unit) {
  if (history >= 16) {
    amount = static_cast<unsigned>(history / 16);
    unit = "MB";
  } else {
    amount = static_cast<unsigned>(history > 0 ? history * 64 : 0);
    unit = "KB";
  }
}

std::string describeValue(TsTypeRef value) {
  switch (TsGetTypeID(value)) {
    case kTsTypeIDString: return "string";
    case kTsTypeIDData: return "data";
    case kTsTypeIDDate: return "date";
    case kTsTypeIDArray: return "array";
    case kTsTypeIDDictionary: return "dictionary";
    default: return "unknown";
  }
}

// A flag of the mobile user's preferences, read through the mobile helper; false when it cannot
// be read.
bool readLoggingPreference(const std::string& domain, const std::string& key) {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) {
    systemlog::syslog(LOG_NOTICE, "ZIVLogTrace: Error creating MobileHelper");
    return false;
  }
  auto domainText = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(domain));
  auto keyText = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(key));
  TsPropertyListRef value = nullptr;
  WdHelperResult result = WdMobileHelperCopyPreference(helper.get(), domainText.get(), keyText.get(), &value);
  auto held = hvu::ts::TsSharedRef<TsTypeRef>::adopt(value);
  if (!WdHelperSucceeded(result)) {
    systemlog::syslog(LOG_NOTICE, "ZIVLogTrace: Error reading appID: '%s', key: '%s'. Error: %d", domain.c_str(),
                      key.c_str(), result.code);
    return false;
  }
  if (!value) return false;
  switch (TsGetTypeID(value)) {
    case kTsTypeIDBoolean:
      return TsBooleanGetValue(static_cast<TsBooleanRef>(value));
    case kTsTypeIDNumber: {
      int64_t number = 0;
      TsNumberGetInt64(static_cast<TsNumberRef>(value), &number);
      return number != 0;
    }
    default:
      systemlog::syslog(LOG_NOTICE, "ZIVLogTrace: Wrong value type appID: '%s', key: '%s', type: %s", domain.c_str(),
                        key.c_str(), describeValue(value).c_str());
      return false;
  }
}

// The path after its last '/', for the link beside a dump; empty (logged) when there is none.
bool splitDumpPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    HVU_LOG(traceLogger(), 40, "Could not find the last / in path name %s\n", path.c_str());
    return false;
  }
  if (slash + 1 == path.size()) {
    HVU_LOG(traceLogger(), 40, "Could not determine the file name as / is the last character in %s\n", path.c_str());
    return false;
  }
  folder = path.substr(0, slash + 1);
  name = path.substr(slash + 1);
  return true;
}

}  // namespace

void makePrintable(std::string& text) {
  for (char& c : text) {
    if (static_cast<signed char>(c) < 33 || c == 127) c = '.';
  }
}

std::string makePrintableCopy(const std::string& text) {
  std::string copy = text;
  makePrintable(copy);
  return copy;
}

void handleTelephonyLoggingProfile(ZIVPersistentProperties* store, bool on) {
  if (!store) store = ZIVPersistentProperties::instance();
  if (on) {
    store->setHexValue(kLoggingWasEnabledKey, 1u);
  } else {
    std::string stored;
    if (!store->getString(kLoggingWasEnabledKey, stored)) {
      systemlog::syslog(LOG_NOTICE,
                        "ZIVLogTrace: handleTelephonyLoggingProfileForTolmar: We think logging should be disabled, "
                        "but we did not enable it previously. Do nothing !!");
      return;
    }
    store->remove(kLoggingWasEnabledKey);
  }
  if (WdHelperRef helper = WdMobileHelperCreate()) WdMobileHelperSetTelephonyLogging(helper.get(), on ? 1 : 0);
  nethrel::setHelperSetting("LogToFile", on);
  nethrel::setHelperSetting("LogLevel", int64_t{on ? 7 : 5});
  systemlog::syslog(LOG_NOTICE, "ZIVLogTrace: handleTelephonyLoggingProfileForTolmar: Zbr+Nth %s",
                    on ? "enabled" : "disabled");
}

// ---------------------------------------------------------------------------------------------

ZIVLogTrace::ZIVLogTrace(ZIVLog* log) : fLog(log) {}

ZIVLogTrace::~ZIVLogTrace() {
  // Returns once no batch or dump copy is still being handed to this trace.
  if (fLog) fLog->setTraceSink(this, false);
  QrsMutex::Guard collection(fCollectionLock);
  fCollection.reset();
}

ZIVLog& ZIVLogTrace::log() {
  if (!fLog) fLog = ZIVLog::getInstance();
  return *fLog;
}

bool ZIVLogTrace::buildDefaultEnabled() { return _IsInternalOrCarrierBuild(); }

int32_t ZIVLogTrace::buildDefaultHistory() { return _IsInternalOrCarrierBuild() ? 512 : kZIVLogHistoryNormal; }

std::string ZIVLogTrace::historyText(int32_t history) {
  if (history == -1) return "Normal";
  if (history == 0) return "Infinite";
  unsigned amount = 0;
  const char* unit = "";
  historyAmount(history, amount, unit);
  char text[32];
  std::snprintf(text, sizeof text, "%u%s", amount, unit);
  return text;
}

bool ZIVLogTrace::parseHistory(const std::string& text, int32_t& history) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  history = static_cast<int32_t>(value);
  return true;
}

bool ZIVLogTrace::init(int32_t kind, const TraceModuleConfiguration& configuration, TraceModuleExtreme* module) {
  if (!Trace::init(kind, configuration, module)) return false;
  log();
  bool enabled = buildDefaultEnabled();
  if (!getBoolProperty("fEnabled", enabled)) setBoolProperty("fEnabled", enabled);
  const int32_t defaultHistory = buildDefaultHistory();
  uint32_t storedHistory = static_cast<uint32_t>(defaultHistory);
  if (!getUIntProperty("fHistory", storedHistory)) setUIntProperty("fHistory", storedHistory);
  int32_t history = static_cast<int32_t>(storedHistory);

  ZIVPersistentProperties* store = module->getStore();
  std::string domain = kWendmirePreferencesDomain;
  std::string uiKey = kDefaultUILoggingKey;
  std::string enableKey = kDefaultEnableLoggingKey;
  struct Override {
    const char* key;
    std::string* value;
  } overrides[] = {{kAppIdOverrideKey, &domain}, {kUILoggingOverrideKey, &uiKey}, {kEnableLoggingOverrideKey, &enableKey}};
  for (const Override& o : overrides) {
    std::string value;
    if (store->getString(o.key, value)) {
      *o.value = value;
      systemlog::syslog(LOG_NOTICE, "%s: %s", o.key, value.c_str());
    }
  }
  const bool ui = readLoggingPreference(domain, uiKey);
  const bool enable = readLoggingPreference(domain, enableKey);
  // The profile switches logging on for this run without changing what is stored.
  if (enabled || ui || enable) {
    enabled = true;
    if (history == kZIVLogHistoryNormal) history = 512;
  }
  dispatch::globalQueue()->async([store, enabled] { handleTelephonyLoggingProfile(store, enabled); });
  systemlog::syslog(LOG_NOTICE, "ZIVLogTrace: telephonyUILogging: %s, telephonyEnableLogging: %s, fEnabled: %s, history: %d",
                    boolText(ui), boolText(enable), boolText(enabled), history);

  fMutex.lock();
  fEnabled = enabled;
  fHistory = history;
  fMutex.unlock();
  log().setEnabled(enabled);
  fMutex.lock();
  applyHistory_locked();
  fMutex.unlock();
  return true;
}

void ZIVLogTrace::makeCollection_collectionLocked() {
  TraceModuleExtreme* module = getModule();
  fCollection.reset(ZIVTraceFileCollection::create(&module->getTraceFileWriter(),
                                                   module->getScratchFolder() + kZIVLogCollectionFolder, kZIVDumpSuffix,
                                                   static_cast<uint32_t>(fHistory), kZIVLogHistoryFileSize, false));
}

void ZIVLogTrace::applyHistory_locked() {
  assertHeld(fMutex, __LINE__);
  const char* name = getName();
  if (fHistory < -1 || fHistory > kZIVLogHistoryMaximum) {
    const int32_t invalid = fHistory;
    fHistory = buildDefaultHistory();
    fMutex.unlock();
    HVU_LOG(traceLogger(), 40, "%s: History %d invalid\n", name, invalid);
    fMutex.lock();
  }
  if (fHistory == kZIVLogHistoryNormal) {
    fMutex.unlock();
    HVU_LOG(traceLogger(), 40, "%s: Disabling long history\n", name);
    log().setTraceSink(this, false);
    fMutex.lock();
    QrsMutex::Guard collection(fCollectionLock);
    fCollection.reset();
    return;
  }
  {
    QrsMutex::Guard collection(fCollectionLock);
    if (fCollection) {
      fCollection->setMaximumFiles(static_cast<uint32_t>(fHistory));
    } else if (fEnabled) {
      makeCollection_collectionLocked();
    }
  }
  unsigned amount = 0;
  const char* unit = "";
  historyAmount(fHistory, amount, unit);
  fMutex.unlock();
  log().setTraceSink(this, true);
  HVU_LOG(traceLogger(), 40, "%s: Long history set to %u%s\n", name, amount, unit);
  fMutex.lock();
}

void ZIVLogTrace::appendFromZIVLog(const char* bytes, size_t length) {
  QrsMutex::Guard held(fMutex);
  QrsMutex::Guard collection(fCollectionLock);
  if (!fCollection) return;
  while (length > 0) {
    if (fCollection->getFreeSpace() == 0 || fCollection->getFreeSpace() < length) {
      // A batch larger than a whole file is spread over several.
      if (fCollection->getFreeSpace() < length && fCollection->getFreeSpace() < kZIVLogHistoryFileSize) {
        fCollection->rotate(true);
      }
    }
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, fCollection->getFreeSpace()));
    if (piece == 0) return;
    fCollection->write(bytes, piece);
    bytes += piece;
    length -= piece;
  }
}

void ZIVLogTrace::copyHistoryTo(LogWriter& writer) {
  TraceModuleExtreme* module = getModule();
  if (!module) return;
  const std::string work = module->getScratchFolder() + kZIVLogSnapshotWorkFolder;
  bool moved = false;
  {
    QrsMutex::Guard held(fMutex);
    fCollectionLock.lock();
    if (!fCollection) {
      fCollectionLock.unlock();
      return;
    }
    struct stat status {};
    if (::lstat(plat::path(work).c_str(), &status) == 0) TraceRemoveTree(work);
    moved = fCollection->moveTo(work);
  }
  if (moved) fCollection->finalize(work, "", "snapshot");
  fCollectionLock.unlock();

  const std::string joined = work + "snapshot";
  int fd = TraceOpenFile(joined, O_RDONLY, false, 0);
  if (fd >= 0) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        HVU_LOG(traceLogger(), 80, "%s: reading %s failed: %d\n", getName(), joined.c_str(), error);
        break;
      }
      if (n == 0) break;
      writer.writeRaw(buffer.data(), static_cast<size_t>(n));
    }
    TraceCloseFile(fd);
  }
  TraceRemoveTree(work);
}

void ZIVLogTrace::writeDumpHeader(LogWriter& writer, const TraceSnapshotInfo& info) {
  writer.printf("Reason: %s\n", info.fReason.c_str());
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  const int offset = static_cast<int>(local.tm_gmtoff / 3600) * 100;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%+05d", offset);
  const TraceTime& t = info.fTime;
  writer.printf("Date: %d/%d/%d %d:%02d:%02d %s\n", t.fMonth, t.fDay, t.fYear, t.fHour, t.fMinute, t.fSecond, zone);
  const std::string header = log().makeHeaderText();
  writer.printf("%s", header.c_str());
  ZIVRadioModule* radio = getRadioModule();
  TsDictionaryRef equipment = radio ? radio->copyMobileEquipmentInfo() : nullptr;
  if (!equipment) {
    writer.printf("<ERROR: Failed to retrieve Mobile Equipment Info>");
  } else {
    auto held = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(equipment);
    const std::string software = radio->getDeviceSoftwareVersion();
    for (const char* key : {"kHvMobileEquipmentInfoMEID", "kHvMobileEquipmentInfoIMEI"}) {
      TsTypeRef entry = TsDictionaryGetValueForKey(equipment, key);
      if (TsGetTypeID(entry) != kTsTypeIDString) continue;
      const std::string value(TsStringGetView(static_cast<TsStringRef>(entry)));
      const char* label = std::strstr(key, "MEID") ? "MEID" : "IMEI";
      writer.printf("%s: %s%s\n", label, value.c_str(), software.c_str());
    }
  }
  const std::string firmware = radio ? radio->getFirmwareVersion() : std::string();
  writer.printf("Firmware-Version: %s\n", firmware.c_str());
  writer.printf("\n");
}

void ZIVLogTrace::snapshot(const TraceSnapshotInfo& info) {
  std::string path;
  bool enabled;
  {
    QrsMutex::Guard held(fMutex);
    fLastPath = info.fPath + kZIVDumpSuffix;
    path = fLastPath;
    enabled = fEnabled;
  }
  // With ZIV logging off there is no dump file, but the state dump below still reaches every
  // object bound to "dumpState": a customer build's SIGUSR2 must show the daemon's state.
  FileLogWriter* writer = FileLogWriter::getInstance();
  bool opened = false;
  if (!enabled) {
    HVU_LOG(traceLogger(), 40, "ZIV Logging is off\n");
  } else {
    HVU_LOG(traceLogger(), 40, "Writing ZIV log to: %s\n", path.c_str());
    opened = writer->openNewLog(path.c_str());
    if (!opened) HVU_LOG(traceLogger(), 40, "Could not open log file, no file dumped to disk.\n");
  }
  if (opened) {
    std::string folder, name;
    if (splitDumpPath(path, folder, name)) {
      const std::string link = folder + kZIVLatestDumpLink;
      if (plat::files::replaceWithSymlink(plat::files::At::device(link), name) != 0) {
        HVU_LOG(traceLogger(), 40, "Error in creating symlink from %s to %s\n", link.c_str(), path.c_str());
      }
    }
    writeDumpHeader(*writer, info);
  }
  // The state dump goes into the history, so the copy below holds it.
  if (TraceModuleExtreme* module = getModule()) module->dumpState(info.fReason);
  if (opened) {
    log().flushTo(*writer);
    writer->close();
  }
  QrsMutex::Guard held(fMutex);
  if (TraceModuleExtreme* module = getModule()) fLastPath = module->getSnapshotFolder() + TraceLastPathComponent(fLastPath);
}

void ZIVLogTrace::dumpState() {
  int32_t history;
  {
    QrsMutex::Guard held(fMutex);
    history = fHistory;
  }
  HVU_LOG(traceLogger(), 40, "%s: History: %s\n", getName(), historyText(history).c_str());
}

void ZIVLogTrace::comment_locked(const std::string& text) {
  assertHeld(fMutex, __LINE__);
  const std::string path = fLastPath;
  fLastPath.clear();
  // Only the dump itself: a comment never makes a file where the dump was synced away.
  int fd = path.empty() ? -1 : ::open(plat::path(path).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    HVU_LOG(traceLogger(), 40, "%s: Couldn't open %s for adding comment, file was probably sync'ed off\n", getName(),
            path.c_str());
    return;
  }
  char line[kCommentLimit + 1];
  const int n = std::snprintf(line, sizeof line, "User-requested log explanation: %s\n", text.c_str());
  const size_t length = std::min<size_t>(n < 0 ? 0 : static_cast<size_t>(n), kCommentLimit);
  TraceWriteAll(fd, line, length, path);
  ::close(fd);
}

bool ZIVLogTrace::setProperty(const std::string& key, const std::string& value) {
  if (key == "comment") {
    QrsMutex::Guard held(fMutex);
    comment_locked(value);
    return true;
  }
  if (key == "enabled") {
    const bool on = value == "true";
    setBoolProperty("fEnabled", on);
    {
      QrsMutex::Guard held(fMutex);
      fEnabled = on;
      QrsMutex::Guard collection(fCollectionLock);
      if (on && !fCollection) {
        makeCollection_collectionLocked();
      } else if (!on && fCollection) {
        fCollection.reset();
      }
    }
    log().setEnabled(on);
    return true;
  }
  if (key == "history") {
    int32_t history = 0;
    if (!parseHistory(value, history)) {
      HVU_LOG(traceLogger(), 40, "%s: History '%s' is not a number\n", getName(), makePrintableCopy(value).c_str());
      return false;
    }
    setUIntProperty("fHistory", static_cast<uint32_t>(history));
    QrsMutex::Guard held(fMutex);
    fHistory = history;
    applyHistory_locked();
    return true;
  }
  if (key == "enableGlobalLogging") {
    log().setWriteGlobalLogs(ZIVLog::kSet, value == "true", true);
    return true;
  }
  if (key == "KeepScratchLogs") {
    setStringProperty("KeepScratchLogs", value);
    return true;
  }
  return false;
}

bool ZIVLogTrace::getProperty(const std::string& key, std::string& value) {
  if (key == "enabled") {
    value = boolText(isEnabled());
    return true;
  }
  if (key == "history") {
    value = std::to_string(getHistory());
    return true;
  }
  if (key == "enableGlobalLogging") {
    value = boolText(log().getWriteGlobalLogs());
    return true;
  }
  if (key == "KeepScratchLogs") {
    getStringProperty("KeepScratchLogs", value);
    return true;
  }
  return false;
}

bool ZIVLogTrace::isEnabled() const {
  QrsMutex::Guard held(fMutex);
  return fEnabled;
}

int32_t ZIVLogTrace::getHistory() const {
  QrsMutex::Guard held(fMutex);
  return fHistory;
}

bool ZIVLogTrace::hasCollection() const {
  QrsMutex::Guard collection(fCollectionLock);
  return fCollection != nullptr;
}

void ZIVLogTrace::dumpMoved(const std::string& from, const std::string& to) {
  QrsMutex::Guard held(fMutex);
  if (fLastPath == from) fLastPath = to;
}

std::string ZIVLogTrace::getLastPath() const {
  QrsMutex::Guard held(fMutex);
  return fLastPath;
}

// ---------------------------------------------------------------------------------------------

void TelephonyLogTrace::snapshot(const TraceSnapshotInfo& info) {
  // Usually absent; nothing to report then.
  plat::files::renameNoReplace(plat::files::At::device(kPellackScratchFolder),
                               plat::files::At::device(info.fPath + "-pellack"));
  ImsClientFacade& ims = imsClientFacade();
  if (!ims.hasIMSClient()) return;
  const size_t slash = info.fPath.rfind('/');
  std::string name;
  if (slash == std::string::npos) {
    name = "unknown-" + std::to_string(static_cast<long long>(::time(nullptr)));
  } else {
    name = TraceLastPathComponent(info.fPath);
  }
  const std::string dumpPath = std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile/Baseband/" + name + "-agent.txt";
  ims.dumpState(info.fReason, dumpPath);
}

bool TelephonyLogTrace::setProperty(const std::string&, const std::string&) { return true; }

bool TelephonyLogTrace::getProperty(const std::string&, std::string& value) {
  value.clear();
  return true;
}
