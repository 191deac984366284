#include "Platform/Kemtrel/KemtrelService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cerrno>
#include <utility>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoPeerBudget.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Platform/libkmdmetrics/kmdmetrics.pb.h"

namespace kmd {

// ---------------------------------------------------------------------------------------------
// The record file.

SubmissionSink::~SubmissionSink() {
  std::lock_guard<std::mutex> held(fLock);
  closeLocked();
}

void SubmissionSink::closeLocked() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  fPath.clear();
  fSize = 0;
}

int SubmissionSink::openLocked() {
  const std::string path = plat::path(kSubmissionsFile);
  if (fFd >= 0 && path == fPath) return 0;
  closeLocked();
  if (int err = plat::files::makeFolders(plat::files::At::device(kSubmissionsFolder), 0700)) return err;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno ? errno : EINVAL;
    ::close(fd);
    return err;
  }
  fFd = fd;
  fPath = path;
  fSize = st.st_size;
  return 0;
}

int SubmissionSink::append(uint32_t component, const MetricContainer& container) {
  metrics::SubmissionRecord record;
  record.set_component(component);
  record.set_id(container.getMetricId());
  record.set_timestamp(container.getTimestamp());
  record.set_message(container.getMessageBytes());
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream out(&bytes);
    google::protobuf::io::CodedOutputStream coded(&out);
    coded.WriteVarint32(static_cast<uint32_t>(record.ByteSizeLong()));
    if (!record.SerializeToCodedStream(&coded)) return EINVAL;
  }
  std::lock_guard<std::mutex> held(fLock);
  if (int err = openLocked()) return err;
  if (int err = plat::files::writeAll(fFd, bytes)) return err;
  fSize += static_cast<off_t>(bytes.size());
  if (fSize >= kMaxFileBytes) {
    // The full file moves aside whole, replacing the older one; the next record starts a new file.
    const std::string old = plat::path(kSubmissionsOldFile);
    ::unlink(old.c_str());
    int err = plat::files::renameNoReplace(plat::files::At::host(fPath), plat::files::At::host(old));
    closeLocked();
    if (err) return err;
  }
  return 0;
}

