/*
 * Runs IPsec tunnels by driving an external engine process, one per numbered unit, over its vici
 * control socket. Creating an interface reserves a unit and starts its engine; a session on that
 * interface then loads a connection, initiates it and turns the engine's events into notifications
 * for its sink. Session state is touched on the session's serial queue: the event reader's thread
 * just posts there, and calls from outside are run there synchronously. The unit bitmap and the
 * maps from tunnels and policy sessions to units are shared by interfaces and policies under one
 * lock. Releasing an interface stops its engine and frees the unit, so a session has to be
 * invalidated before its interface is released. The free functions at the end translate policies,
 * traffic selectors and resolver files without touching any of this state.
 */
#include "Platform/Nethrel/NethrelEngineBackend.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Nethrel/NethrelIkeConnection.h"
#include "Platform/Nethrel/NethrelIkeReasons.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace nethrel {

using hvu::ts::TsSharedRef;

namespace {

constexpr const char* kChildName = "first";
// Handed back by start() and used as the child id in notifications. It must differ from 0, which
// stands for the IKE SA in notifications and for failure in start().
constexpr uint32_t kFirstChildId = 1;
constexpr uint32_t kMtuMin = 68;
constexpr uint32_t kMtuMax = 65535;
constexpr const char* kCaCertFolder = "/etc/wendmire/ipsec/cacerts";
constexpr const char* kSecretsFile = "/etc/wendmire/ipsec/secrets.plist";
// A /64 mask written as an address: the upper 64 bits set, the lower 64 clear. It goes out with
// each assigned IPv6 address, because the virtual IP arrives without a prefix length.
constexpr const char* kIPv6ConfigMask = "ffff:ffff:ffff:ffff::";
constexpr size_t kMaxResolveFile = 64 * 1024;
// How long a down event waits for the engine's line that names its reason.
constexpr std::chrono::milliseconds kDownReasonWait{2000};
// The events each session registers for at start. onEvent picks its handler by these same names,
// so a new entry has no effect until a branch is added there.
const char* const kEvents[] = {"ike-updown", "child-updown", "ike-rekey", "ike-update", "log"};

// Nested containers too: the caller may change its dictionaries after handing them over.
TsSharedRef<TsDictionaryRef> deepCopy(TsDictionaryRef d) {
  return TsSharedRef<TsDictionaryRef>::adopt(
      static_cast<TsDictionaryRef>(TsPropertyListCreateDeepCopy(d, kTsPropertyListImmutable)));
}

TsSharedRef<TsStringRef> str(std::string_view s) { return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(s)); }
TsSharedRef<TsNumberRef> num(int64_t n) { return TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(n)); }

// Builds the payload {"ReasonCode": n} of a disconnect notification. Callers pass the temporary's
// pointer straight to the sink, so the sink must keep its own reference if it needs the dictionary
// after notify returns.
TsSharedRef<TsTypeRef> reasonData(int32_t reason) {
  auto data = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(data, "ReasonCode", num(reason));
  return TsSharedRef<TsTypeRef>(data.get());
}

