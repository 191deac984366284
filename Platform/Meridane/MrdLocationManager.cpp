#include "Platform/Meridane/MrdLocationManager.h"

#include <mutex>

namespace mrd {
namespace {
std::mutex gBackendLock;
std::shared_ptr<Backend> gTestBackend;

std::shared_ptr<Backend> currentBackend() {
  std::lock_guard<std::mutex> g(gBackendLock);
  return gTestBackend ? gTestBackend : makeGeoClueBackend();  // each manager its own connection
}
}  // namespace

// Hands the backend's reports to the delegate on the manager's queue.
struct MrdLocationManager::State : BackendSink, std::enable_shared_from_this<MrdLocationManager::State> {
  std::mutex lock;
  dispatch::QueueRef queue = dispatch::createSerialQueue("MrdLocationManager");
  std::weak_ptr<MrdLocationManagerDelegate> delegate;
  Request request;
  bool updating = false;

  template <typename F>
  void deliver(F f) {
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

std::shared_ptr<MrdLocationManager> MrdLocationManager::create(std::string bundleId) {
  auto state = std::make_shared<State>();
  state->request.desktopId = std::move(bundleId);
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
  fState->request.distanceFilter = metres;
}

void MrdLocationManager::setDesiredAccuracy(double metres) {
  std::lock_guard<std::mutex> g(fState->lock);
  fState->request.desiredAccuracy = metres;
}

void MrdLocationManager::startUpdatingLocation() {
  Request request;
  {
    std::lock_guard<std::mutex> g(fState->lock);
    if (fState->updating) return;
    fState->updating = true;
    request = fState->request;
  }
  fBackend->start(request, fState);
}

void MrdLocationManager::stopUpdatingLocation() {
  {
    std::lock_guard<std::mutex> g(fState->lock);
    if (!fState->updating) return;
    fState->updating = false;
  }
  fBackend->stop();
}

bool MrdLocationManager::locationServicesEnabled() { return currentBackend()->servicesEnabled(); }

void MrdLocationManager::setBackendForTesting(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> g(gBackendLock);
  gTestBackend = std::move(backend);
}

}  // namespace mrd
