/*
 * Ties a client's manager to a location backend and carries the backend's reports to the delegate.
 * A manager keeps its settings in a State, which is also the sink given to the backend, and
 * State::deliver posts each report to the manager's queue. Status changes take another way: the
 * static setter writes the store, then finds the States of that bundle in a process-wide table.
 * One lock guards the store and the test backend, another the table, and each State has its own;
 * no two of these are held at once.
 */
#include "Platform/Meridane/MrdLocationManager.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Root/PlatformRoot.h"

namespace mrd {
namespace {
using hvu::ts::TsSharedRef;
std::mutex gBackendLock;
std::shared_ptr<Backend> gTestBackend;
std::shared_ptr<AuthorizationStore> gStore;  // under gBackendLock; made on first use

std::shared_ptr<AuthorizationStore> currentStore() {
  std::lock_guard<std::mutex> g(gBackendLock);
  // Also runs after a null store has been set, which is how the file store comes back. The caller
  // gets its own reference, so a store replaced meanwhile lives until that call ends.
  if (!gStore) gStore = makeFileAuthorizationStore();
  return gStore;
}

class FileAuthorizationStore : public AuthorizationStore {
 public:
  explicit FileAuthorizationStore(std::string path) : fPath(std::move(path)) {}

  // The file is read anew on each call, without a cache, so a change made by another process is
  // seen. A value that is not a number leaves kNotDetermined.
  int status(const std::string& bundleId) override {
    std::lock_guard<std::mutex> g(fLock);
    auto dict = load();
    int32_t value = kNotDetermined;
    TsTypeRef v = TsDictionaryGetValueForKey(dict.get(), bundleId);
    if (TsGetTypeID(v) == kTsTypeIDNumber) TsNumberGetInt32(static_cast<TsNumberRef>(v), &value);
    return value;
  }

  bool setStatus(const std::string& bundleId, int status) override {
    // Held over the read, the change and the write, so two changes through this store cannot undo
    // each other.
    std::lock_guard<std::mutex> g(fLock);
    auto old = load();
    // The whole dictionary is copied and written back, which keeps the other bundles' statuses.
    // With no dictionary to read it starts from an empty one.
    auto dict = TsSharedRef<TsMutableDictionaryRef>::adopt(old ? TsDictionaryCreateMutableCopy(old.get())
                                                               : TsDictionaryCreateMutable());
    auto number = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(status));
    TsDictionarySetValueForKey(dict.get(), bundleId, number.get());
    // "/var/lib/meridane/authorization.plist" gives "/var/lib/meridane", which must exist before
    // the write.
    const std::string folder = fPath.substr(0, fPath.rfind('/'));
    if (plat::files::makeFolders(plat::files::At::device(folder), 0755) != 0) return false;
    std::string error;
    return TsPropertyListWriteToFile(dict.get(), fPath, kTsPropertyListXMLFormat, &error);
  }

 private:
  // The file's dictionary; null when there is none or it is damaged (every bundle unknown then).
  TsSharedRef<TsDictionaryRef> load() {
    struct stat st {};
    if (::stat(plat::path(fPath).c_str(), &st) != 0) return {};
    return TsSharedRef<TsDictionaryRef>::adopt(TsPropertyListCopyDictionaryFromFile(fPath));
  }
  std::mutex fLock;
  std::string fPath;
};

std::shared_ptr<Backend> currentBackend() {
  std::lock_guard<std::mutex> g(gBackendLock);
  // An installed test backend is shared by all managers made while it is set.
  return gTestBackend ? gTestBackend : makeGeoClueBackend();  // each manager its own connection
}
}  // namespace

// Hands the backend's reports to the delegate on the manager's queue.
struct MrdLocationManager::State : BackendSink, std::enable_shared_from_this<MrdLocationManager::State> {
  std::mutex lock;
  // Set before the State is shared and not changed afterwards, so deliver reads it without the
  // lock.
  dispatch::QueueRef queue;
  std::weak_ptr<MrdLocationManagerDelegate> delegate;
  Request request;
  // True from an accepted start until the stop; it makes repeated starts and stops harmless.
  bool updating = false;

  template <typename F>
  void deliver(F f) {
    // The delegate is picked when the report comes, so one set later does not receive reports
    // already queued. Only a weak pointer is queued: a delegate that has gone by then is skipped,
    // and one still alive is kept until its call returns.
    std::weak_ptr<MrdLocationManagerDelegate> target;
    {
      std::lock_guard<std::mutex> g(lock);
      target = delegate;
    }
    queue->async([target, f = std::move(f)] {
      if (auto d = target.lock()) f(*d);
    });
  }
  void locations(const std::vector<Location>& l) override {
    deliver([l](MrdLocationManagerDelegate& d) { d.didUpdateLocations(l); });
  }
  void failed(const Error& e) override {
    deliver([e](MrdLocationManagerDelegate& d) { d.didFailWithError(e); });
  }
  void authorization(int status) override {
    deliver([status](MrdLocationManagerDelegate& d) { d.didChangeAuthorizationStatus(status); });
  }
};