// Answers nullopt when the value is not a string, so a caller can tell that case from an empty
// string.
std::optional<std::string> text(TsDictionaryRef dict, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  if (TsGetTypeID(v) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

bool isIPv6(const std::string& address) { return address.find(':') != std::string::npos; }

// The buffer holds 16 bytes, enough for either family. Parsing is the whole purpose; the bytes are
// discarded.
bool isAddress(const std::string& address) {
  unsigned char bytes[16];
  return inet_pton(isIPv6(address) ? AF_INET6 : AF_INET, address.c_str(), bytes) == 1;
}

// Lets a caller report the cause and return false in one statement; a null `why` drops the text.
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// A missing key and an empty value look alike here. enginePolicyRules relies on that and refuses
// both with one check.
std::string fieldValue(const PolicyFields& fields, const char* key) {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return "";
}

// Compares addresses as bytes rather than text, so "::1" and "0:0:0:0:0:0:0:1" match the same
// interface. The answer is "" when the address does not parse, the list cannot be read or no
// interface carries it; the first match wins.
std::string defaultInterfaceOfAddress(const std::string& address) {
  unsigned char wanted[16];
  const int family = isIPv6(address) ? AF_INET6 : AF_INET;
  if (inet_pton(family, address.c_str(), wanted) != 1) return "";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string name;
  for (ifaddrs* a = list; a && name.empty(); a = a->ifa_next) {
    // getifaddrs also lists interfaces without an address, with a null ifa_addr, so the null test
    // has to come before the family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    const void* bytes = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    if (std::memcmp(bytes, wanted, family == AF_INET ? 4 : 16) == 0) name = a->ifa_name;
  }
  freeifaddrs(list);
  return name;
}

// ---------------------------------------------------------------------------------------------
// Units and the interfaces on them.

struct EngineLink {
  // Shared by the interface and the sessions created on it. Unit and instance are filled in before
  // the link is handed out and stay fixed from then on, so they are read without a lock.
  uint32_t unit = 0;
  EngineInstance instance;
  // Atomic because the interface's caller sets it while a session reads it on its own queue. A
  // session reads it once, when it starts, so a later change reaches sessions started afterwards.
  std::atomic<uint32_t> trafficClass{0};
};

struct Shared {
  // Complete before the object is shared and not changed later, so it is read without the lock.
  // The lock covers the bitmap and the two maps below.
  EngineBackendOptions options;
  std::mutex lock;
  // Bit u set means unit u is reserved: units 0 and 2 in use give 1 + 4 = 5. A 32-bit mask limits
  // the number of units to 32.
  uint32_t busyUnits = 0;                        // a bit per unit
  std::map<std::string, uint32_t> unitOfTunnel;  // live interfaces by TUN name
  std::map<uint64_t, uint32_t> unitOfPolicies;   // policy sessions that installed rules
};

// Collects addresses, DNS servers and rank in one service record and publishes that record as a
// whole. The record and the two flags have no lock, so calls on one interface must not overlap.
class EngineInterface : public InterfaceBackend {
 public:
  EngineInterface(std::shared_ptr<Shared> shared, std::shared_ptr<EngineLink> link)
      : fShared(std::move(shared)), fLink(std::move(link)) {
    fService.interfaceName = fLink->instance.tunName;
  }
  ~EngineInterface() override { release(); }

  const std::shared_ptr<EngineLink>& link() const { return fLink; }
  std::string name() const override { return fLink->instance.tunName; }

  // Both bounds are allowed values; anything outside them is refused before the system is asked.
  bool setMtu(uint32_t mtu) override {
    if (mtu < kMtuMin || mtu > kMtuMax) {
      ts::logf(ts::kLogNotice, "Nethrel: MTU %u of %s is out of range", mtu, name().c_str());
      return false;
    }
    return check("setLinkMtu", system().setLinkMtu(fLink->unit, name(), mtu));
  }
  // The new delegate stays in the record even when publishing it fails, so the next publication
  // carries it.
  bool setDelegate(const std::string& delegate) override {
    fService.delegateInterface = delegate;
    return republish();
  }
  // The address goes onto the link first and enters the record only if that worked, so the
  // published service does not name an address the interface lacks. Before the first publication
  // the answer is true once the address is set.
  bool addAddress(const std::string& address, uint32_t prefixLength) override {
    if (!check("addAddress", system().addAddress(fLink->unit, name(), address, prefixLength))) return false;
    auto& list = isIPv6(address) ? fService.ipv6 : fService.ipv4;
    const EngineService::Address entry{address, prefixLength};
    // Adding the same address with the same prefix again leaves one entry; the same address with
    // another prefix counts as a new one.
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
    return republish();
  }
  // Publishes at once, unlike the setters that call republish. This and updateAdHocService are the
  // two calls that can make the service visible for the first time.
  bool setDnsServers(const std::vector<std::string>& servers) override {
    fService.dnsServers = servers;
    return publish();
  }
  bool setRankNever() override {
    fService.rankNever = true;
    return republish();
  }
  // Stores the value for the next session start and touches nothing in the system, hence it cannot
  // fail.
  bool setTrafficClass(uint32_t trafficClass) override {
    fLink->trafficClass = trafficClass;
    return true;
  }
  bool removeAllAddresses() override {
    if (!check("removeAllAddresses", system().removeAllAddresses(fLink->unit, name()))) return false;
    fService.ipv4.clear();
    fService.ipv6.clear();
    return republish();
  }
  bool updateAdHocService() override { return publish(); }

  // Safe to repeat is not enough here, the order counts too: the service is withdrawn, leftover
  // rules are removed, the engine is stopped, and the unit's bit is cleared last. Clearing it
  // earlier would let createInterface start a new engine on the unit while the old one is still
  // being taken down.
  void release() override {
    if (fReleased) return;
    fReleased = true;
    if (fPublished) check("withdrawService", system().withdrawService(fLink->unit));
    // Rules of a policy session that outlives its interface go with it, so that the unit's next
    // interface never inherits them nor has them removed by that session's end.
    bool ruled = false;
    {
      std::lock_guard<std::mutex> guard(fShared->lock);
      for (auto it = fShared->unitOfPolicies.begin(); it != fShared->unitOfPolicies.end();) {
        if (it->second == fLink->unit) {
          // Several policy sessions may point at this unit. All their entries are erased, and the
          // one empty applyPolicies call below then clears the rules for all of them, outside the
          // lock.
          ruled = true;
          it = fShared->unitOfPolicies.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (ruled) check("applyPolicies", system().applyPolicies(fLink->unit, "", {}));
    check("stopEngine", system().stopEngine(fLink->unit));
    std::lock_guard<std::mutex> guard(fShared->lock);
    fShared->busyUnits &= ~(1u << fLink->unit);
    fShared->unitOfTunnel.erase(name());
  }

 private:
  EngineSystem& system() { return *fShared->options.system; }
  // System operations answer 0 or an errno value. This turns that into a bool and logs the failure
  // with its operation and unit.
  bool check(const char* operation, int error) {
    if (error == 0) return true;
    ts::logf(ts::kLogNotice, "Nethrel: %s for unit %u failed (%s)", operation, fLink->unit, std::strerror(error));
    return false;
  }
  bool publish() {
    const bool published = check("publishService", system().publishService(fLink->unit, fService));
    // Once true it stays true: a failed update does not undo an earlier publication, so release()
    // still has one to withdraw.
    fPublished = fPublished || published;
    return published;
  }
  // A change to a service already published shows at once; before, it waits for the publication.
  bool republish() { return !fPublished || publish(); }

  std::shared_ptr<Shared> fShared;
  std::shared_ptr<EngineLink> fLink;
  EngineService fService;
  bool fPublished = false;
  bool fReleased = false;
};

// ---------------------------------------------------------------------------------------------
// Sessions.

// The session's engine side: its state lives on its queue, where the event reader posts.
struct SessionCore : std::enable_shared_from_this<SessionCore> {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<EngineLink> link;
  std::shared_ptr<SessionSink> sink;
  std::string connection;  // "tech<unit>"
  // Deep copies made by createSession, so they can be read on the queue whatever the caller does
  // with its own dictionaries.
  TsSharedRef<TsDictionaryRef> ike, firstChild;
  dispatch::QueueRef queue;

  // On `queue` (the command connection too, once started).
  std::unique_ptr<ViciConnection> commands;
  std::unique_ptr<ViciEventReader> events;
  IkeLogReasons reasons;
  // Set when the IKE SA comes up and not cleared when it goes down, so the reason lookup can tell
  // a lost connection from one that never came up.
  bool established = false;
  bool gone = false;         // down, closed or invalidated: no more exchanges
  std::vector<uint32_t> pendingDowns;  // downs waiting for their reason line, in order
  uint64_t downRound = 0;              // of the wait for that line
  // Stronger than `gone`: a session that is gone still processes events, an invalidated one
  // ignores them and sends nothing more to its sink from the event path.
  bool invalidated = false;
  bool steered = false;      // the unit's steering is set
  std::string ikeUniqueId;
  // One counter serves both kinds of timer. Each request takes the next number, and a timer acts
  // only if its number still matches the pending request, so a timer left over from a finished
  // request does not end its successor.
  uint64_t generation = 0;   // of the pending MOBIKE and probe timers
  struct Mobike {
    std::string interfaceName;
    SessionBackend::MobikeDone done;
    uint64_t generation;
    uint32_t nudges = 0;  // steering set again after the engine looked and kept the old path
  };
  // The engine roams once a short while after a burst of route changes; when that one look still
  // found the old path, only another route change makes it look again.
  static constexpr uint32_t kMaxMobikeNudges = 3;
  std::optional<Mobike> mobike;
  struct Probe {
    SessionBackend::DpdDone done;
    uint64_t generation;
  };
  std::optional<Probe> probe;

  // Sends one command and blocks the queue until the reply or commandTimeoutMs. True requires a
  // reply with success = yes; a reply without that field counts as a failure. `answer` may be null
  // and is written on success alone.
  bool command(const char* name, const vici::Section& body, vici::Section* answer) {
    vici::Section reply;
    // There is no connection before a successful start and none after invalidation.
    if (!commands) return false;
    const ViciConnection::Result r = commands->command(name, body, &reply, shared->options.commandTimeoutMs);
    if (r != ViciConnection::kOk) {
      ts::logf(ts::kLogNotice, "Nethrel: %s of %s got no answer (%d)", name, connection.c_str(), static_cast<int>(r));
      return false;
    }
    const std::string* success = reply.value("success");
    if (!success || *success != "yes") {
      const std::string* error = reply.value("errmsg");
      ts::logf(ts::kLogNotice, "Nethrel: %s of %s failed: %s", name, connection.c_str(), error ? error->c_str() : "");
      return false;
    }
    if (answer) *answer = std::move(reply);
    return true;
  }

  // On the queue from here on.
  void onEvent(const vici::Packet& event) {
    // Packets posted before the reader was stopped may still be waiting on the queue and run after
    // invalidation.
    if (invalidated) return;
    if (event.name == "log") {
      const std::string* ikeName = event.body.value("ikesa-name");
      const std::string* msg = event.body.value("msg");
      // A line that names no IKE SA is taken too; lines naming another connection are dropped.
      if (msg && (!ikeName || *ikeName == connection)) reasons.addLine(*msg);
      // This line may be the one that held-back downs are waiting for. As soon as a reason is
      // known they go out, without waiting for the timer.
      if (!pendingDowns.empty() && reasons.reasonCode(established, false) != 0) flushDowns();
      return;
    }
    // Handled before the lookup of the connection's section because its handler also needs
    // "local-host" from the top level of the body.
    if (event.name == "ike-update") return onIkeUpdate(event.body);
    const vici::Section* sa = event.body.section(connection);
    if (!sa) return;
    // An event without an "up" field counts as a down.
    const bool up = event.body.value("up") && *event.body.value("up") == "yes";
    if (event.name == "ike-updown") return up ? onIkeUp(*sa) : onDown(0);
    if (event.name == "child-updown") return onChild(*sa, up);
    if (event.name == "ike-rekey") return onIkeRekey(*sa);
  }

  // Reports connected first and the configuration second. The configuration is sent even when the
  // list is empty, so the sink can count on one after each IKE up.
  void onIkeUp(const vici::Section& sa) {
    if (const std::string* id = sa.value("uniqueid")) ikeUniqueId = *id;
    established = true;
    sink->notify(0, kNthNotifyStatusConnected, nullptr);
    auto items = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    // A null netmask leaves the key out altogether. An IPv6 address gets the /64 mask, an IPv4
    // address and the DNS entries get none.
    auto add = [&](const char* name, const std::string& address, const char* netmask) {
      auto item = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
      TsDictionarySetValueForKey(item, "Name", str(name));
      TsDictionarySetValueForKey(item, "Address", str(address));
      if (netmask) TsDictionarySetValueForKey(item, "Netmask", str(netmask));
      TsArrayAppendValue(items, item);
    };
    if (const auto* vips = sa.list("local-vips")) {
      for (const std::string& vip : *vips) {
        if (!isAddress(vip)) {
          ts::logf(ts::kLogNotice, "Nethrel: %s: virtual IP %s is no address", connection.c_str(), vip.c_str());
        } else if (isIPv6(vip)) {
          add("AssignedIPv6Address", vip, kIPv6ConfigMask);
        } else {
          add("AssignedIPv4Address", vip, nullptr);
        }
      }
    }
    // The resolver file is read afresh at this moment, so servers written to it later do not show
    // until the next IKE up.
    for (const std::string& server : engineResolveServers(readResolveFile()))
      add(isIPv6(server) ? "AssignedIPv6DNS" : "AssignedIPv4DNS", server, nullptr);
    sink->notify(0, kNthNotifyConfiguration, items.get());
  }

  // The plugin's file holds a few lines; more than that is not the plugin's and is cut.
  std::string readResolveFile() const {
    // A missing file needs no check: the read then yields a gcount of 0 and the result is the
    // empty string, which gives no servers.
    std::ifstream in(plat::path(link->instance.resolveFile), std::ios::binary);
    std::string contents(kMaxResolveFile, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<size_t>(in.gcount()));
    return contents;
  }

  // Handles the child named "first" and skips children of any other name. Without a "child-sas"
  // section there is nothing to report.
  void onChild(const vici::Section& sa, bool up) {
    const vici::Section* children = sa.section("child-sas");
    if (!children) return;
    for (const auto& item : children->items) {
      if (item.kind != vici::Section::Kind::kSection || item.section.empty()) continue;
      const vici::Section& child = item.section.front();
      if (!child.value("name") || *child.value("name") != kChildName) continue;
      if (!up) {
        // Goes through the waiting list instead of straight to the sink, so that a child's down
        // gets its reason and keeps its place ahead of a later IKE down.
        notifyDown(kFirstChildId);
        continue;
      }
      sink->notify(kFirstChildId, kNthNotifyStatusConnected, nullptr);
      auto data = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
      // Pairs the engine's list names with the keys the sink expects. Both keys are always set; a
      // list the engine left out becomes an empty array.
      const std::pair<const char*, const char*> lists[] = {{"local-ts", "TrafficSelectorsLocal"},
                                                           {"remote-ts", "TrafficSelectorsRemote"}};
      for (const auto& [from, to] : lists) {
        auto selectors = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
        if (const auto* list = child.list(from)) {
          for (const std::string& ts : *list) {
            // A selector that cannot be parsed is logged and left out, and the rest of the list is
            // still delivered.
            auto selector = TsSharedRef<TsDictionaryRef>::adopt(engineTrafficSelectorCreate(ts));
            if (selector) TsArrayAppendValue(selectors, selector);
            else ts::logf(ts::kLogNotice, "Nethrel: traffic selector %s not understood", ts.c_str());
          }
        }
        TsDictionarySetValueForKey(data, to, selectors);
      }
      sink->notify(kFirstChildId, kNthNotifyConfiguration, data.get());
    }
  }

  // With 0 the reason is still to be found in the log lines, so the down joins the waiting list.
  // With a reason given, as when the event reader ends, nothing more will arrive and the session
  // ends now.
  void onDown(int32_t forcedReason) {
    if (gone) return;
    if (!forcedReason) return notifyDown(0);
    // Downs already waiting go out before the end of the session, in the order they happened.
    flushDowns();
    // One of the flushed downs may have been the IKE SA's own, which has already ended the
    // session, or the sink may have invalidated it during a notification. A second end would be
    // reported otherwise.
    if (gone || invalidated) return;
    endSession(forcedReason == kNthReasonSessionMissing ? kNthNotifyServiceGone : kNthNotifyStatusDisconnected,
               forcedReason);
  }

  // A child's (its id) or the IKE SA's (0) down. The engine sends its log lines from another of
  // its threads, so the line that names the reason can follow the down event: without a reason
  // yet, the notification waits for that line, for a bounded time, and later downs wait behind it.
  void notifyDown(uint32_t child) {
    // Example without a reason line: child 1 goes down, then the IKE SA 300 ms later. The list is
    // {1, 0}, one timer runs from the first entry, and after 2000 ms both are reported, child 1
    // first.
    pendingDowns.push_back(child);
    if (reasons.reasonCode(established, false) != 0) return flushDowns();
    if (pendingDowns.size() > 1) return;
    const uint64_t round = ++downRound;
    // A weak reference, so a waiting timer does not keep a discarded session alive.
    std::weak_ptr<SessionCore> weak = shared_from_this();
    queue->after(kDownReasonWait, [weak, round] {
      auto self = weak.lock();
      if (self && self->downRound == round) self->flushDowns();
    });
  }

  void flushDowns() {
    ++downRound;  // a wait still armed finds nothing of its own
    std::vector<uint32_t> downs;
    // The list is emptied before the sink is called, so a down that arrives or a flush that
    // happens during a notification works on a fresh list.
    downs.swap(pendingDowns);
    for (uint32_t child : downs) {
      // Tested before each entry: an IKE down sets `gone`, so entries behind it are dropped, and
      // the sink may invalidate the session from within notify.
      if (gone || invalidated) return;
      // Looked up again for the flush; after a wait that ran out it may still be 0, which is then
      // what the sink gets.
      const int32_t reason = reasons.reasonCode(established, false);
      if (child == 0) {
        endSession(kNthNotifyStatusDisconnected, reason);
      } else {
        sink->notify(child, kNthNotifyStatusDisconnected, reasonData(reason).get());
      }
    }
  }

  // `gone` is set before the sink hears of it, so a call made from inside the notification already
  // sees an ended session. A pending MOBIKE request and a pending probe are then answered with
  // failure.
  void endSession(uint32_t notification, int32_t reason) {
    gone = true;
    sink->notify(0, notification, reasonData(reason).get());
    finishMobike(false);
    finishProbe(false);
  }

  // Routes the ePDG's address out of `interfaceName`; a failure is logged as
  // "steering <connection> <via> <interface> <failed> (<error>)".
  int steerTo(const std::string& interfaceName, const char* via, const char* failed) {
    // Answers the system's error, 0 for success, and leaves it to the caller whether a failure
    // matters: it ends a start, but a repeated nudge ignores it.
    const std::string epdg = text(ike, "RemoteAddress").value_or("");
    const int error = shared->options.system->setSteering(link->unit, epdg, interfaceName);
    if (error != 0) {
      ts::logf(ts::kLogNotice, "Nethrel: steering %s %s %s %s (%s)", connection.c_str(), via, interfaceName.c_str(),
               failed, std::strerror(error));
    }
    return error;
  }

  // Completes a requested move only when the engine's new local address lies on the requested
  // interface. If "en0" was asked for and the address is on "en1", the request stays open until a
  // later update or its timer settles it.
  void onIkeUpdate(const vici::Section& body) {
    if (!mobike || !body.section(connection)) return;
    const std::string* local = body.value("local-host");
    if (!local) return;
    const std::string on = shared->options.interfaceOfAddress(*local);
    if (on != mobike->interfaceName) {
      ts::logf(ts::kLogInfo, "Nethrel: %s moved to %s on %s, not %s", connection.c_str(), local->c_str(),
               on.empty() ? "no interface" : on.c_str(), mobike->interfaceName.c_str());
      // Setting the steering again causes another route change, which makes the engine look once
      // more. After three such nudges further mismatches are just logged.
      if (mobike->nudges < kMaxMobikeNudges) {
        ++mobike->nudges;
        steerTo(mobike->interfaceName, "to", "again failed");
      }
      return;
    }
    // The requester's callback runs first, then the sink is told that the session is connected
    // again.
    finishMobike(true);
    sink->notify(0, kNthNotifyStatusConnected, nullptr);
  }

  // Follows the IKE SA to its new unique id, which later commands need, and counts as the answer
  // to a pending probe: a completed rekey shows that the peer responds. A rekey that no probe
  // asked for settles the probe as well.
  void onIkeRekey(const vici::Section& sa) {
    const vici::Section* old = sa.section("old");
    const vici::Section* renewed = sa.section("new");
    if (!old || !renewed || !old->value("uniqueid") || !renewed->value("uniqueid")) return;
    // Rekeys of another IKE SA under the same name are ignored. While no id is known yet, any of
    // them is accepted.
    if (!ikeUniqueId.empty() && *old->value("uniqueid") != ikeUniqueId) return;
    ikeUniqueId = *renewed->value("uniqueid");
    finishProbe(true);
  }

  void finishMobike(bool success) {
    if (!mobike) return;
    // The callback is moved out and the request cleared before it is called, so it can start a new
    // request without that one being wiped here. It also means a callback runs at most once,
    // whichever of event, timer or session end comes first.
    auto done = std::move(mobike->done);
    mobike.reset();
    if (done) done(success, success ? 0 : kNthReasonMigrationFailed);
  }
  void finishProbe(bool success) {
    if (!probe) return;
    auto done = std::move(probe->done);
    probe.reset();
    if (done) done(success);
  }

  // Runs `work` on the queue and waits, or at once when already there.
  void onQueue(const dispatch::Work& work) {
    // Waiting on a serial queue from the queue itself would never return. This case arises when a
    // sink or a completion callback, which run on the queue, calls back into the session.
    if (queue->isCurrent()) work();
    else queue->sync(work);
  }

  // Failures here are logged and do not stop the start; a missing certificate or secret shows when
  // the engine authenticates.
  void loadCredentials() {
    if (DIR* dir = ::opendir(plat::path(kCaCertFolder).c_str())) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The length test also leaves out a file named just ".pem".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) names.push_back(name);
      }
      ::closedir(dir);
      // readdir gives no particular order; sorting makes the load order the same on each start.
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        std::ifstream in(plat::path(std::string(kCaCertFolder) + "/" + name));
        std::stringstream pem;
        pem << in.rdbuf();
        vici::Section cert;
        cert.add("type", "X509").add("flag", "CA").add("data", pem.str());
        if (!command("load-cert", cert, nullptr))
          ts::logf(ts::kLogNotice, "Nethrel: CA certificate %s not loaded", name.c_str());
      }
    }
    // EAP secrets for methods the SIM does not answer: a lab and test file, only when private.
    const std::string secrets = plat::path(kSecretsFile);
    struct stat st {};
    // A missing secrets file is the normal case and is passed over without a log line.
    if (::stat(secrets.c_str(), &st) != 0) return;
    // The permission bits must be exactly 0600: 0640 is refused, and so is the stricter 0400.
    if ((st.st_mode & 0777) != 0600) {
      ts::logf(ts::kLogWarning, "Nethrel: %s ignored: its mode is not 0600", kSecretsFile);
      return;
    }
    auto table = TsSharedRef<TsDictionaryRef>::adopt(TsPropertyListCopyDictionaryFromFile(kSecretsFile));
    if (!table) return;
    // Each entry maps an EAP identity to its secret; entries whose value is not a string are
    // skipped.
    TsDictionaryApply(table, [&](TsStringRef identity, TsTypeRef secret) {
      if (TsGetTypeID(secret) != kTsTypeIDString) return;
      vici::Section shared;
      shared.add("type", "EAP").add("data", std::string(TsStringGetView(static_cast<TsStringRef>(secret))));
      shared.addList("owners", {std::string(TsStringGetView(identity))});
      if (!command("load-shared", shared, nullptr))
        ts::logf(ts::kLogNotice, "Nethrel: an EAP secret was not loaded");  // never the secret itself
    });
  }
};

class EngineSession : public SessionBackend {
 public:
  // A thin handle around the core. Timers and posted work refer to the core and not to this
  // object, so it may be destroyed while they are still pending; the destructor invalidates the
  // core.
  explicit EngineSession(std::shared_ptr<SessionCore> core) : fCore(std::move(core)) {}
  ~EngineSession() override { invalidate(); }

  // Blocks the caller until the engine has taken or refused the request. The answer is the first
  // child's id, or 0 for failure.
  uint32_t start() override {
    uint32_t answer = 0;
    fCore->onQueue([&] { answer = startOnQueue(); });
    return answer;
  }

  // Ends the session on its queue; a second call changes nothing. The order matters: flags first,
  // so queued events are ignored, then terminate while the command connection still exists, then
  // unload, then the connection is dropped.
  void invalidate() override {
    // A local reference keeps the core alive to the end of the call even if this object goes away
    // meanwhile.
    std::shared_ptr<SessionCore> core = fCore;
    std::unique_ptr<ViciEventReader> reader;
    core->onQueue([&] {
      if (core->invalidated) return;
      core->invalidated = core->gone = true;
      ++core->generation;
      // Pending requests are dropped without their callbacks being run, in contrast to endSession,
      // which answers them with failure.
      core->mobike.reset();
      core->probe.reset();
      reader = std::move(core->events);
      if (core->commands) {
        vici::Section terminate;
        terminate.add("ike", core->connection).add("timeout", "-1");
        core->command("terminate", terminate, nullptr);
        vici::Section unload;
        unload.add("name", core->connection);
        core->command("unload-conn", unload, nullptr);
        core->commands.reset();
      }
      // Steering is removed last, so that the terminate exchange can still use the steered path.
      if (core->steered) core->shared->options.system->clearSteering(core->link->unit);
    });
    reader.reset();  // joins the reader thread, off the queue it posts to
  }

  bool isMobile() override {
    bool mobile = false;
    fCore->onQueue([&] {
      // Needs both sides: the configuration must hold the boolean true itself, not a number or
      // string that looks true, and the engine's log lines must have shown that the peer supports
      // MOBIKE.
      mobile = !fCore->gone && TsDictionaryGetValueForKey(fCore->ike, "MOBIKESupported") == kTsBooleanTrue &&
               fCore->reasons.peerSupportsMobike();
    });
    return mobile;
  }

  // Answers 0 when the request was taken; the outcome then comes through `done`. With a nonzero
  // answer `done` is not called at all.
  int32_t initiateMobike(const std::string& interfaceName, uint32_t retries, uint32_t retryTimeoutMs,
                         MobikeDone done) override {
    int32_t answer = kNthReasonSessionMissing;
    std::shared_ptr<SessionCore> core = fCore;
    core->onQueue([&] {
      if (core->gone || !core->established) return;
      answer = 0;
      core->finishMobike(false);  // a newer request replaces an older one
      const uint64_t generation = ++core->generation;
      core->mobike = SessionCore::Mobike{interfaceName, std::move(done), generation};
      if (core->steerTo(interfaceName, "to", "failed") != 0) {
        // Posted instead of called here, so `done` does not run from within this block.
        core->queue->async([core] { core->finishMobike(false); });
        return;
      }
      core->steered = true;
      std::weak_ptr<SessionCore> weak = core;
      // The limit for the whole move: 5 retries of 2000 ms give 10 s. One factor is widened to 64
      // bits first, so the product cannot wrap at 32 bits.
      core->queue->after(std::chrono::milliseconds(uint64_t(retries) * retryTimeoutMs), [weak, generation] {
        auto self = weak.lock();
        if (self && self->mobike && self->mobike->generation == generation) self->finishMobike(false);
      });
    });
    return answer;
  }

  // Probes the peer by rekeying the IKE SA, since that exchange needs an answer; onIkeRekey
  // reports the success. One probe runs at a time: a second call answers false and its callback is
  // not used.
  bool sendDpd(uint32_t retries, uint32_t retryTimeoutMs, DpdDone done) override {
    bool sent = false;
    std::shared_ptr<SessionCore> core = fCore;
    core->onQueue([&] {
      if (core->gone || !core->established || core->probe) return;
      vici::Section rekey;
      // The unique id picks out the one IKE SA in use; the connection name serves until an id is
      // known.
      if (!core->ikeUniqueId.empty()) rekey.add("ike-id", core->ikeUniqueId);
      else rekey.add("ike", core->connection);
      sent = true;
      const uint64_t generation = ++core->generation;
      core->probe = SessionCore::Probe{std::move(done), generation};
      // Refusal by the engine still answers true here, and the failure arrives through `done`.
      if (!core->command("rekey", rekey, nullptr)) {
        core->queue->async([core] { core->finishProbe(false); });
        return;
      }
      std::weak_ptr<SessionCore> weak = core;
      core->queue->after(std::chrono::milliseconds(uint64_t(retries) * retryTimeoutMs), [weak, generation] {
        auto self = weak.lock();
        if (self && self->probe && self->probe->generation == generation) self->finishProbe(false);
      });
    });
    return sent;
  }

 private:
  // Each step relies on the ones before it: connections, events, credentials, steering, then load
  // and initiate. On failure it returns 0 and leaves what it has set up so far for invalidate() to
  // clean up.
  uint32_t startOnQueue() {
    SessionCore& c = *fCore;
    if (c.invalidated) return 0;
    const auto& connect = c.shared->options.connect;
    std::unique_ptr<ViciConnection> eventConnection;
    if (int e = connect(c.link->instance.socketPath, &c.commands); e != 0 || !c.commands) {
      ts::logf(ts::kLogNotice, "Nethrel: no engine at %s (%s)", c.link->instance.socketPath.c_str(), std::strerror(e));
      c.commands.reset();
      return 0;
    }
    // Events get a connection of their own, because the reader takes it over for good, while
    // commands on the other one wait for their replies.
    if (int e = connect(c.link->instance.socketPath, &eventConnection); e != 0 || !eventConnection) {
      ts::logf(ts::kLogNotice, "Nethrel: no engine events at %s (%s)", c.link->instance.socketPath.c_str(),
               std::strerror(e));
      return 0;
    }
    // Registered before anything is loaded or initiated, so that no up event or reason line of
    // this connection is missed.
    for (const char* name : kEvents) {
      if (eventConnection->registerEvent(name, true, c.shared->options.commandTimeoutMs) != ViciConnection::kOk) {
        ts::logf(ts::kLogNotice, "Nethrel: the engine refused event %s", name);
        return 0;
      }
    }
    // The core owns the reader and the reader owns these callbacks, so a strong reference here
    // would keep the core alive forever. The callbacks run on the reader's thread and do nothing
    // but post.
    std::weak_ptr<SessionCore> weak = fCore;
    dispatch::QueueRef queue = c.queue;
    c.events = std::make_unique<ViciEventReader>(
        std::move(eventConnection),
        [weak, queue](vici::Packet packet) {
          queue->async([weak, packet = std::move(packet)] {
            if (auto self = weak.lock()) self->onEvent(packet);
          });
        },
        [weak, queue] {
          queue->async([weak] {
            auto self = weak.lock();
            // The event stream has ended by itself, not through invalidate(). The forced reason
            // makes this reach the sink as kNthNotifyServiceGone.
            if (self && !self->invalidated) self->onDown(kNthReasonSessionMissing);
          });
        });
    c.loadCredentials();
    // Steering is in place before the connection is initiated, so the first packets already leave
    // through the chosen interface. Without an outgoing interface the normal routes apply.
    if (auto outgoing = text(c.ike, "OutgoingInterface"); outgoing && !outgoing->empty()) {
      if (c.steerTo(*outgoing, "over", "failed") != 0) return 0;
      c.steered = true;
    }
    vici::Section body;
    std::string why;
    if (!ikeConnectionFor(c.ike, c.firstChild, {c.link->unit, c.link->trafficClass.load()}, c.shared->options.canonical,
                          &body, &why)) {
      ts::logf(ts::kLogNotice, "Nethrel: no connection for %s: %s", c.connection.c_str(), why.c_str());
      return 0;
    }
    if (!c.command("load-conn", body, nullptr)) return 0;
    vici::Section initiate;
    initiate.add("child", kChildName).add("ike", c.connection).add("timeout", "-1");
    // Success means that the engine accepted the request. Whether the tunnel comes up is told
    // later by ike-updown and child-updown.
    if (!c.command("initiate", initiate, nullptr)) return 0;
    return kFirstChildId;
  }

  std::shared_ptr<SessionCore> fCore;
};

// Holds the state that its interfaces and sessions share; they keep it alive themselves, so they
// may outlive the backend object.
class EngineBackend : public ExtensionBackend {
 public:
  explicit EngineBackend(std::shared_ptr<Shared> shared) : fShared(std::move(shared)) {}

  // Reserves a unit under the lock, starts the engine without it, and takes the lock again to
  // record the tunnel. The reservation keeps other callers off the unit meanwhile, and they do not
  // have to wait for the engine.
  std::unique_ptr<InterfaceBackend> createInterface(int) override {
    uint32_t unit = kEngineUnits;
    {
      std::lock_guard<std::mutex> guard(fShared->lock);
      // Takes the lowest free unit; `unit` keeps the value kEngineUnits as the sign that none was
      // found.
      for (uint32_t u = 0; u < kEngineUnits && unit == kEngineUnits; ++u)
        if (!(fShared->busyUnits & (1u << u))) unit = u;
      if (unit == kEngineUnits) {
        ts::logf(ts::kLogNotice, "Nethrel: all %u engine units are in use", kEngineUnits);
        return nullptr;
      }
      fShared->busyUnits |= 1u << unit;
    }
    auto link = std::make_shared<EngineLink>();
    link->unit = unit;
    const int error = fShared->options.system->startEngine(unit, &link->instance);
    std::lock_guard<std::mutex> guard(fShared->lock);
    // A start that reports success but names no tunnel or no socket is treated as failed and
    // logged as EIO. The unit becomes free again.
    if (error != 0 || link->instance.tunName.empty() || link->instance.socketPath.empty()) {
      ts::logf(ts::kLogNotice, "Nethrel: the engine of unit %u did not start (%s)", unit,
               std::strerror(error ? error : EIO));
      fShared->busyUnits &= ~(1u << unit);
      return nullptr;
    }
    fShared->unitOfTunnel[link->instance.tunName] = unit;
    return std::make_unique<EngineInterface>(fShared, link);
  }

  std::unique_ptr<SessionBackend> createSession(const std::string&, TsDictionaryRef ike, TsDictionaryRef firstChild,
                                                InterfaceBackend& vif, std::shared_ptr<SessionSink> sink) override {
    // The session needs the unit behind the interface, so an interface of another backend is
    // refused. Nothing is sent to the engine before start().
    auto* engineVif = dynamic_cast<EngineInterface*>(&vif);
    if (!engineVif) return nullptr;
    auto core = std::make_shared<SessionCore>();
    core->shared = fShared;
    core->link = engineVif->link();
    core->sink = std::move(sink);
    core->connection = ikeConnectionName(core->link->unit);
    core->ike = deepCopy(ike);
    core->firstChild = deepCopy(firstChild);
    // One serial queue per session, so a command that blocks in one session does not hold up the
    // others.
    core->queue = dispatch::createSerialQueue("nethrel.engine." + core->connection);
    return std::make_unique<EngineSession>(std::move(core));
  }

  // Finds the unit by the tunnel interface that a result names, or else by what this policy
  // session installed before. The second way lets an empty set, which names no tunnel, remove the
  // earlier rules.
  bool applyPolicies(uint64_t sessionId, const std::string& name, const std::vector<Policy>& policies) override {
    std::optional<uint32_t> unit;
    {
      std::lock_guard<std::mutex> guard(fShared->lock);
      for (const Policy& p : policies) {
        for (const auto& [key, value] : p.result) {
          if (key != "TunnelInterface") continue;
          auto it = fShared->unitOfTunnel.find(value);
          if (it != fShared->unitOfTunnel.end()) unit = it->second;
        }
      }
      if (!unit) {
        auto known = fShared->unitOfPolicies.find(sessionId);
        if (known != fShared->unitOfPolicies.end()) unit = known->second;
      }
    }
    if (!unit) return true;  // not a tunnel's: the registry alone keeps them
    std::string tunnel;
    std::vector<EngineRule> rules;
    std::string why;
    if (!enginePolicyRules(*unit, policies, &tunnel, &rules, &why)) {
      ts::logf(ts::kLogNotice, "Nethrel: policies of %s not installed: %s", name.c_str(), why.c_str());
      return false;
    }
    // Called without the lock. The record of who owns the unit's rules changes only after the
    // system has accepted them.
    if (int error = fShared->options.system->applyPolicies(*unit, tunnel, rules); error != 0) {
      ts::logf(ts::kLogNotice, "Nethrel: policies of %s not installed (%s)", name.c_str(), std::strerror(error));
      return false;
    }
    std::lock_guard<std::mutex> guard(fShared->lock);
    if (policies.empty()) fShared->unitOfPolicies.erase(sessionId);
    else fShared->unitOfPolicies[sessionId] = *unit;
    return true;
  }

 private:
  std::shared_ptr<Shared> fShared;
};

// The address range of "a/len"; false for a bad one.
bool subnetRange(const std::string& address, int length, std::string* start, std::string* end) {
  const int family = isIPv6(address) ? AF_INET6 : AF_INET;
  const int bits = family == AF_INET ? 32 : 128;
  unsigned char low[16], high[16];
  if (length < 0 || length > bits || inet_pton(family, address.c_str(), low) != 1) return false;
  std::memcpy(high, low, sizeof high);
  // Walks the host bits, clearing them in `low` and setting them in `high`. With length 20 the
  // first is bit 4 of byte 2, mask 0x08; 18 (0x12) becomes 16 in `low` and 31 in `high`.
  for (int bit = length; bit < bits; ++bit) {
    low[bit / 8] = static_cast<unsigned char>(low[bit / 8] & ~(0x80 >> (bit % 8)));
    high[bit / 8] = static_cast<unsigned char>(high[bit / 8] | (0x80 >> (bit % 8)));
  }
  char out[INET6_ADDRSTRLEN];
  inet_ntop(family, low, out, sizeof out);
  *start = out;
  inet_ntop(family, high, out, sizeof out);
  *end = out;
  return true;
}

// Accepts plain decimal digits up to `max`; a sign, a blank or an empty string is refused. The
// limit of six digits keeps stoll from ever overflowing.
std::optional<int64_t> parseNumber(const std::string& s, int64_t max) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int64_t n = std::stoll(s);
  if (n > max) return std::nullopt;
  return n;
}

