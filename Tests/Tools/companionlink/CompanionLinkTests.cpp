// The companion link for real: two platform roots, a link on each joined over a Unix socket, and
// a relay end (RelaySyncPeer) on each root; and one link alone against a client of its cloud
// store and identity service made here, for the store's bounds and notices.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Nimbrel/NimbrelStore.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vyr/Vyr.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/ProgramOnRoot.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

const std::string kLink = std::string(WD_BINARY_DIR) + "/bin/companionlink";
const std::string kPeer = std::string(WD_BINARY_DIR) + "/bin/relay_sync_peer";

using wdtest::OnRoot;

class CompanionLinkTest : public ::testing::Test {
 protected:
  std::string root(const std::string& name) {
    std::string path = fTemp.path() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }
  wdtest::TempRoot fTemp;
};

TEST_F(CompanionLinkTest, RecordsBootstrapCloudAndProximityCrossTwoRootsThroughTwoLinks) {
  const std::string phone = root("phone");
  const std::string wrist = root("wrist");
  const std::string socket = fTemp.path() + "/link.sock";

  // The wrist side first: its link waits for the phone's, and its relay end is connected to it
  // (its first count came from the link) before the phone appears.
  OnRoot wristLink(wrist, {kLink, "--connect", socket});
  ASSERT_EQ(wristLink.next("ready").substr(0, 5), "ready");
  auto w = std::make_unique<OnRoot>(wrist, std::vector<std::string>{kPeer});
  ASSERT_EQ(w->next("ready"), "ready");
  ASSERT_EQ(w->next("near"), "near 0");

  OnRoot phoneLink(phone, {kLink, "--listen", socket, "--store", fTemp.path() + "/cloud.plist"});
  ASSERT_EQ(phoneLink.next("ready").substr(0, 5), "ready");
  auto p = std::make_unique<OnRoot>(phone, std::vector<std::string>{kPeer});
  ASSERT_EQ(p->next("ready"), "ready");
  p->say("bootstrap config.a 1");
  ASSERT_EQ(phoneLink.next("joined").substr(0, 6), "joined");
  ASSERT_EQ(wristLink.next("joined").substr(0, 6), "joined");

  // A second link on the same path is refused, and leaves the joined pair as it was.
  OnRoot other(root("other"), {kLink, "--listen", socket});
  EXPECT_EQ(other.status(), 1);
  EXPECT_NE(other.errors().find("another link listens on " + socket), std::string::npos) << other.errors();
  phoneLink.say("account probe@example.com");  // the next thing the phone's link says: not "left"
  EXPECT_EQ(phoneLink.next(""), "account probe@example.com");

  // The device seen for the first time gets the bootstrap set; the cloud's first contact is
  // reason 1 with every key (none yet).
  EXPECT_EQ(w->next("[w]"), "[w] records=config.a=1 keys=config.a");
  EXPECT_EQ(w->next("near"), "near 1");
  EXPECT_EQ(w->next("KVS"), "KVS records= keys=");

  // A record and its deletion, as batches: {a} with [a], then no value with [a].
  p->say("update rec.x 5");
  EXPECT_EQ(w->next("[w]"), "[w] records=rec.x=5 keys=rec.x");
  p->say("delete rec.x");
  EXPECT_EQ(w->next("[w]"), "[w] records= keys=rec.x");
  // The bootstrap set, the record and its deletion were all taken by the wrist's end.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p->next("sent").rfind("sent[w]  -- didSendWithSuccess: 1 ", 0), 0u);

  // The phone's daemon restarts: the wrist device stays bootstrapped (persisted under the
  // phone's root), so the next thing it receives is the next record, not the bootstrap set.
  p->say("ping");  // after the results: their bootstrapped device is stored
  ASSERT_EQ(p->next("pong"), "pong");
  p->stop();
  p = std::make_unique<OnRoot>(phone, std::vector<std::string>{kPeer});
  ASSERT_EQ(p->next("ready"), "ready");
  p->say("bootstrap config.a 1");
  EXPECT_EQ(p->next("near"), "near 1");
  EXPECT_EQ(p->next("devices[w] Initial"), "devices[w] Initial set of devices: 1 devices");
  p->say("update rec.y 6");
  EXPECT_EQ(w->next("[w]"), "[w] records=rec.y=6 keys=rec.y");

  // A cloud write and its synchronisation on one side reach the other as reason 0 with its key.
  p->say("kvs cfg.y 7");
  EXPECT_EQ(w->next("KVS"), "KVS records=cfg.y=7 keys=cfg.y");
  w->say("kvs cfg.z 8");
  EXPECT_EQ(p->next("KVS"), "KVS records= keys=");  // the restarted phone's first contact
  EXPECT_EQ(p->next("KVS"), "KVS records=cfg.y=7;cfg.z=8 keys=cfg.z");

  // Proximity on the wrist's link: 1 -> 0 -> 1.
  wristLink.say("far");
  EXPECT_EQ(w->next("near"), "near 0");
  wristLink.say("near");
  EXPECT_EQ(w->next("near"), "near 1");

  // The wrist's link hands its daemon data and a message it cannot read, as from the phone.
  const std::string archive = fTemp.path() + "/archive.bin";
  wdtest::ChildProcess python({"/usr/bin/python3", "-c", R"(
import plistlib, sys
U = plistlib.UID
D = {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]}
objects = ["$null", {"NS.keys": [U(2)], "NS.objects": [U(3)], "$class": U(4)}, "rec.z",
           {"NS.keys": [U(5)], "NS.objects": [U(6)], "$class": U(4)}, D, "v", "9"]
open(sys.argv[1], "wb").write(plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                                              "$top": {"root": U(1)}, "$objects": objects}, fmt=plistlib.FMT_BINARY))
)", archive});
  ASSERT_EQ(python.wait(30s), 0);
  wristLink.say("data " + archive);
  EXPECT_EQ(w->next("[w]"), "[w] records=rec.z=9 keys=rec.z");
  wristLink.say("protobuf 12");
  EXPECT_EQ(w->next("incoming[w]  -- incomingUnhandledProtobuf"), "incoming[w]  -- incomingUnhandledProtobuf: 12 bytes");
}

