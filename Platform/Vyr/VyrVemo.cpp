// The default backend of the identity service: a client of the companion link's message service.

#include <algorithm>
#include <chrono>
#include <tuple>
#include <mutex>
#include <utility>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/Vyr/Vyr.h"

namespace vyr {

namespace {

// A request the link answers at once; longer means the link hangs, and the caller goes on.
constexpr std::chrono::seconds kRequestTimeout{5};
// While the link is away, the client tries it again, so notifications flow once it comes (a
// daemon may start before its link): after a second at first, the wait doubling up to a minute,
// so a device whose link never comes is seldom woken.
constexpr std::chrono::seconds kReconnectInterval{1};
constexpr std::chrono::seconds kReconnectIntervalMax{60};

constexpr const char* kNotRunning = "the companion link is not running";

Device deviceFrom(const vemo::dict& d) {
  Device out;
  out.uniqueId = d.getString("uniqueId");
  out.defaultPaired = d.getBool("defaultPaired");
  out.nearby = d.getBool("nearby");
  out.name = d.getString("name");
  out.model = d.getString("model");
  out.destination = d.getString("destination");
  return out;
}

DeviceList devicesFrom(const vemo::array& list) {
  auto out = std::make_shared<std::vector<Device>>();
  for (size_t i = 0; list && i < list.size(); ++i) {
    vemo::dict d(list.at(i));
    if (d) out->push_back(deviceFrom(d));
  }
  return out;
}

bool sameDevices(const std::vector<Device>& a, const std::vector<Device>& b) {
  auto key = [](const Device& d) { return std::tie(d.uniqueId, d.defaultPaired, d.nearby, d.name, d.model, d.destination); };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Device& x, const Device& y) { return key(x) == key(y); });
}

std::vector<std::shared_ptr<Service>> servicesFor(const std::string& name) {
  return name.empty() ? allServices() : servicesNamed(name);
}

class VemoBackend final : public Backend, public std::enable_shared_from_this<VemoBackend> {
 public:
  DeviceList devices(const std::string& service) override {
    vemo::dict reply = request("devices", service);
    DeviceList list = devicesFrom(reply ? reply.getArray("devices") : vemo::array(vemo::object()));
    std::lock_guard<std::mutex> held(fLock);
    fKnown = list;
    return list;
  }

  std::vector<std::string> accounts(const std::string& service) override {
    std::vector<std::string> out;
    vemo::dict reply = request("accounts", service);
    vemo::array list = reply ? reply.getArray("accounts") : vemo::array(vemo::object());
    for (size_t i = 0; list && i < list.size(); ++i) {
      if (list.at(i).isString()) out.push_back(list.at(i).stringValue());
    }
    return out;
  }

  SendResult send(const std::string& service, TsDictionaryRef message, const std::string& account,
                  const std::set<std::string>& destinations, int priority, TsDictionaryRef options) override {
    vemo::dict body;
    body.set_value("kRequest", vemo::makeString("send"));
    body.set_value("service", vemo::makeString(service));
    vemo::object converted = hvu::ts_to_vemo(message);
    if (!converted.isDictionary()) return {false, "", "the message cannot travel"};
    body.set_value("message", converted);
    body.set_value("account", vemo::makeString(account));
    vemo::array to;
    for (const std::string& d : destinations) to.append(vemo::makeString(d));
    body.set_value("destinations", to);
    body.set_value("priority", vemo::makeInt64(priority));
    if (options) body.set_value("options", hvu::ts_to_vemo(options));
    vemo::dict reply = call(body);
    if (!reply) return {false, "", kNotRunning};
    SendResult r{reply.getBool("accepted"), reply.getString("identifier"), reply.getString("error")};
    if (!r.accepted && r.error.empty()) r.error = "refused";
    return r;
  }

  std::string localDeviceId() override {
    vemo::dict reply = request("localDevice", "");
    return reply ? reply.getString("uniqueId") : std::string();
  }

