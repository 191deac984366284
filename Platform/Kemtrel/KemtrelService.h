#pragma once
// The local metrics service, in the daemon's process.
//
// Wanted ids: the built-in set (every id of the metric table) until the first configuration
// change, which replaces the set and calls the configuration-change callback (the new list
// first, the second list empty). Registered callbacks run on the service's serial queue
// "com.vorlane.kemtrel".
//
// Every submission is appended to "/var/db/kemtrel/submissions.pb" under the platform root as
// one `kmd.metrics.SubmissionRecord`, prefixed by its length as a varint, in one write (file
// mode 0600, opened for appending). At kMaxFileBytes the file becomes "submissions.pb.1",
// replacing an older one, and a new file starts.
//
// The listener "com.vorlane.kemtrel" serves only peers running as root or as this process's
// user. Messages (replies {"ok":true} or {"error":"<why>"}):
//   {"op":"query","id":N}          runs N's queriable callback (only a wanted id), then replies
//   {"op":"config","ids":[N,...]}  replaces the wanted ids
//   {"op":"profile","profile":{}}  hands the dictionary to the logging-profile callback

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/Kemtrel.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoPeerBudget.h"

namespace kmd {

inline constexpr const char* kKemtrelServiceName = "com.vorlane.kemtrel";
inline constexpr const char* kSubmissionsFolder = "/var/db/kemtrel";
inline constexpr const char* kSubmissionsFile = "/var/db/kemtrel/submissions.pb";
inline constexpr const char* kSubmissionsOldFile = "/var/db/kemtrel/submissions.pb.1";

// Who may use the listener: root, or the user this process runs as.
using vemo::isPeerAllowed;

// The record file: appends under a lock, keeps its descriptor while the platform root stays.
class SubmissionSink {
 public:
  static constexpr off_t kMaxFileBytes = 8 << 20;
  ~SubmissionSink();
  // 0 or an errno value.
  int append(uint32_t component, const MetricContainer& container);
  int sync();

 private:
  int openLocked();
  void closeLocked();
  std::mutex fLock;
  int fFd = -1;
  std::string fPath;  // host path of the open file
  off_t fSize = 0;
};

class LocalService {
 public:
  static std::shared_ptr<LocalService> shared();
  LocalService();
  ~LocalService();

  const dispatch::QueueRef& getQueue() const { return fQueue; }

  bool isWanted(uint32_t id) const;
  std::vector<uint32_t> wantedIds() const;
  // Replaces the wanted ids and calls the configuration-change callback, on the queue.
  void setConfiguration(std::vector<uint32_t> ids);

  void registerQueriable(uint32_t id, KmdServerConnection::QueriableMetricCallback callback);
  void registerLoggingProfile(KmdServerConnection::LoggingProfileCallback callback);
  void registerConfigurationChange(KmdServerConnection::ConfigurationChangeCallback callback);

  // Runs the callback of a wanted id on the queue; false when the id is not wanted or has none.
  // Callable from the queue itself (the listener) or any other thread (posted, not waited for).
  bool query(uint32_t id);
  void pushLoggingProfile(TsDictionaryRef profile);

  int submit(uint32_t component, const MetricContainer& container) { return fSink.append(component, container); }
  int sync() { return fSink.sync(); }

  // The listener; false when it cannot be made (another process holds the name).
  bool startListener();
  void stopListener();

  // Waits until the work posted so far on the queue has run.
  void drain() const;

 private:
  void handlePeer_sync(vemo::connection peer);
  void handleMessage_sync(const vemo::connection& peer, const vemo::dict& message);
  bool runQuery_sync(uint32_t id, std::string* why);
  void applyConfiguration_sync(std::vector<uint32_t> ids);

  dispatch::QueueRef fQueue;
  mutable std::mutex fLock;
  std::set<uint32_t> fWanted;
  std::map<uint32_t, KmdServerConnection::QueriableMetricCallback> fQueriable;
  KmdServerConnection::LoggingProfileCallback fLoggingProfile;
  KmdServerConnection::ConfigurationChangeCallback fConfigurationChange;
  vemo::connection fListener;
  SubmissionSink fSink;
};

}  // namespace kmd