// 0 stands for any protocol. "tcp" gives 6, "47" gives 47, and "300" is refused as over 255.
std::optional<int64_t> protocolNumber(const std::string& s) {
  static const std::map<std::string, int64_t> kNames = {{"icmp", 1}, {"tcp", 6}, {"udp", 17}, {"ipv6-icmp", 58},
                                                        {"icmpv6", 58}, {"sctp", 132}};
  if (s.empty() || s == "%any" || s == "any") return 0;
  if (auto it = kNames.find(s); it != kNames.end()) return it->second;
  return parseNumber(s, 255);
}

}  // namespace

// Turns policies into rules without installing them. The outputs are written only when all
// policies translate, so a refused set leaves them as they were. An empty set succeeds with no
// rules and no tunnel.
bool enginePolicyRules(uint32_t unit, const std::vector<Policy>& policies, std::string* tunnelInterface,
                       std::vector<EngineRule>* rules, std::string* why) {
  std::string tunnel;
  std::vector<EngineRule> out;
  if (unit >= kEngineUnits) return fail(why, "unit " + std::to_string(unit) + " out of range");
  for (const Policy& p : policies) {
    // Each unit owns one span of priorities; a larger order would run into the next unit's span.
    if (p.order >= kPolicyRuleUnitSpan) return fail(why, "order " + std::to_string(p.order) + " over 199");
    // With the span of 200 that the message above implies, order 5 on unit 1 gets kPolicyRuleBase
    // + 205. A lower order gives a lower priority number.
    const uint32_t priority = kPolicyRuleBase + kPolicyRuleUnitSpan * unit + p.order;
    std::string result, tunnelOfPolicy;
    for (const auto& [k, v] : p.result) {
      if (k == "Result") result = v;
      if (k == "TunnelInterface") tunnelOfPolicy = v;
    }
    // Policies added with text conditions alone carry no fields to translate, so they are refused
    // rather than applied to all traffic.
    if (p.conditionFields.empty()) return fail(why, "a policy of order " + std::to_string(p.order) + " without conditions");
    // Each condition becomes a rule of its own at the policy's priority: a policy with two
    // conditions gives two rules.
    for (const PolicyFields& condition : p.conditionFields) {
      const std::string type = fieldValue(condition, "ConditionType");
      EngineRule rule;
      rule.priority = priority;
      // Three pairings are understood: a tunnel for traffic bound to an interface or coming from a
      // local subnet, and a skip for traffic to a remote subnet. Any other pairing refuses the
      // whole set.
      if (result == "IPTunnel" && type == "BoundInterface") {
        rule.match = EngineRule::Match::kOutputInterface;
        rule.value = fieldValue(condition, "InterfaceName");
      } else if (result == "IPTunnel" && type == "LocalAddressSubnet") {
        rule.match = EngineRule::Match::kFrom;
        rule.value = fieldValue(condition, "Address");
      } else if (result == "Skip" && type == "RemoteAddressSubnet") {
        rule.match = EngineRule::Match::kTo;
        rule.value = fieldValue(condition, "Address");
      } else {
        return fail(why, "result " + result + " with condition " + type);
      }
      if (rule.value.empty()) return fail(why, "condition " + type + " without its value");
      if (result == "IPTunnel") {
        // The whole set must agree on one tunnel, because the system call takes a single tunnel
        // name and each unit has one routing table.
        if (tunnelOfPolicy.empty() || (!tunnel.empty() && tunnel != tunnelOfPolicy))
          return fail(why, "IPTunnel policies naming no or different tunnel interfaces");
        tunnel = tunnelOfPolicy;
        rule.table = kTunnelTableBase + unit;
      } else {
        // Skipped traffic uses the main table and so bypasses the tunnel. A set made only of skips
        // leaves the tunnel name empty.
        rule.table = kMainTable;
      }
      out.push_back(std::move(rule));
    }
  }
  *tunnelInterface = std::move(tunnel);
  *rules = std::move(out);
  return true;
}