namespace {
// The live managers' sinks, so that an authorisation change reaches each of its bundle.
std::mutex gLiveLock;
// Keyed by bundle id, with several managers allowed for one bundle. The pointers are weak, so the
// table keeps no State alive.
std::multimap<std::string, std::weak_ptr<MrdLocationManager::State>> gLive;
}  // namespace

std::shared_ptr<AuthorizationStore> makeFileAuthorizationStore(std::string devicePath) {
  return std::make_shared<FileAuthorizationStore>(std::move(devicePath));
}

std::shared_ptr<MrdLocationManager> MrdLocationManager::create(std::string bundleId) {
  return create(std::move(bundleId), dispatch::createSerialQueue("MrdLocationManager"));
}

std::shared_ptr<MrdLocationManager> MrdLocationManager::create(std::string bundleId, dispatch::QueueRef queue) {
  auto state = std::make_shared<State>();
  // The bundle id serves both as the desktop id sent to the service and as the key of the
  // authorisation status.
  state->request.desktopId = std::move(bundleId);
  state->queue = std::move(queue);
  return make(std::move(state));
}

std::shared_ptr<MrdLocationManager> MrdLocationManager::make(std::shared_ptr<State> state) {
  {
    std::lock_guard<std::mutex> g(gLiveLock);
    // Entries of managers that are gone are swept out whenever a new one is made, so the table
    // does not grow with dead ones.
    for (auto it = gLive.begin(); it != gLive.end();) it = it->second.expired() ? gLive.erase(it) : std::next(it);
    gLive.emplace(state->request.desktopId, state);
  }
  return std::shared_ptr<MrdLocationManager>(new MrdLocationManager(std::move(state), currentBackend()));
}

MrdLocationManager::MrdLocationManager(std::shared_ptr<State> state, std::shared_ptr<Backend> backend)
    : fState(std::move(state)), fBackend(std::move(backend)) {}

MrdLocationManager::~MrdLocationManager() { stopUpdatingLocation(); }

void MrdLocationManager::setDelegate(std::weak_ptr<MrdLocationManagerDelegate> delegate) {
  std::lock_guard<std::mutex> g(fState->lock);
  fState->delegate = std::move(delegate);
}

void MrdLocationManager::setDistanceFilter(double metres) {
  std::lock_guard<std::mutex> g(fState->lock);
  // Takes effect at the next start, since the backend works on the copy of the request made there.
  fState->request.distanceFilter = metres;
}

void MrdLocationManager::setDesiredAccuracy(double metres) {
  std::lock_guard<std::mutex> g(fState->lock);
  fState->request.desiredAccuracy = metres;
}

void MrdLocationManager::startUpdatingLocation() {
  Request request;
  // Read before the lock below is taken, because authorizationStatus locks the same mutex, which
  // is not recursive. Only kRestricted and kDenied refuse; kNotDetermined goes on to the backend.
  const int status = authorizationStatus();
  if (status == kRestricted || status == kDenied) {
    fState->failed({kLocationErrorDomain, kErrorDenied});
    return;
  }
  {
    std::lock_guard<std::mutex> g(fState->lock);
    if (fState->updating) return;
    fState->updating = true;
    request = fState->request;
  }
  // Called without the lock: a backend may report at once, and deliver needs that lock.
  fBackend->start(request, fState);
}

void MrdLocationManager::stopUpdatingLocation() {
  {
    std::lock_guard<std::mutex> g(fState->lock);
    if (!fState->updating) return;
    fState->updating = false;
  }
  // Also outside the lock. The GeoClue backend joins its thread here, and that thread may be in
  // deliver waiting for this very lock.
  fBackend->stop();
}

// Makes a backend just for the question. That is cheap with GeoClue2: no thread starts for the
// backend itself, and the watch on the service's name is shared.
bool MrdLocationManager::locationServicesEnabled() { return currentBackend()->servicesEnabled(); }

int MrdLocationManager::authorizationStatusForBundle(const std::string& bundleId) {
  return currentStore()->status(bundleId);
}

bool MrdLocationManager::setAuthorizationStatusForBundle(const std::string& bundleId, int status) {
  // When the status cannot be stored, no manager is told.
  if (!currentStore()->setStatus(bundleId, status)) return false;
  std::vector<std::shared_ptr<State>> live;
  {
    std::lock_guard<std::mutex> g(gLiveLock);
    auto [from, to] = gLive.equal_range(bundleId);
    for (auto it = from; it != to; ++it)
      if (auto s = it->second.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->authorization(status);
  return true;
}

int MrdLocationManager::authorizationStatus() const {
  std::string bundleId;
  {
    std::lock_guard<std::mutex> g(fState->lock);
    bundleId = fState->request.desktopId;
  }
  return authorizationStatusForBundle(bundleId);
}

void MrdLocationManager::setAuthorizationStoreForTesting(std::shared_ptr<AuthorizationStore> store) {
  std::lock_guard<std::mutex> g(gBackendLock);
  gStore = std::move(store);
}

void MrdLocationManager::setBackendForTesting(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> g(gBackendLock);
  gTestBackend = std::move(backend);
}

}  // namespace mrd
