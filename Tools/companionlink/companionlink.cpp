// companionlink: stands in for the paired device and the user's cloud, for tests and a person's
// trial of two daemons; no product feature. One link runs per platform root, beside its daemon;
// two links join over one Unix stream socket:
//
//   companionlink --listen PATH [--store FILE] [--not-default-paired]     (e.g. the phone's root)
//   companionlink --connect PATH [--not-default-paired]                   (the wrist device's root)
//
// Under its root (VORLANE_ROOT) it serves the identity service "com.vorlane.vyr" and the cloud
// key-value store "com.vorlane.nimbrel" (the wire of both: Platform/Vyr/Vyr.h,
// Platform/Nimbrel/NimbrelStore.h).
//  - Identity: while joined, the peer is the one device of every service (default-paired unless
//    --not-default-paired, nearby until `far`), its unique identifier the peer's, made once under
//    its root, its name and model from the peer's device description. A send to it is relayed;
//    the sender learns later whether the peer's daemon took it.
//  - Cloud: the --listen side keeps the store, in FILE when given (a binary property list), else
//    in memory. A synchronise hands the pending changes over; the other daemons get reason 0
//    with the keys; a daemon's first contact reason 1 with every key; a change that would take
//    the store past 1 MiB or 1024 keys is refused and its writer gets reason 2.
// Commands on standard input, one a line:
//   near | far        the peer comes near / goes away (both links see it)
//   data FILE         the peer's daemon sends FILE's bytes as data (at most 64 KiB)
//   protobuf N        the peer's daemon sends a message of N bytes this side cannot read
//   drop              the radio link breaks; the --connect side joins again after a second
//   account NAME      the user's cloud account changes to NAME (both links)
// It prints one line per event of its own ("ready", "joined <peer id>", "left", ...).

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"
#include "Platform/Nimbrel/NimbrelStore.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/Vyr/Vyr.h"

namespace {

using namespace std::chrono_literals;

// What one peer or client can make the link hold.
constexpr size_t kMaxFrameBytes = 4u << 20;       // one frame from the peer link
constexpr size_t kMaxClients = 16;                // per service
constexpr size_t kMaxPendingSends = 64;           // per client, sends whose result is not back
constexpr size_t kMaxPendingSyncs = 8;            // per client, synchronisations under way
constexpr size_t kMaxPendingIncoming = 256;       // the peer's messages the daemons have not answered
constexpr size_t kMaxNameBytes = 256;             // the peer's identifier, name and model
constexpr size_t kMaxStoreBytes = 1u << 20;       // the cloud store, as a binary property list
constexpr size_t kMaxStoreKeys = 1024;
constexpr size_t kMaxDataBytes = 64u << 10;       // `data FILE`
constexpr size_t kMaxChunkBytes = 96u << 10;      // one reason-1 notification (a message's cap is 128 KiB)
constexpr auto kPeerWriteTimeout = 5s;
constexpr auto kRejoinInterval = 1s;

constexpr const char* kUuidFile = "/var/wireless/Library/CompanionLink/uuid";
constexpr const char* kAccount = "companion-link";

std::string bounded(std::string s) {
  if (s.size() > kMaxNameBytes) s.resize(kMaxNameBytes);
  return s;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
void complain(const std::string& line) { std::fprintf(stderr, "companionlink: %s\n", line.c_str()); }

int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: companionlink --listen PATH [--store FILE] [--not-default-paired]\n"
               "       companionlink --connect PATH [--not-default-paired]\n"
               "commands on standard input: near, far, data FILE, protobuf N, drop, account NAME\n");
  return status;
}

vemo::dict note(const char* kind) {
  vemo::dict d;
  d.set_value("kNotification", vemo::makeString(kind));
  return d;
}

// A vemo value as a binary property list, and back; empty / null when it cannot be.
std::string encodeFrame(const vemo::dict& body) {
  auto ts = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(body));
  if (!ts) return {};
  std::string error;
  auto data = hvu::ts::TsTypeSharedRef::adopt(TsPropertyListCreateData(ts.get(), kTsPropertyListBinaryFormat, &error));
  if (!data) return {};
  auto bytes = static_cast<TsDataRef>(data.get());
  return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(bytes)), TsDataGetLength(bytes));
}
vemo::dict decodeFrame(const std::string& bytes) {
  auto ts = hvu::ts::TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, nullptr));
  if (TsGetTypeID(ts.get()) != kTsTypeIDDictionary) return vemo::dict::nullDict();
  return vemo::dict(hvu::ts_to_vemo(ts.get()));
}
size_t plistBytes(const vemo::object& value) {
  vemo::dict one;
  one.set_value("v", value);
  return encodeFrame(one).size();
}

