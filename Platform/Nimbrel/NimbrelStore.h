#pragma once
// The user's cloud key-value store as this platform offers it: property-list values by key, kept
// in memory and in a binary property list under the platform root (kNimbrelStoreFile), so a
// start without the link reads the last content. `synchronize` hands the changes made since the
// last one to the store's service (kNimbrelServiceName, the companion link that stands in for the
// paired device and the cloud); changes from the other side arrive from that service and are
// told on Tessaline's local center. The default store connects at once and says
// {"kRequest": "hello"} (again after a lost link), to which the service answers with every key.
//
//   auto store = nimbrel::KeyValueStore::defaultStore();
//   store->setObject(TSSTR("account.a"), value);     // null removes
//   bool taken = store->synchronize();                // false without the service
//   auto all = TsDictionarySharedRef::adopt(store->copyDictionaryRepresentation());
//
// Notifications (local center; object: the store for a change, null for the identity):
//   kNimbrelStoreDidChangeExternallyNotification  user information {kNimbrelChangeReasonKey:
//       reason number, kNimbrelChangedKeysKey: array of keys}
//   kNimbrelCloudIdentityDidChangeNotification    no user information
// Both are posted on the layer's own queue. Any thread may call the store.

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"

namespace nimbrel {

inline constexpr const char* kNimbrelStoreDidChangeExternallyNotification = "NimbrelStoreDidChangeExternallyNotification";
inline constexpr const char* kNimbrelCloudIdentityDidChangeNotification = "NimbrelCloudIdentityDidChangeNotification";
inline constexpr const char* kNimbrelChangeReasonKey = "NimbrelStoreChangeReasonKey";
inline constexpr const char* kNimbrelChangedKeysKey = "NimbrelStoreChangedKeysKey";

// Change reasons.
inline constexpr int kNimbrelServerChange = 0;
inline constexpr int kNimbrelInitialSyncChange = 1;
inline constexpr int kNimbrelQuotaViolationChange = 2;
inline constexpr int kNimbrelAccountChange = 3;
// The constant's name ("kNimbrelQuotaViolationChange", ...); null for another number.
const char* changeReasonName(int reason);

inline constexpr const char* kNimbrelStoreFile = "/var/wireless/Library/Nimbrel/store.plist";
inline constexpr size_t kNimbrelStoreFileLimit = 4u << 20;
inline constexpr const char* kNimbrelServiceName = "com.vorlane.nimbrel";

class KeyValueStore : public std::enable_shared_from_this<KeyValueStore> {
 public:
  // The process's store, made on first use under the platform root of that moment.
  static std::shared_ptr<KeyValueStore> defaultStore();

  explicit KeyValueStore(std::string fileDevicePath);
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // A null value removes the key.
  void setObject(TsStringRef key, TsPropertyListRef value);
  void removeObject(TsStringRef key);
  // The whole content, owned by the caller; never null.
  TsDictionaryRef copyDictionaryRepresentation() const;
  // True once the service took the pending changes.
  bool synchronize();

  // What the service tells: applied, stored and posted (public for the layer's backend).
  void applyExternalChange(const vemo::dict& message);

 private:
  void connect();
  void sayHelloLocked();
  void linkLost(const vemo::connection& which, bool invalid);
  void writeFileLocked();

  const std::string fFile;
  mutable std::mutex fLock;
  hvu::ts::TsMutableDictionarySharedRef fContent;
  // What changed since the last synchronise: values set, and keys removed.
  hvu::ts::TsMutableDictionarySharedRef fPending;
  std::set<std::string> fPendingRemovals;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("nimbrel.store");
  vemo::connection fLink;
  bool fRetrying = false;
  std::chrono::seconds fRetryWait{1};  // the next retry's; back to a second once the service answers
};

namespace testing {
// Forgets the default store, so the next defaultStore() reads under the current root.
void resetDefaultStore();
}  // namespace testing

}  // namespace nimbrel