  // Connects now, so the link's notifications reach this process before its first request.
  void start() { link(); }

 private:
  vemo::dict request(const char* name, const std::string& service) {
    vemo::dict body;
    body.set_value("kRequest", vemo::makeString(name));
    body.set_value("service", vemo::makeString(service));
    return call(body);
  }

  vemo::dict call(const vemo::dict& body) {
    vemo::connection c = link();
    if (!c) return vemo::dict::nullDict();
    vemo::object reply = c.sendWithReplySync(body, kRequestTimeout);
    return reply.isDictionary() ? vemo::dict(reply) : vemo::dict::nullDict();
  }

  // The client; `fresh` tells whether it was made (and said hello) just now.
  vemo::connection link(bool* fresh = nullptr) {
    vemo::connection made;
    {
      std::lock_guard<std::mutex> held(fLock);
      if (fLink && !fLink.isCancelled()) return fLink;
      fLink = vemo::connection::createClient(kVyrServiceName, fQueue);
      if (!fLink) return fLink;
      std::weak_ptr<VemoBackend> weak = weak_from_this();
      vemo::connection mine = fLink;
      fLink.setEventHandler([weak, mine](vemo::object event) {
        if (auto self = weak.lock()) self->handle(mine, std::move(event));
      });
      fLink.resume();
      made = fLink;
    }
    if (fresh) *fresh = true;
    sayHello(made);
    return made;
  }

  // The link answers a hello with its current devices; no answer: it is away, and the next
  // hello goes after the retry wait.
  void sayHello(const vemo::connection& c) {
    vemo::dict hello;
    hello.set_value("kRequest", vemo::makeString("hello"));
    std::weak_ptr<VemoBackend> weak = weak_from_this();
    c.sendWithReply(hello, fQueue, [weak](vemo::object reply) {
      auto self = weak.lock();
      if (!self) return;
      if (!reply.isDictionary()) {
        self->lost();
        return;
      }
      self->fUp = true;
      self->fRetryWait = kReconnectInterval;
      self->known(devicesFrom(vemo::dict(reply).getArray("devices")));
    });
  }

  // On fQueue: the link's devices as its hello answer gives them. Told only when they differ from
  // what a caller was given last, so a daemon that asked already does not see them twice; with
  // nothing given yet, the caller's first question brings them.
  void known(const DeviceList& devices) {
    {
      std::lock_guard<std::mutex> held(fLock);
      bool told = fKnown != nullptr;
      bool same = fKnown && sameDevices(*fKnown, *devices);
      fKnown = devices;
      if (!told || same) return;
    }
    tellDevices("", devices);
  }

  void handle(const vemo::connection& from, vemo::object event) {
    if (event.isDictionary()) {
      deliver(vemo::dict(event));
      return;
    }
    if (!event.isError()) return;
    if (event.errorCode() == vemo::ErrorCode::kConnectionInvalid) {
      std::lock_guard<std::mutex> held(fLock);
      if (fLink.identity() == from.identity()) fLink = vemo::connection();
    }
    lost();
  }