bool readExactly(int fd, char* into, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, into, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::string localUuid() {
  std::string text;
  if (plat::files::readFile(plat::files::At::device(kUuidFile), 64, &text, true) == 0) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (auto parsed = hvu::ts::TsTypeSharedRef::adopt(TsUUIDCreateFromString(text))) return text;
  }
  auto uuid = hvu::ts::TsTypeSharedRef::adopt(TsUUIDCreate());
  if (!uuid) return {};
  auto s = hvu::ts::TsTypeSharedRef::adopt(TsUUIDCreateString(static_cast<TsUUIDRef>(uuid.get())));
  text = std::string(TsStringGetView(static_cast<TsStringRef>(s.get())));
  plat::files::makeFolders(plat::files::At::device("/var/wireless/Library/CompanionLink"), 0700);
  if (plat::files::replaceFile(plat::files::At::device(kUuidFile), text + "\n") != 0) {
    complain("cannot keep the device identifier in " + plat::path(kUuidFile));
  }
  return text;
}

struct Options {
  std::string listen;
  std::string connect;
  std::string store;
  bool defaultPaired = true;
};

class Link {
 public:
  explicit Link(Options options) : fOptions(std::move(options)) {}

  bool start() {
    fUuid = localUuid();
    if (fUuid.empty()) {
      complain("no randomness for a device identifier");
      return false;
    }
    fName = quiddle::copyString("UserAssignedDeviceName");
    fModel = quiddle::copyString("ProductType");
    if (isListener()) loadStore();
    fVyr = vemo::connection::createListener(vyr::kVyrServiceName, fQueue);
    fKvs = vemo::connection::createListener(nimbrel::kNimbrelServiceName, fQueue);
    if (!fVyr || !fKvs) {
      complain("the services are held by another process on this root (another link?)");
      return false;
    }
    fVyr.setEventHandler([this](vemo::object e) { listenerEvent(fVyrClients, e, true); });
    fKvs.setEventHandler([this](vemo::object e) { listenerEvent(fKvsClients, e, false); });
    fVyr.resume();
    fKvs.resume();
    if (isListener()) {
      if (!listenForPeer()) return false;
    } else {
      fQueue->async([this] { tryJoin(); });
    }
    say("ready " + fUuid);
    return true;
  }

  // From the standard-input thread.
  void command(const std::string& line) {
    fQueue->async([this, line] { run(line); });
  }

 private:
  struct Client {
    vemo::connection c;
    bool helloed = false;
    size_t pendingSends = 0;
    size_t pendingSyncs = 0;
  };
  using Clients = std::map<const void*, Client>;
  struct PendingSend {
    const void* client;
    std::string service;
  };
  struct PendingSync {
    const void* client;
    vemo::dict reply;
    vemo::dict set;
    vemo::array removed;
  };

  bool isListener() const { return !fOptions.listen.empty(); }

  // ---- local clients ----------------------------------------------------------------------

  void listenerEvent(Clients& clients, const vemo::object& event, bool vyr) {
    vemo::connection peer(event);
    if (!peer) return;
    if (clients.size() >= kMaxClients) {
      complain("refused a client: " + std::to_string(kMaxClients) + " are connected already");
      peer.cancel();
      return;
    }
    const void* key = peer.identity();
    clients[key] = Client{peer};
    peer.setEventHandler([this, key, vyr](vemo::object e) {
      if (e.isDictionary()) {
        vyr ? vyrRequest(key, vemo::dict(e)) : kvsRequest(key, vemo::dict(e));
      } else if (e.isError()) {
        clientGone(key, vyr);
      }
    });
    peer.setTargetQueue(fQueue);
    peer.resume();
  }