// A client of the link's services on the link's root, as a daemon's platform layers are.
class LinkAloneTest : public CompanionLinkTest {
 protected:
  struct Client {
    explicit Client(const char* service) : c(vemo::connection::createClient(service, queue)) {
      c.setEventHandler([this](vemo::object e) {
        std::lock_guard<std::mutex> held(lock);
        if (e.isDictionary()) events.push_back(vemo::dict(e));
        ended = ended || e.errorCode() == vemo::ErrorCode::kConnectionInvalid;
        arrived.notify_all();
      });
      c.resume();
    }
    // Nothing follows the end, so the handler is done with this object once it came.
    ~Client() {
      if (!c) return;
      c.cancel();
      std::unique_lock<std::mutex> held(lock);
      arrived.wait(held, [&] { return ended; });
    }
    vemo::dict call(const std::string& request, vemo::dict body = vemo::dict()) {
      body.set_value("kRequest", vemo::makeString(request));
      vemo::object reply = c.sendWithReplySync(body, 20s);
      return reply.isDictionary() ? vemo::dict(reply) : vemo::dict::nullDict();
    }
    vemo::dict nextEvent() {
      std::unique_lock<std::mutex> held(lock);
      if (!arrived.wait_for(held, 30s, [&] { return !events.empty(); })) return vemo::dict::nullDict();
      vemo::dict e = events.front();
      events.pop_front();
      return e;
    }
    dispatch::QueueRef queue = dispatch::createSerialQueue("link.client");
    vemo::connection c;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<vemo::dict> events;
    bool ended = false;
  };

  static vemo::dict record(int n) {
    vemo::dict r;
    r.set_value("v", vemo::makeInt64(n));
    return r;
  }
  static std::vector<std::string> keysOf(const vemo::dict& event) {
    vemo::dict set = event.getDict("set");
    return set ? set.keys() : std::vector<std::string>{};
  }
};

