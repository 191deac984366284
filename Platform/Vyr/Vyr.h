#pragma once
// The identity service between a user's devices: per service name, the user's other devices
// (default-paired and nearby flags, a destination to address), sends to destinations, and
// notifications to delegates on their queues. What carries it is a backend: the one bound
// (`setBackend`), else the default one, a client of the message service kVyrServiceName under
// the platform root (the companion link serves it; without it: no devices, no accounts and every
// send refused).
//
//   auto service = vyr::Service::create("com.vorlane.private.ferrane.keswold.settings");
//   service->addDelegate(delegate, queue);                 // held weakly; called on `queue`
//   vyr::SendResult r = service->send(message, account, {destination}, 200, nullptr);
//
// Devices are handed out as shared immutable lists, so a device's address stays valid while a
// holder keeps its list (log lines show it as the device's handle).

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace vyr {

// The message service of the default backend.
inline constexpr const char* kVyrServiceName = "com.vorlane.vyr";

struct Device {
  std::string uniqueId;
  bool defaultPaired = false;
  bool nearby = false;
  std::string name;
  std::string model;
  std::string destination;  // empty: the service has none for it
};
using DeviceList = std::shared_ptr<const std::vector<Device>>;

struct SendResult {
  bool accepted = false;
  std::string identifier;  // of the accepted message
  std::string error;       // why it was refused
};

// The seven notifications; each is called on the queue the delegate was added with.
class ServiceDelegate {
 public:
  virtual ~ServiceDelegate() = default;
  virtual void incomingMessage(const hvu::ts::TsDictionarySharedRef& message, const std::string& fromId) = 0;
  virtual void incomingData(const std::vector<uint8_t>& data, const std::string& fromId) = 0;
  virtual void incomingUnhandledProtobuf(size_t length, const std::string& fromId) = 0;
  virtual void devicesChanged(const DeviceList& devices) = 0;
  virtual void nearbyDevicesChanged(const DeviceList& devices) = 0;
  // An empty identifier: the service could not name the message.
  virtual void didSendWithSuccess(const std::string& identifier, bool success, const std::string& error) = 0;
  virtual void activeAccountsChanged(size_t count) = 0;
};

// What carries the service: the companion link's client, or a test's script.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual DeviceList devices(const std::string& service) = 0;
  virtual std::vector<std::string> accounts(const std::string& service) = 0;
  // `options` may be null. The result comes now; its outcome later, as didSendWithSuccess.
  virtual SendResult send(const std::string& service, TsDictionaryRef message, const std::string& account,
                          const std::set<std::string>& destinations, int priority, TsDictionaryRef options) = 0;
  virtual std::string localDeviceId() = 0;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  static std::shared_ptr<Service> create(const std::string& name);
  ~Service();

  const std::string& name() const { return fName; }
  void addDelegate(const std::shared_ptr<ServiceDelegate>& delegate, dispatch::QueueRef queue);
  void removeDelegate(const ServiceDelegate* delegate);

  DeviceList devices() const;
  std::vector<std::string> accounts() const;
  SendResult send(TsDictionaryRef message, const std::string& account, const std::set<std::string>& destinations,
                  int priority, TsDictionaryRef options);
  // The device's destination; empty when it has none.
  std::string destinationForDevice(const Device& device) const { return device.destination; }

  // For backends: tells every delegate, each on its queue.
  template <typename F>
  void notify(F&& f);

 private:
  explicit Service(std::string name) : fName(std::move(name)) {}
  struct Registered {
    std::weak_ptr<ServiceDelegate> delegate;
    const ServiceDelegate* key;
    dispatch::QueueRef queue;
  };
  const std::string fName;
  mutable std::mutex fLock;
  std::vector<Registered> fDelegates;
};

// The local device's unique identifier; empty without a backend.
std::string localDeviceId();

// Binds the backend (null: the default one again). Services made before keep working on the new
// one.
void setBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> backend();
// Every live service of the name (for backends that deliver), and every live service.
std::vector<std::shared_ptr<Service>> servicesNamed(const std::string& name);
std::vector<std::shared_ptr<Service>> allServices();

// The default backend: a client of kVyrServiceName, made on first use and kept for the process.
// Wire, one dictionary per message:
//   requests (with reply)  {"kRequest": "devices"|"accounts"|"localDevice", "service"}
//                          {"kRequest": "send", "service", "message", "account", "destinations",
//                           "priority", "options"?} -> {"accepted", "identifier", "error"}
//   from the service       {"kNotification": "incomingMessage"|"incomingData"|
//                           "incomingUnhandledProtobuf"|"devicesChanged"|"nearbyDevicesChanged"|
//                           "didSend"|"activeAccountsChanged", "service" ("" or absent: every
//                           service), ...}; an incoming message that expects a reply is answered
//                           {"taken": true} once some service of its name holds it.
//   to the service         {"kRequest": "hello"} when the client (re)connects -> {"devices"};
//                          devices that differ from what callers were given are told as changed.
std::shared_ptr<Backend> defaultBackend();

template <typename F>
void Service::notify(F&& f) {
  std::vector<Registered> delegates;
  {
    std::lock_guard<std::mutex> held(fLock);
    delegates = fDelegates;
  }
  for (const Registered& r : delegates) {
    r.queue->async([weak = r.delegate, f] {
      if (auto d = weak.lock()) f(*d);
    });
  }
}

}  // namespace vyr