  void clientGone(const void* key, bool vyr) {
    if (vyr) {
      fVyrClients.erase(key);
      for (auto it = fPendingSends.begin(); it != fPendingSends.end();) {
        it = it->second.client == key ? fPendingSends.erase(it) : std::next(it);
      }
    } else {
      fKvsClients.erase(key);
      for (auto& [id, p] : fPendingSyncs) {
        if (p.client == key) p.client = nullptr;  // the change still goes to the cloud
      }
    }
  }

  static void answer(const vemo::dict& request, const vemo::dict& fields) {
    vemo::dict reply = vemo::createReply(request);
    if (!reply) return;
    fields.forEach([&](const std::string& k, const vemo::object& v) {
      reply.set_value(k, v);
      return true;
    });
    vemo::sendReply(reply);
  }

  // ---- the identity service ---------------------------------------------------------------

  vemo::array deviceList(bool nearbyOnly) const {
    vemo::array list;
    if (!fJoined || (nearbyOnly && !fPeerNear)) return list;
    vemo::dict d;
    d.set_value("uniqueId", vemo::makeString(fPeerUuid));
    d.set_value("defaultPaired", vemo::makeBool(fOptions.defaultPaired));
    d.set_value("nearby", vemo::makeBool(fPeerNear));
    d.set_value("name", vemo::makeString(fPeerName));
    d.set_value("model", vemo::makeString(fPeerModel));
    d.set_value("destination", vemo::makeString(destination()));
    list.append(d);
    return list;
  }
  std::string destination() const { return "link:" + fPeerUuid; }

  void tellDevices() {
    for (auto& [key, client] : fVyrClients) {
      if (!client.helloed) continue;
      vemo::dict all = note("devicesChanged");
      all.set_value("devices", deviceList(false));
      client.c.send(all);
      vemo::dict nearby = note("nearbyDevicesChanged");
      nearby.set_value("devices", deviceList(true));
      client.c.send(nearby);
    }
  }

  void toVyrClients(const vemo::dict& event) {
    for (auto& [key, client] : fVyrClients) client.c.send(event);
  }

  void vyrRequest(const void* key, const vemo::dict& request) {
    auto it = fVyrClients.find(key);
    if (it == fVyrClients.end()) return;
    Client& client = it->second;
    const std::string name = request.getString("kRequest");
    vemo::dict out;
    if (name == "hello") {
      client.helloed = true;
      out.set_value("devices", deviceList(false));
      answer(request, out);
    } else if (name == "devices") {
      out.set_value("devices", deviceList(false));
      answer(request, out);
    } else if (name == "accounts") {
      vemo::array accounts;
      accounts.append(vemo::makeString(kAccount));
      out.set_value("accounts", accounts);
      answer(request, out);
    } else if (name == "localDevice") {
      out.set_value("uniqueId", vemo::makeString(fUuid));
      answer(request, out);
    } else if (name == "send") {
      std::string refusal = relaySend(key, client, request);
      out.set_value("accepted", vemo::makeBool(refusal.empty()));
      if (refusal.empty()) {
        out.set_value("identifier", vemo::makeString(fLastSendId));
      } else {
        out.set_value("error", vemo::makeString(refusal));
      }
      answer(request, out);
    } else {
      out.set_value("error", vemo::makeString("unknown request '" + name + "'"));
      answer(request, out);
    }
  }

  // Empty when accepted (its identifier in fLastSendId), else why not.
  std::string relaySend(const void* key, Client& client, const vemo::dict& request) {
    if (!fJoined) return "no paired device is connected";
    vemo::array to = request.getArray("destinations");
    bool ours = false;
    for (size_t i = 0; to && i < to.size(); ++i) ours = ours || to.at(i).stringValue() == destination();
    if (!ours) return "no such destination";
    vemo::dict message = request.getDict("message");
    if (!message) return "the message is not a dictionary";
    if (client.pendingSends >= kMaxPendingSends) return "too many sends wait for their result";
    fLastSendId = "link-" + std::to_string(++fSendCount);
    vemo::dict frame;
    frame.set_value("kind", vemo::makeString("message"));
    frame.set_value("id", vemo::makeString(fLastSendId));
    frame.set_value("service", vemo::makeString(request.getString("service")));
    frame.set_value("message", message);
    if (!toPeer(frame)) return "the paired device went away";
    ++client.pendingSends;
    fPendingSends[fLastSendId] = PendingSend{key, request.getString("service")};
    return {};
  }