  // On fQueue: the link is away. Its device goes with it, until it is back.
  void lost() {
    if (fUp) {
      fUp = false;
      DeviceList none = std::make_shared<const std::vector<Device>>();
      {
        std::lock_guard<std::mutex> held(fLock);
        fKnown = none;
      }
      tellDevices("", none);
    }
    if (fRetrying) return;
    fRetrying = true;
    std::weak_ptr<VemoBackend> weak = weak_from_this();
    const std::chrono::seconds wait = fRetryWait;
    fRetryWait = std::min(fRetryWait * 2, kReconnectIntervalMax);
    fQueue->after(wait, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->fRetrying = false;
      bool fresh = false;
      vemo::connection c = self->link(&fresh);
      // A client that worked before reconnects with this hello; a new one said hello already.
      if (c && !fresh) self->sayHello(c);
    });
  }

  void tellDevices(const std::string& service, const DeviceList& devices) {
    for (const auto& s : servicesFor(service)) {
      s->notify([devices](ServiceDelegate& d) { d.devicesChanged(devices); });
      auto nearby = std::make_shared<std::vector<Device>>();
      for (const Device& d : *devices) {
        if (d.nearby) nearby->push_back(d);
      }
      s->notify([nearby = DeviceList(nearby)](ServiceDelegate& d) { d.nearbyDevicesChanged(nearby); });
    }
  }

  void deliver(const vemo::dict& event) {
    const std::string kind = event.getString("kNotification");
    const std::string service = event.getString("service");
    const std::string from = event.getString("from");
    std::vector<std::shared_ptr<Service>> targets = servicesFor(service);
    if (kind == "incomingMessage") {
      auto message = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(event.get_value("message")));
      bool taken = TsGetTypeID(message.get()) == kTsTypeIDDictionary && !targets.empty();
      if (taken) {
        hvu::ts::TsDictionarySharedRef m(static_cast<TsDictionaryRef>(message.get()));
        for (const auto& s : targets) s->notify([m, from](ServiceDelegate& d) { d.incomingMessage(m, from); });
      }
      if (event.expectsReply()) {
        vemo::dict reply = vemo::createReply(event);
        reply.set_value("taken", vemo::makeBool(taken));
        if (!taken) reply.set_value("error", vemo::makeString("no service " + service + " here"));
        vemo::sendReply(reply);
      }
    } else if (kind == "incomingData") {
      std::vector<uint8_t> bytes = event.get_value("data").dataValue();
      for (const auto& s : targets) s->notify([bytes, from](ServiceDelegate& d) { d.incomingData(bytes, from); });
    } else if (kind == "incomingUnhandledProtobuf") {
      auto length = static_cast<size_t>(event.getUInt64("length"));
      for (const auto& s : targets) {
        s->notify([length, from](ServiceDelegate& d) { d.incomingUnhandledProtobuf(length, from); });
      }
    } else if (kind == "devicesChanged" || kind == "nearbyDevicesChanged") {
      DeviceList devices = devicesFrom(event.getArray("devices"));
      bool nearbyOnly = kind == "nearbyDevicesChanged";
      if (!nearbyOnly && service.empty()) {
        std::lock_guard<std::mutex> held(fLock);
        fKnown = devices;
      }
      for (const auto& s : targets) {
        s->notify([devices, nearbyOnly](ServiceDelegate& d) {
          if (nearbyOnly) {
            d.nearbyDevicesChanged(devices);
          } else {
            d.devicesChanged(devices);
          }
        });
      }
    } else if (kind == "didSend") {
      std::string identifier = event.getString("identifier");
      bool success = event.getBool("success");
      std::string error = event.getString("error");
      for (const auto& s : targets) {
        s->notify([identifier, success, error](ServiceDelegate& d) { d.didSendWithSuccess(identifier, success, error); });
      }
    } else if (kind == "activeAccountsChanged") {
      auto count = static_cast<size_t>(event.getUInt64("count"));
      for (const auto& s : targets) s->notify([count](ServiceDelegate& d) { d.activeAccountsChanged(count); });
    }
  }

  dispatch::QueueRef fQueue = dispatch::createSerialQueue("vyr.link");
  std::mutex fLock;
  vemo::connection fLink;
  DeviceList fKnown;  // the devices last given to a caller or told; null before any
  // On fQueue only.
  bool fUp = false;
  bool fRetrying = false;
  std::chrono::seconds fRetryWait = kReconnectInterval;  // the next retry's, on fQueue
};

}  // namespace

std::shared_ptr<Backend> defaultBackend() {
  // Never destroyed: services of any thread may reach it until the process ends.
  static auto* made = new std::shared_ptr<VemoBackend>([] {
    auto b = std::make_shared<VemoBackend>();
    b->start();
    return b;
  }());
  return *made;
}

}  // namespace vyr