TsDictionaryRef engineTrafficSelectorCreate(const std::string& selector) {
  std::string addresses = selector, ports;
  int64_t protocol = 0;
  std::optional<int64_t> startPort, endPort;
  if (const size_t open = selector.find('['); open != std::string::npos) {
    if (selector.back() != ']') return nullptr;
    addresses = selector.substr(0, open);
    // Leaves out the address part and both brackets: in "a[udp/500]" the bracket opens at 1 and
    // the size is 10, so 10 - 1 - 2 = 7 characters remain, "udp/500".
    const std::string inner = selector.substr(open + 1, selector.size() - open - 2);
    const size_t slash = inner.find('/');
    const auto proto = protocolNumber(inner.substr(0, slash));
    if (!proto) return nullptr;
    protocol = *proto;
    if (slash != std::string::npos) {
      const std::string range = inner.substr(slash + 1);
      // For any port both values stay unset, and the port keys are then left out of the result.
      if (range != "%any" && range != "any" && range != "0") {
        const size_t dash = range.find('-');
        startPort = parseNumber(range.substr(0, dash), 65535);
        // A single port is a range of one: "500" gives 500 to 500.
        endPort = dash == std::string::npos ? startPort : parseNumber(range.substr(dash + 1), 65535);
        if (!startPort || !endPort) return nullptr;
      }
    }
  }
  std::string start, end;
  // An explicit range "first..last" is kept as written, provided that both ends parse and belong
  // to the same family.
  if (const size_t dots = addresses.find(".."); dots != std::string::npos) {
    start = addresses.substr(0, dots);
    end = addresses.substr(dots + 2);
    unsigned char b[16];
    if (isIPv6(start) != isIPv6(end) || inet_pton(isIPv6(start) ? AF_INET6 : AF_INET, start.c_str(), b) != 1 ||
        inet_pton(isIPv6(end) ? AF_INET6 : AF_INET, end.c_str(), b) != 1)
      return nullptr;
  } else {
    const size_t slash = addresses.find('/');
    const std::string address = addresses.substr(0, slash);
    const int bits = isIPv6(address) ? 128 : 32;
    // An address without a prefix gets the full length, 32 or 128, so its range starts and ends at
    // that same address.
    std::optional<int64_t> length = slash == std::string::npos ? bits : parseNumber(addresses.substr(slash + 1), bits);
    if (!length || !subnetRange(address, static_cast<int>(*length), &start, &end)) return nullptr;
  }
  // Created after the last check that can fail, so no early return has a dictionary to release.
  TsMutableDictionaryRef ts = TsDictionaryCreateMutable();
  TsDictionarySetValueForKey(ts, "TSType", str(isIPv6(start) ? "IPv6" : "IPv4"));
  TsDictionarySetValueForKey(ts, "TSStartAddress", str(start));
  TsDictionarySetValueForKey(ts, "TSEndAddress", str(end));
  TsDictionarySetValueForKey(ts, "TSProtocol", num(protocol));
  if (startPort) {
    TsDictionarySetValueForKey(ts, "TSStartPort", num(*startPort));
    TsDictionarySetValueForKey(ts, "TSEndPort", num(*endPort));
  }
  return ts;
}