  void sendResult(const std::string& id, bool success, const std::string& error) {
    auto it = fPendingSends.find(id);
    if (it == fPendingSends.end()) return;
    PendingSend p = it->second;
    fPendingSends.erase(it);
    auto c = fVyrClients.find(p.client);
    if (c == fVyrClients.end()) return;
    --c->second.pendingSends;
    vemo::dict event = note("didSend");
    event.set_value("service", vemo::makeString(p.service));
    event.set_value("identifier", vemo::makeString(id));
    event.set_value("success", vemo::makeBool(success));
    if (!error.empty()) event.set_value("error", vemo::makeString(error));
    c->second.c.send(event);
  }

  // The peer's message: handed to every daemon here; taken once one of them says so.
  void incomingMessage(const vemo::dict& frame) {
    const std::string id = frame.getString("id");
    vemo::dict message = frame.getDict("message");
    auto result = [this, id](bool success, const std::string& error) {
      vemo::dict sent;
      sent.set_value("kind", vemo::makeString("sent"));
      sent.set_value("id", vemo::makeString(id));
      sent.set_value("success", vemo::makeBool(success));
      if (!error.empty()) sent.set_value("error", vemo::makeString(error));
      toPeer(sent);
    };
    if (!message || fVyrClients.empty() || fPendingIncoming >= kMaxPendingIncoming) {
      result(false, !message             ? "the message is not a dictionary"
                    : fVyrClients.empty() ? "the paired device's daemon is not running"
                                          : "the paired device's daemon is busy");
      return;
    }
    ++fPendingIncoming;
    struct Tally {
      size_t waiting = 0;
      bool answered = false;
      std::string error;
    };
    auto tally = std::make_shared<Tally>();
    tally->waiting = fVyrClients.size();
    const uint64_t generation = fPeerGeneration;
    for (auto& [key, client] : fVyrClients) {
      vemo::dict event = note("incomingMessage");
      event.set_value("service", vemo::makeString(frame.getString("service")));
      event.set_value("message", message);
      event.set_value("from", vemo::makeString(fPeerUuid));
      client.c.sendWithReply(event, fQueue, [this, tally, result, generation](vemo::object reply) {
        if (--tally->waiting == 0) --fPendingIncoming;
        if (tally->answered || generation != fPeerGeneration) return;
        vemo::dict r(reply);
        if (r && r.getBool("taken")) {
          tally->answered = true;
          result(true, "");
          return;
        }
        if (r && !r.getString("error").empty()) tally->error = r.getString("error");
        if (tally->waiting == 0) {
          tally->answered = true;
          result(false, tally->error.empty() ? "the paired device's daemon did not take it" : tally->error);
        }
      });
    }
  }

  // ---- the cloud store --------------------------------------------------------------------

  void loadStore() {
    fStore = vemo::dict();
    if (fOptions.store.empty()) return;
    std::string bytes;
    int rc = plat::files::readFile(plat::files::At::host(fOptions.store), 2 * kMaxStoreBytes, &bytes);
    if (rc == ENOENT) return;
    vemo::dict stored = rc == 0 ? decodeFrame(bytes) : vemo::dict::nullDict();
    if (!stored) {
      complain("the store " + fOptions.store + " is unreadable; it starts empty and is replaced at the next change");
      return;
    }
    fStore = stored;
  }

  void saveStore() {
    if (fOptions.store.empty()) return;
    std::string bytes = encodeFrame(fStore);
    if (plat::files::replaceFile(plat::files::At::host(fOptions.store), bytes, {"", 0600}) != 0) {
      complain("cannot write the store " + fOptions.store);
    }
  }

  // The store after the change, or the null object when it would pass the quota.
  vemo::dict applied(const vemo::dict& set, const vemo::array& removed) const {
    vemo::dict next(fStore.copy());
    for (size_t i = 0; removed && i < removed.size(); ++i) next.remove(removed.at(i).stringValue());
    if (set) {
      set.forEach([&](const std::string& k, const vemo::object& v) {
        next.set_value(k, v);
        return true;
      });
    }
    if (next.size() > kMaxStoreKeys || encodeFrame(next).size() > kMaxStoreBytes) return vemo::dict::nullDict();
    return next;
  }