TEST_F(LinkAloneTest, TheCloudStoreKeepsItsFileTellsFirstContactsAndOthersAndRefusesPastItsQuota) {
  const std::string store = fTemp.path() + "/cloud.plist";
  {
    // An earlier run's store.
    std::ofstream garbage(store);
    garbage << "not a property list";
  }
  OnRoot link(fTemp.path(), {kLink, "--listen", fTemp.path() + "/link.sock", "--store", store});
  ASSERT_EQ(link.next("ready").substr(0, 5), "ready");

  Client writer(nimbrel::kNimbrelServiceName);
  ASSERT_TRUE(writer.call("hello"));
  vemo::dict first = writer.nextEvent();
  EXPECT_EQ(first.getInt64("reason", -1), nimbrel::kNimbrelInitialSyncChange);  // an unreadable file: empty
  EXPECT_TRUE(keysOf(first).empty());

  vemo::dict set;
  set.set_value("a", record(1));
  set.set_value("b", record(2));
  vemo::dict body;
  body.set_value("set", set);
  body.set_value("removed", vemo::array());
  EXPECT_TRUE(writer.call("synchronize", body).getBool("taken"));

  // Another daemon's first contact: every key; then the writer's removal as reason 0.
  Client other(nimbrel::kNimbrelServiceName);
  ASSERT_TRUE(other.call("hello"));
  vemo::dict initial = other.nextEvent();
  EXPECT_EQ(initial.getInt64("reason", -1), nimbrel::kNimbrelInitialSyncChange);
  EXPECT_EQ(keysOf(initial), (std::vector<std::string>{"a", "b"}));
  vemo::dict removal;
  vemo::array removed;
  removed.append(vemo::makeString("a"));
  removal.set_value("set", vemo::dict());
  removal.set_value("removed", removed);
  EXPECT_TRUE(writer.call("synchronize", removal).getBool("taken"));
  vemo::dict change = other.nextEvent();
  EXPECT_EQ(change.getInt64("reason", -1), nimbrel::kNimbrelServerChange);
  ASSERT_TRUE(change.getArray("removed"));
  EXPECT_EQ(change.getArray("removed").at(0).stringValue(), "a");

  // Past 1024 keys, or past 1 MiB: the change is refused whole, and only its writer hears of it
  // (reason 2). Each write here fits in a message; 1 MiB takes eleven of 100 KiB.
  auto write = [&](const std::string& prefix, size_t keys, size_t bytesEach) {
    vemo::dict s;
    for (size_t i = 0; i < keys; ++i) {
      s.set_value(prefix + std::to_string(i), vemo::makeData(std::vector<uint8_t>(bytesEach, 0x5a)));
    }
    vemo::dict b;
    b.set_value("set", s);
    b.set_value("removed", vemo::array());
    return writer.call("synchronize", b).getBool("taken");
  };
  EXPECT_TRUE(write("k", 1024, 1));  // with "b", one key too many
  EXPECT_EQ(writer.nextEvent().getInt64("reason", -1), nimbrel::kNimbrelQuotaViolationChange);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(write("big" + std::to_string(i) + ".", 1, 100u << 10));
    EXPECT_EQ(other.nextEvent().getInt64("reason", -1), nimbrel::kNimbrelServerChange);
  }
  EXPECT_TRUE(write("big10.", 1, 100u << 10));
  EXPECT_EQ(writer.nextEvent().getInt64("reason", -1), nimbrel::kNimbrelQuotaViolationChange);

  // The account changes: the identity notice and reason 3, to every daemon.
  link.say("account someone@example.com");
  EXPECT_EQ(link.next("account"), "account someone@example.com");
  EXPECT_EQ(other.nextEvent().getString("kNotification"), "identityDidChange");
  EXPECT_EQ(other.nextEvent().getInt64("reason", -1), nimbrel::kNimbrelAccountChange);

  // The file holds what the store took, for the next run.
  link.stop();
  OnRoot again(fTemp.path(), {kLink, "--listen", fTemp.path() + "/link.sock", "--store", store});
  ASSERT_EQ(again.next("ready").substr(0, 5), "ready");
  Client later(nimbrel::kNimbrelServiceName);
  ASSERT_TRUE(later.call("hello"));
  // Every key, in as many notifications as messages can carry.
  std::vector<std::string> keys;
  while (keys.size() < 11) {
    vemo::dict part = later.nextEvent();
    ASSERT_EQ(part.getInt64("reason", -1), nimbrel::kNimbrelInitialSyncChange);
    for (const std::string& k : keysOf(part)) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> kept = {"b"};
  for (int i = 0; i < 10; ++i) kept.push_back("big" + std::to_string(i) + ".0");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(keys, kept);
}

TEST_F(LinkAloneTest, WithoutAPeerTheIdentityServiceHasNoDeviceAndRefusesSends) {
  OnRoot link(fTemp.path(), {kLink, "--listen", fTemp.path() + "/link.sock"});
  ASSERT_EQ(link.next("ready").substr(0, 5), "ready");
  Client daemon(vyr::kVyrServiceName);
  vemo::dict hello = daemon.call("hello");
  ASSERT_TRUE(hello.getArray("devices"));
  EXPECT_EQ(hello.getArray("devices").size(), 0u);

  vemo::dict send;
  send.set_value("service", vemo::makeString("com.example.service"));
  send.set_value("message", record(1));
  vemo::array to;
  to.append(vemo::makeString("link:someone"));
  send.set_value("destinations", to);
  vemo::dict refused = daemon.call("send", send);
  EXPECT_FALSE(refused.getBool("accepted", true));
  EXPECT_EQ(refused.getString("error"), "no paired device is connected");
  // The identifier made once under the root.
  EXPECT_FALSE(daemon.call("localDevice").getString("uniqueId").empty());
}

