/*
 * Keeps the bound backend and a weak list of services behind one process-wide mutex, and forwards
 * each Service's queries and sends to a backend. A Service stores just its name and delegates and
 * asks backend() on each call, so a newly bound backend takes effect at the next one.
 */
#include "Platform/Vyr/Vyr.h"

#include <algorithm>

namespace vyr {

namespace {

// Guards both objects below. They are handed out by reference, so a caller must hold this lock for
// as long as it uses them.
std::mutex& registryLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: used from any thread at exit
  return *m;
}
std::shared_ptr<Backend>& boundBackend() {
  static auto* b = new std::shared_ptr<Backend>;
  return *b;
}
std::vector<std::weak_ptr<Service>>& liveServices() {
  static auto* s = new std::vector<std::weak_ptr<Service>>;
  return *s;
}

}  // namespace

void setBackend(std::shared_ptr<Backend> b) {
  std::lock_guard<std::mutex> held(registryLock());
  boundBackend() = std::move(b);
}

std::shared_ptr<Backend> backend() {
  {
    std::lock_guard<std::mutex> held(registryLock());
    // Returns a shared copy, so a backend replaced meanwhile lives until its callers finish.
    if (boundBackend()) return boundBackend();
  }
  // Called with the lock released, because the default backend's code looks up services under that
  // same non-recursive lock.
  return defaultBackend();
}

std::shared_ptr<Service> Service::create(const std::string& name) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<Service> service(new Service(name));
  std::lock_guard<std::mutex> held(registryLock());
  auto& live = liveServices();
  // Weak entries do not keep services alive; dead ones are swept out here, at the next creation.
  live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }), live.end());
  live.push_back(service);
  return service;
}

Service::~Service() = default;

std::vector<std::shared_ptr<Service>> servicesNamed(const std::string& name) {
  std::lock_guard<std::mutex> held(registryLock());
  std::vector<std::shared_ptr<Service>> out;
  for (const auto& w : liveServices()) {
    if (auto s = w.lock(); s && s->name() == name) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::shared_ptr<Service>> allServices() {
  std::lock_guard<std::mutex> held(registryLock());
  std::vector<std::shared_ptr<Service>> out;
  for (const auto& w : liveServices()) {
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

void Service::addDelegate(const std::shared_ptr<ServiceDelegate>& delegate, dispatch::QueueRef queue) {
  std::lock_guard<std::mutex> held(fLock);
  // Adding a delegate twice gives two entries, and so two calls per notification. notify calls
  // through queue, so it must not be null.
  fDelegates.push_back({delegate, delegate.get(), std::move(queue)});
}

// Compares addresses without following them, so a delegate can be removed even while it is being
// destroyed. Calls already queued may still reach one that is alive.
void Service::removeDelegate(const ServiceDelegate* delegate) {
  std::lock_guard<std::mutex> held(fLock);
  fDelegates.erase(std::remove_if(fDelegates.begin(), fDelegates.end(),
                                  [&](const Registered& r) { return r.key == delegate; }),
                   fDelegates.end());
}

DeviceList Service::devices() const {
  auto b = backend();
  return b ? b->devices(fName) : std::make_shared<const std::vector<Device>>();
}

std::vector<std::string> Service::accounts() const {
  auto b = backend();
  return b ? b->accounts(fName) : std::vector<std::string>{};
}

SendResult Service::send(TsDictionaryRef message, const std::string& account, const std::set<std::string>& destinations,
                         int priority, TsDictionaryRef options) {
  auto b = backend();
  if (!b) return {false, "", "no identity service"};
  return b->send(fName, message, account, destinations, priority, options);
}

std::string localDeviceId() {
  auto b = backend();
  return b ? b->localDeviceId() : std::string();
}

}  // namespace vyr