  static vemo::dict change(int reason, const vemo::dict& set, const vemo::array& removed) {
    vemo::dict event = note("storeDidChange");
    event.set_value("reason", vemo::makeInt64(reason));
    event.set_value("set", set ? set : vemo::dict());
    event.set_value("removed", removed ? removed : vemo::array());
    return event;
  }

  void toKvsClients(const vemo::dict& event, const void* except = nullptr) {
    for (auto& [key, client] : fKvsClients) {
      if (key != except && client.helloed) client.c.send(event);
    }
  }

  // Reason 1 with every key, in notifications a message can carry.
  void initialSync(Client& client) {
    vemo::dict chunk;
    size_t bytes = 0;
    auto flush = [&] {
      if (!client.c.send(change(nimbrel::kNimbrelInitialSyncChange, chunk, vemo::array()))) {
        complain("a daemon's first contact lost part of the store (a value too large for a message)");
      }
      chunk = vemo::dict();
      bytes = 0;
    };
    fStore.forEach([&](const std::string& k, const vemo::object& v) {
      size_t size = plistBytes(v) + k.size();
      if (chunk.size() > 0 && bytes + size > kMaxChunkBytes) flush();
      chunk.set_value(k, v);
      bytes += size;
      return true;
    });
    flush();
  }
  bool storeKnown() const { return isListener() || (fJoined && fStore); }

  void kvsRequest(const void* key, const vemo::dict& request) {
    auto it = fKvsClients.find(key);
    if (it == fKvsClients.end()) return;
    Client& client = it->second;
    const std::string name = request.getString("kRequest");
    vemo::dict out;
    if (name == "hello") {
      answer(request, out);
      if (!client.helloed) {
        client.helloed = true;
        if (storeKnown()) initialSync(client);
      }
      return;
    }
    if (name != "synchronize") {
      out.set_value("error", vemo::makeString("unknown request '" + name + "'"));
      answer(request, out);
      return;
    }
    client.helloed = true;
    vemo::dict set = request.getDict("set");
    vemo::array removed = request.getArray("removed");
    if (isListener()) {
      out.set_value("taken", vemo::makeBool(true));
      answer(request, out);
      cloudChange(key, set, removed);
      return;
    }
    if (!fJoined || client.pendingSyncs >= kMaxPendingSyncs) {
      out.set_value("taken", vemo::makeBool(false));
      answer(request, out);
      return;
    }
    const std::string id = "sync-" + std::to_string(++fSyncCount);
    vemo::dict frame;
    frame.set_value("kind", vemo::makeString("sync"));
    frame.set_value("id", vemo::makeString(id));
    frame.set_value("set", set ? set : vemo::dict());
    frame.set_value("removed", removed ? removed : vemo::array());
    if (!toPeer(frame)) {
      out.set_value("taken", vemo::makeBool(false));
      answer(request, out);
      return;
    }
    ++client.pendingSyncs;
    fPendingSyncs[id] = PendingSync{key, vemo::createReply(request), set, removed};
  }

  // On the listening side: a change of a daemon here (`writer`) or of the peer (null writer).
  // True when the store took it.
  bool cloudChange(const void* writer, const vemo::dict& set, const vemo::array& removed) {
    vemo::dict next = applied(set, removed);
    if (!next) {
      if (writer) refusedChange(writer);
      return false;
    }
    if ((!set || set.size() == 0) && (!removed || removed.size() == 0)) return true;  // nothing to tell
    fStore = next;
    saveStore();
    toKvsClients(change(nimbrel::kNimbrelServerChange, set, removed), writer);
    if (writer) {
      vemo::dict frame;
      frame.set_value("kind", vemo::makeString("change"));
      frame.set_value("set", set ? set : vemo::dict());
      frame.set_value("removed", removed ? removed : vemo::array());
      toPeer(frame);
    }
    return true;
  }

  // The writer learns that the cloud refused its change (reason 2).
  void refusedChange(const void* writer) {
    auto c = fKvsClients.find(writer);
    if (c == fKvsClients.end()) return;
    // Nothing of it is applied: the notice names no keys.
    c->second.c.send(change(nimbrel::kNimbrelQuotaViolationChange, vemo::dict(), vemo::array()));
  }