// Keeps the valid "nameserver" lines and ignores the rest. Only the first two words of a line are
// read, so a trailing remark does no harm.
std::vector<std::string> engineResolveServers(const std::string& contents) {
  std::vector<std::string> servers;
  std::istringstream in(contents);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    words >> keyword >> address;
    if (keyword != "nameserver" || !isAddress(address)) continue;
    servers.push_back(address);
  }
  std::reverse(servers.begin(), servers.end());
  return servers;
}

// The system is required, and without it the answer is null. The connector and the address lookup
// get working defaults, so callers set them only to replace them.
std::shared_ptr<ExtensionBackend> makeEngineBackend(EngineBackendOptions options) {
  if (!options.system) return nullptr;
  if (!options.connect) options.connect = &ViciConnection::connect;
  if (!options.interfaceOfAddress) options.interfaceOfAddress = &defaultInterfaceOfAddress;
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  return std::make_shared<EngineBackend>(std::move(shared));
}

// Builds the backend with the default connector and address lookup and makes it the one the
// extension layer uses.
void useEngineBackend(std::shared_ptr<EngineSystem> system, std::function<const char*(std::string_view)> canonical) {
  EngineBackendOptions options;
  options.system = std::move(system);
  options.canonical = std::move(canonical);
  setExtensionBackend(makeEngineBackend(std::move(options)));
}

}  // namespace nethrel