int SubmissionSink::sync() {
  std::lock_guard<std::mutex> held(fLock);
  if (fFd < 0) return 0;
  return ::fsync(fFd) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------------------------
// The service.

std::shared_ptr<LocalService> LocalService::shared() {
  static const auto* service = new std::shared_ptr<LocalService>(std::make_shared<LocalService>());
  return *service;
}

LocalService::LocalService() : fQueue(dispatch::createSerialQueue(kKemtrelServiceName)) {
  for (uint32_t id : metrics::allMetricIds()) fWanted.insert(id);
}

LocalService::~LocalService() { stopListener(); }

bool LocalService::isWanted(uint32_t id) const {
  std::lock_guard<std::mutex> held(fLock);
  return fWanted.count(id) != 0;
}

std::vector<uint32_t> LocalService::wantedIds() const {
  std::lock_guard<std::mutex> held(fLock);
  return {fWanted.begin(), fWanted.end()};
}

void LocalService::applyConfiguration_sync(std::vector<uint32_t> ids) {
  fQueue->assertCurrent();
  KmdServerConnection::ConfigurationChangeCallback callback;
  {
    std::lock_guard<std::mutex> held(fLock);
    fWanted = std::set<uint32_t>(ids.begin(), ids.end());
    callback = fConfigurationChange;
  }
  if (callback) callback(ids, {});
}

void LocalService::setConfiguration(std::vector<uint32_t> ids) {
  if (fQueue->isCurrent()) {
    applyConfiguration_sync(std::move(ids));
    return;
  }
  fQueue->async([this, ids = std::move(ids)]() mutable { applyConfiguration_sync(std::move(ids)); });
}

void LocalService::registerQueriable(uint32_t id, KmdServerConnection::QueriableMetricCallback callback) {
  std::lock_guard<std::mutex> held(fLock);
  fQueriable[id] = std::move(callback);
}

void LocalService::registerLoggingProfile(KmdServerConnection::LoggingProfileCallback callback) {
  std::lock_guard<std::mutex> held(fLock);
  fLoggingProfile = std::move(callback);
}

void LocalService::registerConfigurationChange(KmdServerConnection::ConfigurationChangeCallback callback) {
  std::lock_guard<std::mutex> held(fLock);
  fConfigurationChange = std::move(callback);
}

bool LocalService::runQuery_sync(uint32_t id, std::string* why) {
  fQueue->assertCurrent();
  KmdServerConnection::QueriableMetricCallback callback;
  {
    std::lock_guard<std::mutex> held(fLock);
    if (!fWanted.count(id)) {
      if (why) *why = "the metric is not in the configuration";
      return false;
    }
    auto it = fQueriable.find(id);
    if (it == fQueriable.end()) {
      if (why) *why = "nothing answers queries of the metric";
      return false;
    }
    callback = it->second;
  }
  callback(id);
  return true;
}

bool LocalService::query(uint32_t id) {
  if (fQueue->isCurrent()) return runQuery_sync(id, nullptr);
  {
    std::lock_guard<std::mutex> held(fLock);
    if (!fWanted.count(id) || !fQueriable.count(id)) return false;
  }
  fQueue->async([this, id] { runQuery_sync(id, nullptr); });
  return true;
}

void LocalService::pushLoggingProfile(TsDictionaryRef profile) {
  KmdServerConnection::LoggingProfileCallback callback;
  {
    std::lock_guard<std::mutex> held(fLock);
    callback = fLoggingProfile;
  }
  if (!callback) return;
  auto held = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(
      static_cast<TsDictionaryRef>(TsRetain(profile)));
  auto run = [callback, held] { callback(held.get()); };
  if (fQueue->isCurrent()) run();
  else fQueue->async(run);
}

void LocalService::drain() const {
  if (!fQueue->isCurrent()) fQueue->sync([] {});
}

bool LocalService::startListener() {
  std::lock_guard<std::mutex> held(fLock);
  if (fListener) return true;
  vemo::connection listener = vemo::connection::createListener(kKemtrelServiceName, fQueue);
  if (!listener) return false;
  listener.setEventHandler([this](vemo::object event) {
    vemo::connection peer(event);
    if (peer) handlePeer_sync(peer);
  });
  // Other users' connections are closed at accept: an idle one would hold a descriptor forever.
  const uid_t own = ::getuid();
  vemo::setPeerFilter(listener, [own](uid_t uid) { return isPeerAllowed(uid, own); });
  listener.resume();
  fListener = listener;
  return true;
}

void LocalService::stopListener() {
  vemo::connection listener;
  {
    std::lock_guard<std::mutex> held(fLock);
    listener = fListener;
    fListener = vemo::connection();
  }
  if (!listener) return;
  listener.cancel();  // its socket file goes at once, before the I/O thread closes it
}

void LocalService::handlePeer_sync(vemo::connection peer) {
  fQueue->assertCurrent();
  const bool allowed = isPeerAllowed(peer.uid(), ::getuid());
  const uid_t uid = peer.uid();
  peer.setTargetQueue(fQueue);
  // The handler holds the peer weakly through the message's own connection, so a closed peer
  // is released.
  peer.setEventHandler([this, allowed, uid](vemo::object event) {
    vemo::dict message(event);
    if (!message) return;
    vemo::connection from = message.remoteConnection();
    if (!allowed) {
      vemo::dict reply = vemo::createReply(message);
      if (reply) {
        reply.set_value("error", vemo::makeString("refused: uid " + std::to_string(uid) +
                                                  " may not use the metrics service"));
        vemo::sendReply(reply);
      }
      return;
    }
    handleMessage_sync(from, message);
  });
  peer.resume();
}

void LocalService::handleMessage_sync(const vemo::connection&, const vemo::dict& message) {
  fQueue->assertCurrent();
  const std::string op = message.getString("op");
  std::string error;
  if (op == "query") {
    vemo::object id = message.get_value("id");
    if (!id.isInt64() && !id.isUInt64()) error = "query needs a numeric \"id\"";
    else
      (void)runQuery_sync(static_cast<uint32_t>(id.isInt64() ? id.int64Value() : id.uint64Value()), &error);
  } else if (op == "config") {
    vemo::array ids = message.getArray("ids");
    if (!ids) {
      error = "config needs an array \"ids\"";
    } else {
      std::vector<uint32_t> list;
      for (size_t i = 0; i < ids.size() && error.empty(); ++i) {
        vemo::object v = ids.at(i);
        if (v.isInt64() && v.int64Value() >= 0 && v.int64Value() <= 0xffffffffLL)
          list.push_back(static_cast<uint32_t>(v.int64Value()));
        else if (v.isUInt64() && v.uint64Value() <= 0xffffffffULL)
          list.push_back(static_cast<uint32_t>(v.uint64Value()));
        else
          error = "config: every id must be a number from 0 to 0xffffffff";
      }
      if (error.empty()) applyConfiguration_sync(std::move(list));
    }
  } else if (op == "profile") {
    vemo::dict profile = message.getDict("profile");
    if (!profile) {
      error = "profile needs a dictionary \"profile\"";
    } else {
      auto plist = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(static_cast<TsDictionaryRef>(vemo::bridge(profile)));
      KmdServerConnection::LoggingProfileCallback callback;
      {
        std::lock_guard<std::mutex> held(fLock);
        callback = fLoggingProfile;
      }
      if (!callback) error = "nothing takes a logging profile";
      else callback(plist.get());
    }
  } else {
    error = "unknown op \"" + op + "\"";
  }
  vemo::dict reply = vemo::createReply(message);
  if (!reply) return;
  if (error.empty()) reply.set_value("ok", vemo::makeBool(true));
  else reply.set_value("error", vemo::makeString(error));
  vemo::sendReply(reply);
}

}  // namespace kmd