  void syncAnswered(const vemo::dict& frame) {
    auto it = fPendingSyncs.find(frame.getString("id"));
    if (it == fPendingSyncs.end()) return;
    PendingSync p = std::move(it->second);
    fPendingSyncs.erase(it);
    auto c = p.client ? fKvsClients.find(p.client) : fKvsClients.end();
    if (c != fKvsClients.end()) --c->second.pendingSyncs;
    if (p.reply) {
      p.reply.set_value("taken", vemo::makeBool(true));
      vemo::sendReply(p.reply);
    }
    if (frame.getBool("refused")) {
      if (c != fKvsClients.end()) refusedChange(p.client);
      return;
    }
    bool empty = (!p.set || p.set.size() == 0) && (!p.removed || p.removed.size() == 0);
    if (mirror(p.set, p.removed) && !empty) {
      toKvsClients(change(nimbrel::kNimbrelServerChange, p.set, p.removed), p.client);
    }
  }

  // The connecting side's copy follows the peer's store, within the same bounds: a peer that
  // sends more is not believed. False when it was not applied.
  bool mirror(const vemo::dict& set, const vemo::array& removed) {
    if (!fStore) fStore = vemo::dict();
    vemo::dict next = applied(set, removed);
    if (!next) {
      complain("the peer's store change passes the store's bounds; ignored");
      return false;
    }
    fStore = next;
    return true;
  }

  void accountChanged(const std::string& name) {
    say("account " + name);
    toKvsClients(note("identityDidChange"));
    toKvsClients(change(nimbrel::kNimbrelAccountChange, vemo::dict(), vemo::array()));
  }

  // ---- the peer link ----------------------------------------------------------------------

