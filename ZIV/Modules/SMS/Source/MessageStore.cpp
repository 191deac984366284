#include "ZIV/Modules/SMS/Source/MessageStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Source/DaemonUtilities.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "mms/MessageOperation.h"
#include "mms/MmsPduDecoder.h"

namespace {

constexpr const char* kMobileOriginated = "/MobileOriginated/";
constexpr const char* kMobileTerminated = "/MobileTerminated/";
// Larger than any record: an MMS the MMSC would accept plus its URL.
constexpr size_t kMaxRecordBytes = 64 * 1024 * 1024;

const char* folderOf(char state) {
  switch (state) {
    case 'p':
    case 's':
    case 'f':
    case 'k':
      return kMobileOriginated;
    case 'n':
    case 'r':
    case 'a':
      return kMobileTerminated;
    default:
      return nullptr;
  }
}

bool isKept(char state) { return state == 'a' || state == 'k'; }

// "created %s" for each folder made on the way; an existing one is fine.
bool createFolderPath(const std::string& path) {
  auto make = [](const std::string& prefix) {
    if (::mkdir(plat::path(prefix).c_str(), 0700) == 0) {
      std::fprintf(stderr, "created %s\n", prefix.c_str());
      return true;
    }
    if (errno == EEXIST) return true;
    mmsLog(2, "unable to create %s: %d", prefix.c_str(), errno);
    return false;
  };
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && !make(path.substr(0, i))) return false;
  }
  return path.empty() || path.back() == '/' || make(path);
}