// The other end of the link's peer socket, played by the test: frames of a big-endian length and
// a binary property list.
class RawPeer {
 public:
  explicit RawPeer(const std::string& path) : fFd(plat::sockets::connectStream(path)) {}
  ~RawPeer() {
    if (fFd >= 0) ::close(fFd);
  }
  bool connected() const { return fFd >= 0; }
  void sendRaw(uint32_t length, const std::string& body) {
    uint32_t n = htonl(length);
    std::string bytes(reinterpret_cast<const char*>(&n), sizeof n);
    bytes += body;
    ASSERT_EQ(::write(fFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void send(const vemo::dict& frame) {
    auto ts = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(frame));
    auto data = hvu::ts::TsTypeSharedRef::adopt(TsPropertyListCreateData(ts.get(), kTsPropertyListBinaryFormat, nullptr));
    auto d = static_cast<TsDataRef>(data.get());
    std::string body(reinterpret_cast<const char*>(TsDataGetBytePtr(d)), TsDataGetLength(d));
    sendRaw(static_cast<uint32_t>(body.size()), body);
  }
  // The next frame, or the null object once the link closed the socket.
  vemo::dict next() {
    uint32_t n = 0;
    if (!readAll(reinterpret_cast<char*>(&n), sizeof n)) return vemo::dict::nullDict();
    std::string body(ntohl(n), '\0');
    if (!readAll(body.data(), body.size())) return vemo::dict::nullDict();
    auto ts = hvu::ts::TsTypeSharedRef::adopt(
        TsPropertyListCreateWithBytes(body.data(), body.size(), kTsPropertyListImmutable, nullptr, nullptr));
    return vemo::dict(hvu::ts_to_vemo(ts.get()));
  }
  // The next frame of the kind, skipping others.
  vemo::dict next(const std::string& kind) {
    for (vemo::dict f = next(); f; f = next()) {
      if (f.getString("kind") == kind) return f;
    }
    return vemo::dict::nullDict();
  }

 private:
  bool readAll(char* into, size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fFd, into, n);
      if (got <= 0) return false;
      into += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fFd = -1;
};

TEST_F(LinkAloneTest, APeerLinkIsBoundedAndEverySendGetsItsResult) {
  const std::string socket = fTemp.path() + "/link.sock";
  OnRoot link(fTemp.path(), {kLink, "--listen", socket, "--not-default-paired"});
  ASSERT_EQ(link.next("ready").substr(0, 5), "ready");

  // A frame past its bound, and one that is no property list, end the connection.
  {
    RawPeer big(socket);
    ASSERT_TRUE(big.connected());
    big.sendRaw(5u << 20, "");
    EXPECT_FALSE(big.next("never"));
  }
  {
    RawPeer garbage(socket);
    ASSERT_TRUE(garbage.connected());
    garbage.sendRaw(4, "junk");
    EXPECT_FALSE(garbage.next("never"));
  }

  // A peer that says who it is joins, here as a device that is not the default-paired one; its
  // name is cut to its bound.
  RawPeer peer(socket);
  ASSERT_TRUE(peer.connected());
  vemo::dict hello;
  hello.set_value("kind", vemo::makeString("hello"));
  hello.set_value("uuid", vemo::makeString("peer-1"));
  hello.set_value("name", vemo::makeString(std::string(10000, 'n')));
  hello.set_value("model", vemo::makeString("Phone1,1"));
  peer.send(hello);
  EXPECT_EQ(link.next("joined"), "joined peer-1");
  Client daemon(vyr::kVyrServiceName);
  vemo::dict devices = daemon.call("hello");
  ASSERT_EQ(devices.getArray("devices").size(), 1u);
  vemo::dict device(devices.getArray("devices").at(0));
  EXPECT_EQ(device.getString("name").size(), 256u);
  EXPECT_EQ(device.getString("destination"), "link:peer-1");
  EXPECT_FALSE(device.getBool("defaultPaired", true));
  EXPECT_TRUE(device.getBool("nearby"));

  // A send is relayed; the peer's answer comes back as the send's result, failure and error too.
  auto sendOne = [&] {
    vemo::dict send;
    send.set_value("service", vemo::makeString("com.example.service"));
    send.set_value("message", record(1));
    vemo::array to;
    to.append(vemo::makeString("link:peer-1"));
    send.set_value("destinations", to);
    vemo::dict reply = daemon.call("send", send);
    EXPECT_TRUE(reply.getBool("accepted"));
    return reply.getString("identifier");
  };
  const std::string first = sendOne();
  vemo::dict relayed = peer.next("message");
  EXPECT_EQ(relayed.getString("id"), first);
  EXPECT_EQ(relayed.getString("service"), "com.example.service");
  EXPECT_EQ(relayed.getDict("message").getInt64("v"), 1);
  vemo::dict sent;
  sent.set_value("kind", vemo::makeString("sent"));
  sent.set_value("id", vemo::makeString(first));
  sent.set_value("success", vemo::makeBool(false));
  sent.set_value("error", vemo::makeString("the other daemon refused it"));
  peer.send(sent);
  vemo::dict result = daemon.nextEvent();
  EXPECT_EQ(result.getString("kNotification"), "didSend");
  EXPECT_EQ(result.getString("identifier"), first);
  EXPECT_FALSE(result.getBool("success", true));
  EXPECT_EQ(result.getString("error"), "the other daemon refused it");

  // A send whose peer goes away before it answers fails with that reason; the device goes too.
  const std::string second = sendOne();
  EXPECT_EQ(peer.next("message").getString("id"), second);
  link.say("drop");
  EXPECT_EQ(link.next("left"), "left");
  bool failed = false;
  bool gone = false;
  while (!(failed && gone)) {
    vemo::dict e = daemon.nextEvent();
    ASSERT_TRUE(e) << "no result or device change";
    if (e.getString("kNotification") == "didSend") {
      EXPECT_EQ(e.getString("identifier"), second);
      EXPECT_EQ(e.getString("error"), "the paired device went away");
      failed = true;
    } else if (e.getString("kNotification") == "devicesChanged") {
      EXPECT_EQ(e.getArray("devices").size(), 0u);
      gone = true;
    }
  }
}

// The identity service's devices as a delegate of this process hears them.
class DeviceWatch final : public vyr::ServiceDelegate {
 public:
  void devicesChanged(const vyr::DeviceList& devices) override {
    std::lock_guard<std::mutex> held(fLock);
    fLists.push_back(devices ? devices->size() : 0);
    if (devices && !devices->empty()) fName = devices->front().uniqueId;
    fChanged.notify_all();
  }
  // Waits for the next list told; its size, or -1.
  int next() {
    std::unique_lock<std::mutex> held(fLock);
    if (!fChanged.wait_for(held, 30s, [&] { return fTaken < fLists.size(); })) return -1;
    return static_cast<int>(fLists[fTaken++]);
  }
  std::string firstId() {
    std::lock_guard<std::mutex> held(fLock);
    return fName;
  }
  void incomingMessage(const hvu::ts::TsDictionarySharedRef&, const std::string&) override {}
  void incomingData(const std::vector<uint8_t>&, const std::string&) override {}
  void incomingUnhandledProtobuf(size_t, const std::string&) override {}
  void nearbyDevicesChanged(const vyr::DeviceList&) override {}
  void didSendWithSuccess(const std::string&, bool, const std::string&) override {}
  void activeAccountsChanged(size_t) override {}

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<size_t> fLists;
  size_t fTaken = 0;
  std::string fName;
};

TEST_F(LinkAloneTest, TheDefaultBackendFindsALinkStartedLaterAndLosesItsDeviceWithIt) {
  vyr::setBackend(nullptr);
  auto service = vyr::Service::create("com.example.service");
  auto watch = std::make_shared<DeviceWatch>();
  dispatch::QueueRef queue = dispatch::createSerialQueue("watch");
  service->addDelegate(watch, queue);
  EXPECT_TRUE(service->devices()->empty());  // no link yet
  auto message = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(record(1)));
  vyr::SendResult refused = service->send(static_cast<TsDictionaryRef>(message.get()), "", {"link:x"}, 200, nullptr);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.error, "the companion link is not running");

  // The link comes, and a peer joins it: the device is told, whichever came first.
  const std::string socket = fTemp.path() + "/link.sock";
  auto link = std::make_unique<OnRoot>(fTemp.path(), std::vector<std::string>{kLink, "--listen", socket});
  ASSERT_EQ(link->next("ready").substr(0, 5), "ready");
  RawPeer peer(socket);
  ASSERT_TRUE(peer.connected());
  vemo::dict hello;
  hello.set_value("kind", vemo::makeString("hello"));
  hello.set_value("uuid", vemo::makeString("peer-2"));
  peer.send(hello);
  EXPECT_EQ(link->next("joined"), "joined peer-2");
  EXPECT_EQ(watch->next(), 1);
  EXPECT_EQ(watch->firstId(), "peer-2");

  // The link ends: its device goes with it.
  link->stop();
  EXPECT_EQ(watch->next(), 0);
  service->removeDelegate(watch.get());
}

}  // namespace