  bool listenForPeer() {
    int fd = plat::sockets::listenStream(fOptions.listen, 4);
    if (fd < 0) {
      complain(errno == EADDRINUSE ? "another link listens on " + fOptions.listen
                                   : "cannot listen on " + fOptions.listen + ": " + std::strerror(errno));
      return false;
    }
    std::thread([this, fd] {
      for (;;) {
        int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          dispatch::Semaphore().wait(dispatch::Time::after(100ms));  // out of descriptors: let some close
          continue;
        }
        fQueue->async([this, peer] {
          if (fPeerFd < 0) {
            adopt(peer);
            return;
          }
          // One peer at a time: a newcomer waits only while the one before is leaving (dropped,
          // its end not yet seen); otherwise it is refused (a second link's probe of the path,
          // say), and a peer that comes back tries again.
          if (!fLeaving) {
            ::close(peer);
            return;
          }
          if (fWaitingPeer >= 0) ::close(fWaitingPeer);
          fWaitingPeer = peer;
        });
      }
    }).detach();
    return true;
  }

  void tryJoin() {
    if (fPeerFd >= 0) return;
    int fd = plat::sockets::connectStream(fOptions.connect);
    if (fd >= 0) {
      adopt(fd);
      return;
    }
    fQueue->after(kRejoinInterval, [this] { tryJoin(); });
  }

  void adopt(int fd) {
    timeval limit{static_cast<time_t>(std::chrono::seconds(kPeerWriteTimeout).count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    fPeerFd = fd;
    const uint64_t generation = ++fPeerGeneration;
    std::thread([this, fd, generation] {
      for (;;) {
        uint32_t length = 0;
        if (!readExactly(fd, reinterpret_cast<char*>(&length), sizeof length)) break;
        length = ntohl(length);
        if (length > kMaxFrameBytes) {
          complain("the peer sent a frame of " + std::to_string(length) + " bytes; dropping it");
          break;
        }
        std::string bytes(length, '\0');
        if (!readExactly(fd, bytes.data(), length)) break;
        fQueue->async([this, generation, bytes = std::move(bytes)] {
          if (generation == fPeerGeneration) peerFrame(bytes);
        });
      }
      fQueue->async([this, generation] {
        if (generation == fPeerGeneration) left();
      });
    }).detach();
    vemo::dict hello;
    hello.set_value("kind", vemo::makeString("hello"));
    hello.set_value("uuid", vemo::makeString(fUuid));
    hello.set_value("name", vemo::makeString(fName));
    hello.set_value("model", vemo::makeString(fModel));
    toPeer(hello);
  }

  bool toPeer(const vemo::dict& frame) {
    if (fPeerFd < 0) return false;
    std::string body = encodeFrame(frame);
    if (body.empty() || body.size() > kMaxFrameBytes) {
      complain("a frame for the peer cannot be written");
      return false;
    }
    uint32_t length = htonl(static_cast<uint32_t>(body.size()));
    std::string bytes(reinterpret_cast<const char*>(&length), sizeof length);
    bytes += body;
    if (plat::files::writeAll(fPeerFd, bytes) != 0) {
      complain("the peer does not read; dropping it");
      drop();
      return false;
    }
    return true;
  }

  // The reader sees the end and reports it; `left` closes (the reader is done with it then).
  void drop() {
    if (fPeerFd < 0) return;
    fLeaving = true;
    ::shutdown(fPeerFd, SHUT_RDWR);
  }

  void left() {
    if (fPeerFd < 0) return;
    ++fPeerGeneration;
    ::close(fPeerFd);
    fPeerFd = -1;
    fLeaving = false;
    bool wasJoined = fJoined;
    fJoined = false;
    for (auto it = fPendingSends.begin(); it != fPendingSends.end();) {
      std::string id = (it++)->first;
      sendResult(id, false, "the paired device went away");
    }
    for (auto& [id, p] : fPendingSyncs) {
      auto c = p.client ? fKvsClients.find(p.client) : fKvsClients.end();
      if (c != fKvsClients.end()) --c->second.pendingSyncs;
      if (p.reply) {
        p.reply.set_value("taken", vemo::makeBool(false));
        vemo::sendReply(p.reply);
      }
    }
    fPendingSyncs.clear();
    if (!isListener()) fStore = vemo::dict::nullDict();
    if (wasJoined) {
      say("left");
      tellDevices();
    }
    if (!isListener()) fQueue->after(kRejoinInterval, [this] { tryJoin(); });
    if (fWaitingPeer >= 0) {
      int next = fWaitingPeer;
      fWaitingPeer = -1;
      adopt(next);
    }
  }

  void peerFrame(const std::string& bytes) {
    vemo::dict frame = decodeFrame(bytes);
    if (!frame) {
      complain("the peer sent a frame that is no dictionary; dropping it");
      drop();
      return;
    }
    const std::string kind = frame.getString("kind");
    if (kind == "hello") {
      fPeerUuid = bounded(frame.getString("uuid"));
      fPeerName = bounded(frame.getString("name"));
      fPeerModel = bounded(frame.getString("model"));
      fPeerNear = true;
      fJoined = true;
      say("joined " + fPeerUuid);
      tellDevices();
      if (isListener()) {
        vemo::dict cloud;
        cloud.set_value("kind", vemo::makeString("cloud"));
        cloud.set_value("content", fStore);
        toPeer(cloud);
      }
      return;
    }
    if (!fJoined) return;  // nothing counts before the peer said who it is
    if (kind == "message") {
      incomingMessage(frame);
    } else if (kind == "sent") {
      sendResult(frame.getString("id"), frame.getBool("success"), frame.getString("error"));
    } else if (kind == "near" || kind == "far") {
      nearness(kind == "near");
    } else if (kind == "account") {
      accountChanged(frame.getString("name"));
    } else if (kind == "cloud" && !isListener()) {
      fStore = vemo::dict();
      if (!mirror(frame.getDict("content"), vemo::array())) fStore = vemo::dict();
      for (auto& [key, client] : fKvsClients) {
        if (client.helloed) initialSync(client);
      }
    } else if (kind == "change" && !isListener()) {
      if (mirror(frame.getDict("set"), frame.getArray("removed"))) {
        toKvsClients(change(nimbrel::kNimbrelServerChange, frame.getDict("set"), frame.getArray("removed")));
      }
    } else if (kind == "sync" && isListener()) {
      vemo::dict answer;
      answer.set_value("kind", vemo::makeString("synced"));
      answer.set_value("id", vemo::makeString(frame.getString("id")));
      answer.set_value("refused", vemo::makeBool(!cloudChange(nullptr, frame.getDict("set"), frame.getArray("removed"))));
      toPeer(answer);
    } else if (kind == "synced" && !isListener()) {
      syncAnswered(frame);
    }
  }

  void nearness(bool near) {
    if (near == fPeerNear) return;
    fPeerNear = near;
    say(near ? "near" : "far");
    tellDevices();
  }

  // ---- standard input ---------------------------------------------------------------------

  void run(const std::string& line) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : std::string();
    if (cmd.empty()) return;
    if (cmd == "near" || cmd == "far") {
      nearness(cmd == "near");
      vemo::dict frame;
      frame.set_value("kind", vemo::makeString(cmd));
      toPeer(frame);
    } else if (cmd == "data") {
      std::string bytes;
      if (int rc = plat::files::readFile(plat::files::At::host(arg), kMaxDataBytes, &bytes)) {
        complain("data: cannot read " + arg + ": " + std::strerror(rc));
        return;
      }
      vemo::dict event = note("incomingData");
      event.set_value("data", vemo::makeData(bytes.data(), bytes.size()));
      event.set_value("from", vemo::makeString(fPeerUuid));
      toVyrClients(event);
      say("data " + std::to_string(bytes.size()));
    } else if (cmd == "protobuf") {
      char* end = nullptr;
      unsigned long long n = std::strtoull(arg.c_str(), &end, 10);
      if (arg.empty() || *end || arg[0] == '-') {
        complain("protobuf takes a number of bytes, not '" + arg + "'");
        return;
      }
      vemo::dict event = note("incomingUnhandledProtobuf");
      event.set_value("length", vemo::makeUInt64(n));
      event.set_value("from", vemo::makeString(fPeerUuid));
      toVyrClients(event);
      say("protobuf " + arg);
    } else if (cmd == "drop") {
      drop();
    } else if (cmd == "account" && !arg.empty()) {
      accountChanged(arg);
      vemo::dict frame;
      frame.set_value("kind", vemo::makeString("account"));
      frame.set_value("name", vemo::makeString(arg));
      toPeer(frame);
    } else {
      complain("unknown command '" + line + "' (near, far, data FILE, protobuf N, drop, account NAME)");
    }
  }

  const Options fOptions;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("companionlink");
  std::string fUuid, fName, fModel;
  vemo::connection fVyr, fKvs;
  Clients fVyrClients, fKvsClients;
  std::map<std::string, PendingSend> fPendingSends;
  std::map<std::string, PendingSync> fPendingSyncs;
  std::string fLastSendId;
  uint64_t fSendCount = 0, fSyncCount = 0;
  size_t fPendingIncoming = 0;
  // The cloud store: the listening side's, or the connecting side's copy of it while joined.
  vemo::dict fStore = vemo::dict::nullDict();
  int fPeerFd = -1;
  int fWaitingPeer = -1;
  bool fLeaving = false;
  uint64_t fPeerGeneration = 0;
  bool fJoined = false;
  bool fPeerNear = true;
  std::string fPeerUuid, fPeerName, fPeerModel;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(stdout, 0);
    if (a == "--listen" || a == "--connect" || a == "--store") {
      if (i + 1 >= argc) {
        complain(a + " needs a value");
        return usage(stderr, 2);
      }
      (a == "--listen" ? options.listen : a == "--connect" ? options.connect : options.store) = argv[++i];
    } else if (a == "--not-default-paired") {
      options.defaultPaired = false;
    } else {
      complain("unknown option '" + a + "'");
      return usage(stderr, 2);
    }
  }
  if (options.listen.empty() == options.connect.empty()) {
    complain("give one of --listen PATH and --connect PATH");
    return usage(stderr, 2);
  }
  if (!options.store.empty() && options.listen.empty()) {
    complain("--store belongs to the --listen side, which keeps the cloud store");
    return usage(stderr, 2);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Never destroyed: its queue and threads run until the process ends.
  Link* link = new Link(options);
  if (!link->start()) return 1;
  std::string line;
  char c;
  while (::read(0, &c, 1) > 0) {
    if (c != '\n') {
      if (line.size() < 4096) line += c;
      continue;
    }
    link->command(line);
    line.clear();
  }
  // Without standard input (run in the background) it goes on until it is stopped.
  for (;;) ::pause();
}