// The names of a folder's entries, sorted; false when it cannot be opened.
bool listFolder(const std::string& devicePath, std::vector<std::string>& names) {
  DIR* dir = ::opendir(plat::path(devicePath).c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

// ".", ".." and names too short to be "<state>.<kind>.<id>".
bool isNoMessageName(const std::string& name) { return name == "." || name == ".." || name.size() <= 4; }

// The temporaries of an interrupted replace start with ".": never a message.
bool isTemporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

// From the seventh character on; a name that ends before it has id 0.
uint32_t idOf(const std::string& name) {
  return name.size() > 6 ? static_cast<uint32_t>(std::strtoul(name.c_str() + 6, nullptr, 10)) : 0;
}

bool readRecord(const std::string& path, std::string& bytes) {
  const int error = plat::files::readFile(plat::files::At::device(path), kMaxRecordBytes, &bytes);
  if (error == 0) return true;
  mmsLog(2, error == ENOENT ? "unable to stat %s" : "unable to open %s", path.c_str());
  return false;
}

}  // namespace

bool FSMessageStore::enable() {
  createFolderPath(fRootPath + kMobileOriginated);
  createFolderPath(fRootPath + kMobileTerminated);
  fEnabled = true;
  return true;
}

bool FSMessageStore::buildPath(char state, bool sms, uint32_t id, std::string& path) const {
  const char* folder = folderOf(state);
  if (folder == nullptr) {
    mmsLog(2, "unknown message store state %c", state);
    return false;
  }
  path = fRootPath + folder + state + (sms ? ".sms." : ".mms.") + std::to_string(id);
  return true;
}

bool FSMessageStore::findFile(uint32_t id, char state, std::string& path) const {
  for (bool sms : {true, false}) {
    if (buildPath(state, sms, id, path) && fileExists(path)) return true;
  }
  return false;
}

bool FSMessageStore::store(const MessageOperation& operation, char state) {
  if (fFileCount >= kMaxFiles) {
    if (!fFullReported) {
      if (ZIVRadioModule* radio = getRadioModule()) radio->requestDumpState("FSMessageStore full", false, 0, 0);
      fFullReported = true;
    }
    return false;
  }
  const char* folder = folderOf(state);
  if (folder == nullptr || !createFolderPath(fRootPath + folder)) {
    mmsLog(2, "can't create spool directory for state %u", static_cast<unsigned>(state));
    return false;
  }
  std::string path;
  if (!buildPath(state, operation.fMessageType == 1, operation.fMessageId, path)) {
    mmsLog(2, "don't know how to spool message %u in state %u", operation.fMessageId, static_cast<unsigned>(state));
    return false;
  }
  std::string record;
  if (!operation.encode(record, false)) {
    mmsLog(2, "unable to encode message for spool");
    return false;
  }
  const bool replaces = fileExists(path);
  // Through a temporary and a rename: a crash leaves the old record or none, never a cut one.
  bool opened = false;
  plat::files::ReplaceOptions options;
  options.mode = 0600;
  const int error = plat::files::replaceFile(
      plat::files::At::device(path),
      [&](int fd) {
        opened = true;
        return plat::files::writeAll(fd, record);
      },
      options);
  if (error != 0) {
    mmsLog(2, opened ? "unable to write spool file %s" : "unable to open spool file %s", path.c_str());
    return false;
  }
  if (!replaces) ++fFileCount;
  return true;
}

bool FSMessageStore::remove(uint32_t id, char state) {
  std::string path;
  if (!findFile(id, state, path)) return false;
  if (removeFileAtPath(path) != 0) {
    mmsLog(2, "unable to remove %s", path.c_str());
    return false;
  }
  --fFileCount;
  return true;
}

bool FSMessageStore::move(uint32_t id, char from, char to) {
  std::string source;
  if (!findFile(id, from, source)) return false;
  const std::string name = source.substr(source.rfind('/') + 1);
  if (name.size() < 4) {
    mmsLog(0, "unable to determine message type for %u", id);
    return false;
  }
  std::string target;
  if (!buildPath(to, name[2] == 's', id, target)) return false;
  const bool replaces = fileExists(target);
  if (plat::files::renameReplacing(plat::files::At::device(source), plat::files::At::device(target)) != 0) {
    mmsLog(2, "unable to move %s to %s", source.c_str(), target.c_str());
    return false;
  }
  // One file fewer when one was replaced; kept files are not counted.
  if (replaces) --fFileCount;
  if (isKept(to)) --fFileCount;
  return true;
}

bool FSMessageStore::markAcknowledged(uint32_t id) { return move(id, 's', 'k') || move(id, 'f', 'k') || move(id, 'r', 'a'); }

bool FSMessageStore::storeReceived(const MessageOperation& operation, bool removeNotification) {
  const bool stored = store(operation, 'r');
  if (stored && removeNotification && operation.fMessageType == 2) return remove(operation.fMessageId, 'n');
  return stored;
}

bool FSMessageStore::removeReceived(uint32_t id) {
  mmsLog(0, "removing received message %u", id);
  return remove(id, 'r');
}

bool FSMessageStore::loadMessages(uint32_t& nextReceivedId) {
  const std::string marker = fRootPath + "/loading";
  if (fileExists(marker)) {
    mmsLog(2, "%s already exists, last load must have failed", marker.c_str());
    removeAll();
    removeFileAtPath(marker);
    return false;
  }
  createEmptyFile(marker.c_str());
  mmsLog(0, "loading spooled messages...");
  scan(kMobileOriginated, nullptr);
  scan(kMobileTerminated, &nextReceivedId);
  removeFileAtPath(marker);
  return true;
}

void FSMessageStore::scan(const char* folder, uint32_t* idCounter) {
  const std::string base = fRootPath + folder;
  std::vector<std::string> names;
  if (!listFolder(base, names)) return;
  for (const std::string& name : names) {
    if (isNoMessageName(name)) continue;
    if (isTemporary(name)) {
      removeFileAtPath(base + name);
      continue;
    }
    const char state = name[0];
    const uint32_t id = idOf(name);
    if (idCounter != nullptr && id >= *idCounter) *idCounter = id + 1;
    if (isKept(state)) continue;
    ++fFileCount;
    restore(base + name, name[2] == 's', id, state);
  }
}

void FSMessageStore::restore(const std::string& path, bool sms, uint32_t id, char state) {
  std::string bytes;
  if (!readRecord(path, bytes)) return;
  MmsPduDecoder record(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  bool keep = false;
  if (sms) {
    mmsLog(1, "processing stored SMS %u", id);
    keep = SmsOperation::restoreSpooledMessage(record, id, state);
  } else {
    mmsLog(1, "processing stored MMS %u", id);
    keep = MmsOperation::restoreSpooledMessage(record, id, state);
  }
  if (!keep && removeFileAtPath(path) == 0) --fFileCount;
}

bool FSMessageStore::removeAll() {
  mmsLog(0, "removing all spooled messages...");
  bool opened = true;
  for (const char* folder : {kMobileOriginated, kMobileTerminated}) {
    const std::string base = fRootPath + folder;
    std::vector<std::string> names;
    if (!listFolder(base, names)) {
      opened = false;
      continue;
    }
    for (const std::string& name : names) {
      if (!isNoMessageName(name) && removeFileAtPath(base + name) == 0) --fFileCount;
    }
  }
  fFileCount = 0;
  return opened;
}

bool FSMessageStore::listMobileOriginated(std::vector<OutgoingMessageStatus>& out) {
  std::vector<std::string> names;
  if (!listFolder(fRootPath + kMobileOriginated, names)) return false;
  for (const std::string& name : names) {
    if (isNoMessageName(name) || isTemporary(name)) continue;
    const auto id = static_cast<uint32_t>(name.size() > 6 ? std::strtol(name.c_str() + 6, nullptr, 10) : 0);
    const uint32_t type = name[2] == 's' ? 1 : 2;
    uint32_t status = 0;
    switch (name[0]) {
      case 'f':
        status = 2;
        mmsLog(0, "found failed message %u", id);
        break;
      case 's':
        status = 0;
        mmsLog(0, "found sent message %u", id);
        break;
      case 'p':
        status = 3;
        mmsLog(0, "found pending message %u", id);
        break;
      default:
        mmsLog(2, "unknown send state %c", name[0]);
        continue;
    }
    out.push_back({id, type, status});
  }
  return true;
}

std::shared_ptr<MmsOperation> FSMessageStore::readMessage(uint32_t id, char state) {
  std::string path;
  if (!buildPath(state, false, id, path)) return nullptr;
  std::string bytes;
  if (!readRecord(path, bytes)) return nullptr;
  MmsPduDecoder record(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return MmsOperation::decodeSpooledMessage(record, id, state);
}
