// The tunnel's engine backend against a fake engine on socketpairs: recorded engine events give
// the notifications in order, on the session's queue only, none after invalidation; MOBIKE and
// probes on a test clock; the system seam's calls for interfaces and policies.
#include "Platform/Nethrel/NethrelEngineBackend.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Tests/Platform/Nethrel/RecordingEngineSystem.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace nethrel;
using hvu::ts::TsSharedRef;
using namespace std::chrono_literals;

// ---- Recorded events ---------------------------------------------------------------------------

// Reads the fixture notation (see the fixture files' heads).
std::vector<vici::Packet> readEvents(const std::string& file) {
  // The stack in open runs from the event's body down to the innermost open section, and new items
  // go only to its top. Outer sections therefore do not grow while an inner one is open, so the
  // pointers held here stay valid. A file that cannot be opened fails the test and gives no
  // events.
  std::ifstream in(std::string(WD_SOURCE_DIR) + "/Tests/Platform/Nethrel/engine-fixtures/" + file);
  EXPECT_TRUE(in) << file;
  std::vector<vici::Packet> events;
  std::vector<vici::Section*> open;
  // Non-null only between a "name [" line and its "]". While it is set, a line is one element of
  // that list.
  std::vector<std::string>* list = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("event ", 0) == 0) {
      events.push_back({vici::kEvent, line.substr(6), {}});
      // Appending to events may move the packets read before, so the stack is rebuilt from the new
      // packet's body rather than kept from the last event.
      open = {&events.back().body};
    } else if (line == "end") {
      open.clear();
    } else if (list) {
      // Tested before the section and "key = value" forms, so a list element that contains " = "
      // or ends in " {" is kept word for word.
      if (line == "]") list = nullptr;
      else list->push_back(line);
    } else if (line == "}") {
      open.pop_back();
    } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
      open.push_back(&open.back()->addSection(line.substr(0, line.size() - 2)));
    } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " [") == 0) {
      // The list is added empty and then filled in place. Nothing else is added to the section
      // until "]" clears the pointer, so it cannot go stale meanwhile.
      open.back()->addList(line.substr(0, line.size() - 2), {});
      list = &open.back()->items.back().list;
    } else {
      const size_t eq = line.find(" = ");
      EXPECT_NE(eq, std::string::npos) << line;
      open.back()->add(line.substr(0, eq), line.substr(eq + 3));
    }
  }
  return events;
}

// Builds an engine event in place for shapes the fixture files do not hold; fill gets the still
// empty body.
vici::Packet event(const std::string& name, std::function<void(vici::Section&)> fill) {
  vici::Packet p{vici::kEvent, name, {}};
  fill(p.body);
  return p;
}

// ---- The fake engine ---------------------------------------------------------------------------

// Each session connects twice: commands first, events second. Commands are answered "success =
// yes" (or "no" when refused), event registrations confirmed.
class FakeEngine {
 public:
  // The shutdown has to come first: each serve thread blocks in a read without a time limit, and
  // the join would wait forever for it. Destroying a thread that is still joinable would end the
  // whole test program.
  ~FakeEngine() {
    closeAll();
    for (auto& t : fThreads) t.join();
  }

  // Used as the backend's connect option. One end of the pair goes to the session and the other
  // gets a thread running serve. Returns 0 or the errno of the failed socketpair, in which case
  // out is left alone.
  int connect(const std::string& path, std::unique_ptr<ViciConnection>* out) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno;
    *out = std::make_unique<ViciConnection>(fds[0]);
    // Shared between fServers, the serving thread and a trySend in progress, so the descriptor
    // stays open until the last of them lets go.
    auto server = std::make_shared<ViciConnection>(fds[1]);
    std::lock_guard<std::mutex> guard(fLock);
    fPaths.push_back(path);
    fServers.push_back(server);
    fThreads.emplace_back([this, server] { serve(*server); });
    return 0;
  }
  // Holds for one command only: serve takes the name out again when it refuses. After
  // refuse("rekey") the first rekey gets "no" and the next one "yes".
  void refuse(const std::string& command) {
    std::lock_guard<std::mutex> guard(fLock);
    fRefused.insert(command);
  }
  // A copy, because the serve threads may append to fCommands while the test looks through the
  // result.
  std::vector<vici::Packet> commands() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fCommands;
  }
  // Goes through commands() and takes no lock of its own; fLock is not recursive, so locking it
  // here as well would hang.
  std::vector<std::string> commandNames() const {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    return names;
  }
  std::vector<std::string> registrations() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fRegistrations;
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fPaths;
  }
  // On the latest session's event connection.
  void send(const vici::Packet& p) { ASSERT_TRUE(trySend(p)); }
  // False once the session's end closed it.
  bool trySend(const vici::Packet& p) {
    // The connection is picked under the lock but written to after it is released, so a send that
    // blocks cannot hold up the serve threads, which need the same lock to record a request.
    std::shared_ptr<ViciConnection> events;
    {
      std::lock_guard<std::mutex> guard(fLock);
      // With fewer than two connections no session has opened its event connection yet. Otherwise
      // the last one is the event connection, because a session opens that one second.
      if (fServers.size() < 2) return false;
      events = fServers.back();
    }
    std::vector<uint8_t> bytes;
    if (!vici::encodeSegment(p, bytes)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // kill the test program. A partial write counts as a failure too.
    return ::send(events->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Ends both directions for every session so far. The entries stay in fServers, so the destructor
  // goes over them again after a test has called this itself.
  void closeAll() {
    std::lock_guard<std::mutex> guard(fLock);
    for (auto& s : fServers) s->shutdown();
  }

 private:
  // The same loop runs for command and event connections; the packet type alone decides the
  // answer. It ends when the read fails, which is how closeAll and a session's own close stop the
  // thread.
  void serve(ViciConnection& server) {
    for (;;) {
      vici::Packet request;
      if (server.read(&request, -1) != ViciConnection::kOk) return;
      vici::Packet reply{vici::kCmdResponse, "", {}};
      {
        std::lock_guard<std::mutex> guard(fLock);
        // The request is recorded before the reply goes out. A caller that waited for the answer
        // can therefore look at commands() or registrations() at once and find its request there.
        if (request.type == vici::kEventRegister) {
          fRegistrations.push_back(request.name);
          reply.type = vici::kEventConfirm;
        } else {
          fCommands.push_back(request);
          // erase gives the number of names removed, so this both asks whether the command is to
          // be refused and uses the refusal up.
          const bool refused = fRefused.erase(request.name) > 0;
          reply.body.add("success", refused ? "no" : "yes");
          if (refused) reply.body.add("errmsg", "refused by the test");
        }
      }
      std::vector<uint8_t> bytes;
      vici::encodeSegment(reply, bytes);
      if (::send(server.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return;
    }
  }

  // Guards the containers below, which the test's thread and the serve threads share. It is not
  // held while reading from or writing to a socket.
  mutable std::mutex fLock;
  std::vector<std::shared_ptr<ViciConnection>> fServers;
  std::vector<std::thread> fThreads;
  std::vector<std::string> fPaths;
  std::vector<vici::Packet> fCommands;
  std::vector<std::string> fRegistrations;
  std::set<std::string> fRefused;
};

// ---- What the session delivers -----------------------------------------------------------------

std::string canon(TsTypeRef v) {
  // Turns a delivered value into one line of text that tests can compare. Arrays keep their order,
  // since the order of addresses and servers matters; dictionaries are sorted by key, so their
  // internal order cannot change the text. A reason comes out as {ReasonCode=2001}.
  switch (TsGetTypeID(v)) {
    case kTsTypeIDArray: {
      std::string out = "[";
      for (TsIndex i = 0; i < TsArrayGetCount(static_cast<TsArrayRef>(v)); ++i)
        out += (i ? " " : "") + canon(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(v), i));
      return out + "]";
    }
    case kTsTypeIDDictionary: {
      // The std::map gives the key order: TSEndAddress, TSEndPort, TSProtocol, TSStartAddress and
      // so on, which is why the expected texts name the end before the start.
      std::map<std::string, std::string> sorted;
      TsDictionaryApply(static_cast<TsDictionaryRef>(v), [&](TsStringRef k, TsTypeRef value) {
        sorted[std::string(TsStringGetView(k))] = canon(value);
      });
      std::string out = "{";
      for (const auto& [k, value] : sorted) out += (out.size() > 1 ? " " : "") + k + "=" + value;
      return out + "}";
    }
    case kTsTypeIDNotAnObject:
      // An empty text lets onNotification leave the data out, as in "0 0x1103", and is what the
      // selector test expects for text that cannot be read.
      return "";
    default:
      return TsDescription(v);
  }
}

// The one log of a test. Notifications and the completions of moves and probes all go through add,
// so the position of a line shows the order between the two kinds as well.
struct Delivered {
  dispatch::QueueRef queue;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool offQueue = false;

  void add(std::string line) {
    std::lock_guard<std::mutex> guard(lock);
    // Only noted here, since this runs on whichever thread delivers; the test reads the flag at
    // its end. Once set it stays set.
    if (!queue->isCurrent()) offQueue = true;
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  // Waits for the count (an event, never a time: the bound only ends a broken test).
  std::vector<std::string> waitFor(size_t count) {
    // The count is the total since the test began, not the number of new lines: after 4 lines for
    // the start, waiting for two more means waitFor(6). The result can be shorter when the bound
    // runs out, so tests check the size before they index.
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, 20s, [&] { return lines.size() >= count; });
    return lines;
  }
};

// The callback given to every session here, with a Delivered as its context. Child 1 with type
// 0x1101 and a reason becomes "1 0x1101 {ReasonCode=2001}"; id 0 marks what concerns the IKE
// session itself. The longest head takes 22 bytes with its terminator, so 32 are enough.
void onNotification(NthIPSecIKESession*, uint32_t childId, uint32_t type, TsTypeRef data, void* context) {
  char head[32];
  std::snprintf(head, sizeof head, "%u 0x%04x", childId, type);
  const std::string body = canon(data);
  static_cast<Delivered*>(context)->add(std::string(head) + (body.empty() ? "" : " " + body));
}

// The IKE settings for a session. A null outgoing leaves the OutgoingInterface key out altogether,
// and the session then sets no steering when it starts.
TsSharedRef<TsMutableDictionaryRef> ikeDictionary(bool mobike, const char* outgoing) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto set = [&](const char* k, const char* v) {
    TsDictionarySetValueForKey(d, k, TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(v)));
  };
  set("RemoteAddress", "192.0.2.1");
  set("LocalIdentifier", "0310150123456789@nai.epc.mnc015.mcc310.3gppnetwork.org");
  set("RemoteIdentifier", "ims");
  set("AuthenticationMethod", "EAP-MSCHAPv2");
  if (outgoing) set("OutgoingInterface", outgoing);
  TsDictionarySetValueForKey(d, "MOBIKESupported", TsBooleanGet(mobike));
  return d;
}

// Plays the part of the tech settings' list of EAP methods. A null answer means the method is
// unknown, which makes the start of a session fail before any command is sent.
const char* canonicalMethod(std::string_view name) {
  if (name == "EAP-AKA") return "EAP-AKA";
  if (name == "EAP-MSCHAPv2") return "EAP-MSCHAPv2";
  return nullptr;
}

class EngineBackendTest : public ::testing::Test {
 protected:
  // Installs the backend that the calls under test go through. Its lambdas hold this, so it must
  // be taken out again before the fixture is destroyed; TearDown does that.
  void SetUp() override {
    fSystem = std::make_shared<wdtest::RecordingEngineSystem>();
    EngineBackendOptions options;
    options.system = fSystem;
    options.canonical = &canonicalMethod;
    options.connect = [this](const std::string& path, std::unique_ptr<ViciConnection>* out) {
      return fEngine.connect(path, out);
    };
    // Tells the backend which interface an address in an ike-update belongs to. An address that
    // place has not entered gives an empty name. The lock is there because the backend may ask
    // from a thread other than the test's.
    options.interfaceOfAddress = [this](const std::string& address) {
      std::lock_guard<std::mutex> guard(fAddressesLock);
      auto it = fAddresses.find(address);
      return it == fAddresses.end() ? std::string() : it->second;
    };
    setExtensionBackend(makeEngineBackend(std::move(options)));
    fDelivered.queue = dispatch::createSerialQueue("test.context");
    fChild = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  }
  // The session goes before the interface it runs on, and the backend last, since both earlier
  // calls still need it. Tests that never call start leave both references null, so each is
  // checked.
  void TearDown() override {
    if (fSession) NthIPSecIKEInvalidateSession(fSession);
    if (fVif) NthVirtualInterfaceRelease(fVif);
    setExtensionBackend(nullptr);
  }

  // A started session on unit 0.
  void start(bool mobike = true, const char* outgoing = "en0") {
    // Order matters: the interface takes the unit, the session is bound to it, and the queue is
    // set before the connection starts so that the first event already has somewhere to be
    // delivered. The start returns the child's id, 1, which is the first number in that child's
    // notifications.
    fVif = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
    ASSERT_TRUE(fVif);
    auto ike = ikeDictionary(mobike, outgoing);
    fSession = NthIPSecIKECreateSession("Wendmire Tech Session", ike, fChild, fVif, &onNotification, &fDelivered);
    ASSERT_TRUE(fSession);
    ASSERT_TRUE(NthIPSecIKESetDispatchQueue(fSession, fDelivered.queue));
    ASSERT_EQ(NthIPSecIKEStartConnection(fSession), 1u);
  }
  void replay(const std::string& file) {
    for (const auto& e : readEvents(file)) fEngine.send(e);
  }
  void place(const std::string& address, const std::string& interfaceName) {
    std::lock_guard<std::mutex> guard(fAddressesLock);
    fAddresses[address] = interfaceName;
  }
  // Must run before the event that brings the tunnel up, because the DNS items of the
  // configuration come from this file. The 0 in the path is the unit start uses. An ofstream
  // creates no directories, hence the call before it.
  void writeResolveFile(const std::string& contents) {
    std::filesystem::create_directories(fRoot("/var/run/wendmire/ike/0"));
    std::ofstream(fRoot("/var/run/wendmire/ike/0/resolv.conf")) << contents;
  }

  wdtest::TempRoot fRoot;
  FakeEngine fEngine;
  std::shared_ptr<wdtest::RecordingEngineSystem> fSystem;
  std::mutex fAddressesLock;
  // Address to interface name, filled by place and read through the interfaceOfAddress option.
  std::map<std::string, std::string> fAddresses;
  Delivered fDelivered;
  TsSharedRef<TsMutableDictionaryRef> fChild;
  NthVirtualInterfaceRef fVif;
  NthIPSecIKESessionRef fSession;
};

// The configuration after tunnel-up.txt, in canon's form. The IPv4 address has no Netmask while
// the IPv6 one does. The two IPv4 servers stand in the order 53, 54, the reverse of the lines in
// the resolve file the test writes.
const char* const kIkeConfig =
    "0 0x1200 [{Address=10.1.0.2 Name=AssignedIPv4Address} "
    "{Address=fd00:1::2 Name=AssignedIPv6Address Netmask=ffff:ffff:ffff:ffff::} "
    "{Address=10.1.0.53 Name=AssignedIPv4DNS} {Address=10.1.0.54 Name=AssignedIPv4DNS} "
    "{Address=fd00:1::53 Name=AssignedIPv6DNS}]";
// The child's selectors after tunnel-up.txt: the local side is just the two assigned addresses,
// each a range whose start equals its end, and the remote side is the whole of IPv4 and of IPv6.
const char* const kChildConfig =
    "1 0x1200 {TrafficSelectorsLocal=[{TSEndAddress=10.1.0.2 TSProtocol=0 TSStartAddress=10.1.0.2 TSType=IPv4} "
    "{TSEndAddress=fd00:1::2 TSProtocol=0 TSStartAddress=fd00:1::2 TSType=IPv6}] "
    "TrafficSelectorsRemote=[{TSEndAddress=255.255.255.255 TSProtocol=0 TSStartAddress=0.0.0.0 TSType=IPv4} "
    "{TSEndAddress=ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff TSProtocol=0 TSStartAddress=:: TSType=IPv6}]}";

// Follows one session through its whole life: start, up, lost, invalidated. The counts given to
// waitFor add up along the way, 4 lines for the up and 2 more for the loss.
TEST_F(EngineBackendTest, RecordedEventsGiveTheNotificationsInOrderOnTheSessionsQueueAndNoneAfterInvalidation) {
  // The resolve plugin prepends: the first server given is the last line.
  writeResolveFile(
      "nameserver fd00:1::53   # by strongSwan\n"
      "nameserver 10.1.0.54   # by strongSwan\n"
      "nameserver 10.1.0.53   # by strongSwan\n"
      "search lan\n");
  start();
  // Both connections, commands and events, use the socket in the directory of unit 0.
  EXPECT_EQ(fEngine.paths(), (std::vector<std::string>{"/var/run/wendmire/ike/0/charon.vici",
                                                       "/var/run/wendmire/ike/0/charon.vici"}));
  EXPECT_EQ(fEngine.registrations(),
            (std::vector<std::string>{"ike-updown", "child-updown", "ike-rekey", "ike-update", "log"}));
  EXPECT_EQ(fEngine.commandNames(), (std::vector<std::string>{"load-conn", "initiate"}));
  const std::vector<vici::Packet> sent = fEngine.commands();
  vici::Section expected;
  expected.add("child", "first").add("ike", "tech0").add("timeout", "-1");
  // The whole body is compared, not single keys, so a change in what initiate carries shows up
  // here.
  EXPECT_TRUE(sent.back().body == expected);
  const vici::Section* conn = sent.front().body.section("tech0");
  ASSERT_TRUE(conn);
  // In strongSwan a delay of 0 turns the periodic peer checks off; a probe is asked for through
  // NthIPSecIKESendDPD instead.
  EXPECT_EQ(*conn->value("dpd_delay"), "0");
  ASSERT_TRUE(conn->section("children") && conn->section("children")->section("first"));
  // Steering is in place before the initiate.
  EXPECT_EQ(fSystem->lines(), (std::vector<std::string>{"startEngine 0", "setSteering 0 192.0.2.1 en0"}));

  // The session counts as mobile only while it is up and the peer can do MOBIKE, so this is false
  // before the up, true after it and false again after the loss.
  EXPECT_FALSE(NthIPSecIKEIsMobile(fSession));
  replay("tunnel-up.txt");
  const auto up = fDelivered.waitFor(4);
  EXPECT_EQ(up, (std::vector<std::string>{"0 0x1103", kIkeConfig, "1 0x1103", kChildConfig}));
  EXPECT_TRUE(NthIPSecIKEIsMobile(fSession));

  replay("tunnel-lost.txt");
  const auto lost = fDelivered.waitFor(6);
  ASSERT_EQ(lost.size(), 6u);
  // The child's down comes before the IKE session's, and both carry the reason read from the
  // engine's log.
  EXPECT_EQ(lost[4], "1 0x1101 {ReasonCode=2001}");
  EXPECT_EQ(lost[5], "0 0x1101 {ReasonCode=2001}");
  EXPECT_FALSE(NthIPSecIKEIsMobile(fSession));

  // Done from the session's own queue. An invalidation that waited for that queue would hang here,
  // and as the queue is serial no notification can be running at the same time.
  fDelivered.queue->sync([&] { NthIPSecIKEInvalidateSession(fSession); });
  // Both commands have been recorded by the time the invalidation returns; the test does not wait
  // for them.
  EXPECT_EQ(fEngine.commandNames(), (std::vector<std::string>{"load-conn", "initiate", "terminate", "unload-conn"}));
  EXPECT_EQ(fSystem->lines().back(), "clearSteering 0");
  // The event connection is gone with the invalidation: what the engine still says reaches no one.
  for (const auto& e : readEvents("tunnel-up.txt")) EXPECT_FALSE(fEngine.trySend(e));
  fEngine.closeAll();
  // An empty block on a serial queue runs after everything queued before it, so a notification
  // wrongly queued by now would already be in the list when its size is checked.
  fDelivered.queue->sync([] {});
  // A count of 0 is met at once, so this reads the list without waiting: still the 6 lines from
  // before the invalidation.
  EXPECT_EQ(fDelivered.waitFor(0).size(), 6u);
  EXPECT_FALSE(fDelivered.offQueue);
}

// The engine's log lines come from another of its threads than its events: downs that come
// before the line naming their reason wait for it and keep their order.
TEST_F(EngineBackendTest, DownsBeforeTheirReasonLineWaitForIt) {
  start(true, "en0");
  replay("tunnel-up.txt");
  ASSERT_EQ(fDelivered.waitFor(4).size(), 4u);
  // The log events are held back and sent after both downs, the reverse of the order a reason
  // needs. The result must be the same two lines as in the recorded order.
  std::vector<vici::Packet> lines;
  for (const auto& e : readEvents("tunnel-lost.txt")) {
    if (e.name != "log") fEngine.send(e);  // the child's and the IKE SA's downs first
    else lines.push_back(e);
  }
  for (const auto& e : lines) fEngine.send(e);
  const auto lost = fDelivered.waitFor(6);
  ASSERT_EQ(lost.size(), 6u);
  EXPECT_EQ(lost[4], "1 0x1101 {ReasonCode=2001}");
  EXPECT_EQ(lost[5], "0 0x1101 {ReasonCode=2001}");
}

TEST_F(EngineBackendTest, TheEngineGoingAwayEndsTheSessionWith3000) {
  start(false, nullptr);
  EXPECT_EQ(fSystem->lines(), (std::vector<std::string>{"startEngine 0"}));  // no outgoing interface: no steering
  replay("tunnel-up.txt");
  fDelivered.waitFor(4);
  EXPECT_FALSE(NthIPSecIKEIsMobile(fSession));  // the peer can, but MOBIKE is off
  // A virtual IP that is no address is left out (and no resolve file: no DNS items).
  fEngine.send(event("ike-updown", [](vici::Section& s) {
    s.add("up", "yes");
    s.addSection("tech0").add("uniqueid", "1").addList("local-vips", {"10.1.0.x", "10.9.0.1"});
  }));
  // Nothing is waited for between the event and the close. The event's configuration must still be
  // delivered first, and the end of the connection last.
  fEngine.closeAll();
  const auto lines = fDelivered.waitFor(7);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "0 0x1200 [{Address=10.9.0.1 Name=AssignedIPv4Address}]");
  EXPECT_EQ(lines[6], "0 0x1000 {ReasonCode=3000}");
  // With the engine gone the move is refused by the return value at once; no completion is needed
  // to learn of it.
  EXPECT_EQ(NthIPSecIKEInitiateMOBIKE(fSession, "pdp_ip0", 0, 4, 2500, 0, fDelivered.queue, nullptr),
            kNthReasonSessionMissing);
}

TEST_F(EngineBackendTest, EventsOfAnUnexpectedShapeAreSkippedAndTheSessionGoesOn) {
  start();
  // Each entry is off in one way: a plain value where a section belongs or a list where a value
  // belongs, a name that is another session's, an id or a name left out, or an event nobody
  // registered for. None may give a notification or set a reason.
  const std::vector<vici::Packet> odd = {
      event("ike-updown", [](vici::Section& s) { s.add("up", "yes").add("tech0", "not a section"); }),
      event("ike-updown", [](vici::Section& s) { s.add("up", "yes").addSection("tech9").add("uniqueid", "1"); }),
      event("child-updown", [](vici::Section& s) { s.add("up", "yes").addSection("tech0").add("child-sas", "x"); }),
      event("child-updown",
            [](vici::Section& s) {
              s.add("up", "yes");
              // Three children that are not this session's: one is a value and not a section, one
              // has another name and one has no name at all.
              vici::Section& children = s.addSection("tech0").addSection("child-sas");
              children.add("first-1", "value");
              children.addSection("other-2").add("name", "other");
              children.addSection("nameless-3").addList("local-ts", {"10.0.0.0/8"});
            }),
      event("ike-rekey", [](vici::Section& s) { s.addSection("tech0").addSection("old").add("uniqueid", "1"); }),
      event("ike-update", [](vici::Section& s) { s.addSection("tech0"); }),
      event("log", [](vici::Section& s) { s.addList("msg", {"giving up after 4 retransmits"}); }),
      event("log", [](vici::Section& s) {
        s.add("ikesa-name", "tech9").add("msg", "received AUTHENTICATION_FAILED notify error");
      }),
      event("no-such-event", [](vici::Section& s) { s.add("up", "yes"); }),
  };
  for (const auto& e : odd) fEngine.send(e);
  // A child with unreadable selectors still comes up, without them.
  fEngine.send(event("child-updown", [](vici::Section& s) {
    s.add("up", "yes");
    vici::Section& child = s.addSection("tech0").addSection("child-sas").addSection("first-1");
    child.add("name", "first").addList("local-ts", {"dynamic"}).addList("remote-ts", {"0.0.0.0/0"});
  }));
  // The last event in the file is the IKE session's down. It is sent without the lines before it,
  // so no reason for it has been given.
  fEngine.send(readEvents("tunnel-lost.txt").back());
  const auto lines = fDelivered.waitFor(3);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1 0x1103",
                       "1 0x1200 {TrafficSelectorsLocal=[] TrafficSelectorsRemote=[{TSEndAddress=255.255.255.255 "
                       "TSProtocol=0 TSStartAddress=0.0.0.0 TSType=IPv4}]}",
                       "0 0x1101 {ReasonCode=0}",  // the other SA's and the malformed causes count for nothing
                   }));
}

TEST_F(EngineBackendTest, ARefusedConnectionOrInitiateAnswersNoChild) {
  // With load-conn refused the start ends at its first command; with initiate refused the
  // connection has been loaded already. Both must answer 0, which is no child's id.
  for (const char* refused : {"load-conn", "initiate"}) {
    SCOPED_TRACE(refused);
    fEngine.refuse(refused);
    auto vif = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
    ASSERT_TRUE(vif);
    auto ike = ikeDictionary(true, nullptr);
    auto session = NthIPSecIKECreateSession("s", ike, fChild, vif, &onNotification, &fDelivered);
    ASSERT_TRUE(NthIPSecIKESetDispatchQueue(session, fDelivered.queue));
    EXPECT_EQ(NthIPSecIKEStartConnection(session), 0u);
    // A session whose start failed still has to be invalidated and its interface released, or the
    // next round would get another unit.
    NthIPSecIKEInvalidateSession(session);
    NthVirtualInterfaceRelease(vif);
  }
  // An EAP method the tech settings do not know never reaches the engine.
  auto vif = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  auto ike = ikeDictionary(true, nullptr);
  TsDictionarySetValueForKey(ike, "AuthenticationMethod",
                             TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("EAP-NONE")));
  auto session = NthIPSecIKECreateSession("s", ike, fChild, vif, &onNotification, &fDelivered);
  // The count is compared before and after, so not even load-conn may have been sent. The EAP
  // method is checked before the engine is spoken to.
  const size_t before = fEngine.commands().size();
  EXPECT_EQ(NthIPSecIKEStartConnection(session), 0u);
  EXPECT_EQ(fEngine.commands().size(), before);
  NthIPSecIKEInvalidateSession(session);
  NthVirtualInterfaceRelease(vif);
}

// An engine update for the session's SA. Only the local address varies: looked up among the
// addresses entered with place, it tells which interface the engine now uses.
vici::Packet ikeUpdate(const std::string& localHost) {
  return event("ike-update", [&](vici::Section& s) {
    s.add("local-host", localHost).add("local-port", "4500").add("remote-host", "192.0.2.1").add("remote-port", "4500");
    s.addSection("tech0").add("uniqueid", "1");
  });
}

TEST_F(EngineBackendTest, MobikeMovesTheSteeringAndCompletesOnTheUpdateFromTheNewInterfaceOrFailsWith3007) {
  // Installed before the session starts, so that the time limit of a move runs on this clock and
  // passes only when the test advances it.
  auto clock = dispatch::TestClock::install();
  start();
  // Not up yet: nothing to move.
  EXPECT_EQ(NthIPSecIKEInitiateMOBIKE(fSession, "pdp_ip0", 0, 4, 2500, 0, fDelivered.queue, nullptr),
            kNthReasonSessionMissing);
  replay("tunnel-up.txt");
  fDelivered.waitFor(4);
  place("10.64.0.7", "pdp_ip0");
  place("198.51.100.9", "en1");

  std::vector<std::string> outcomes;
  // Writes into the same log as the notifications, so the test can see that "mobike ok" comes
  // before the "0 0x1103" that follows a move.
  auto completion = [&](bool success, TsDictionaryRef data) {
    fDelivered.add(std::string("mobike ") + (success ? "ok" : "failed") + (data ? " " + canon(data) : ""));
  };
  ASSERT_EQ(NthIPSecIKEInitiateMOBIKE(fSession, "pdp_ip0", 0, 4, 2500, 0, fDelivered.queue, completion), 0);
  EXPECT_EQ(fSystem->lines().back(), "setSteering 0 192.0.2.1 pdp_ip0");
  fEngine.send(ikeUpdate("198.51.100.9"));  // another interface: not the move asked for
  fEngine.send(ikeUpdate("10.64.0.7"));
  auto lines = fDelivered.waitFor(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "mobike ok");
  EXPECT_EQ(lines[5], "0 0x1103");
  // The engine looked once and kept another path: the steering was set again, so it looks again.
  const auto steered = [&](const std::string& line) {
    const auto all = fSystem->lines();
    return std::count(all.begin(), all.end(), line);
  };
  // One for the request itself and one after the update that named en1. The update that completed
  // the move adds none.
  EXPECT_EQ(steered("setSteering 0 192.0.2.1 pdp_ip0"), 2);

  ASSERT_EQ(NthIPSecIKEInitiateMOBIKE(fSession, "en1", 0, 4, 2500, 0, fDelivered.queue, completion), 0);
  // Looks that keep the old path set the steering again, three times at most.
  for (int i = 0; i < 5; ++i) fEngine.send(ikeUpdate("10.64.0.7"));
  // Waits in real time, on steady_clock and not on the test clock, until the engine's updates have
  // been worked through. Advancing earlier could let the move fail before the steering had been
  // set all four times.
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       steered("setSteering 0 192.0.2.1 en1") < 4 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  // The 4 and 2500 given to the request multiply to 10000 ms, the moment at which the move gives
  // up with 3007.
  clock->advance(10000ms);
  lines = fDelivered.waitFor(7);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[6], "mobike failed {ReasonCode=3007}");
  // The late update of the failed move completes nothing.
  fEngine.send(ikeUpdate("198.51.100.9"));
  const std::vector<vici::Packet> lost = readEvents("tunnel-lost.txt");
  fEngine.send(lost[1]);  // "giving up after 4 retransmits"
  // Only the IKE session's down is sent, not the child's, so the loss adds a single line and the
  // total is 8.
  fEngine.send(lost.back());
  lines = fDelivered.waitFor(8);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[7], "0 0x1101 {ReasonCode=2001}");
  EXPECT_EQ(steered("setSteering 0 192.0.2.1 en1"), 4);  // every update before these was handled
}

// The engine's report that an SA was replaced. The session compares the old id with its own and,
// on a match, goes on with the new one.
vici::Packet ikeRekey(const std::string& oldId, const std::string& newId) {
  return event("ike-rekey", [&](vici::Section& s) {
    vici::Section& sa = s.addSection("tech0");
    sa.addSection("old").add("uniqueid", oldId);
    sa.addSection("new").add("uniqueid", newId);
  });
}

TEST_F(EngineBackendTest, AProbeIsARekeyFollowingTheNewSaAndFailsOnTimeOrWhenTheSaGoes) {
  auto clock = dispatch::TestClock::install();
  start();
  EXPECT_FALSE(NthIPSecIKESendDPD(fSession, 4, 5000, 0, fDelivered.queue, nullptr));  // not up yet
  replay("tunnel-up.txt");
  fDelivered.waitFor(4);
  auto completion = [&](bool success) { fDelivered.add(success ? "dpd ok" : "dpd failed"); };

  // True only means that the probe was taken on; how it ends arrives through the completion. While
  // one is under way a second call returns false and its completion is not called.
  ASSERT_TRUE(NthIPSecIKESendDPD(fSession, 4, 5000, 0, fDelivered.queue, completion));
  EXPECT_FALSE(NthIPSecIKESendDPD(fSession, 4, 5000, 0, fDelivered.queue, completion));  // one at a time
  EXPECT_EQ(*fEngine.commands().back().body.value("ike-id"), "1");
  fEngine.send(ikeRekey("9", "10"));  // another SA's
  // Matches the session's id 1, so the probe succeeds and the session goes on as 2. The next rekey
  // command must therefore name 2, or it would ask for an SA that is gone.
  fEngine.send(ikeRekey("1", "2"));
  EXPECT_EQ(fDelivered.waitFor(5).back(), "dpd ok");

  ASSERT_TRUE(NthIPSecIKESendDPD(fSession, 4, 5000, 0, fDelivered.queue, completion));
  EXPECT_EQ(*fEngine.commands().back().body.value("ike-id"), "2");
  // 4 times 5000 ms. No rekey event came, so the probe fails here and the id stays 2.
  clock->advance(20000ms);
  EXPECT_EQ(fDelivered.waitFor(6).back(), "dpd failed");

  fEngine.refuse("rekey");
  // The engine's refusal is not seen in the return value; it comes as a failed completion. It also
  // ends the probe, which is why the next call is accepted.
  ASSERT_TRUE(NthIPSecIKESendDPD(fSession, 4, 5000, 0, fDelivered.queue, completion));
  EXPECT_EQ(fDelivered.waitFor(7).back(), "dpd failed");

  ASSERT_TRUE(NthIPSecIKESendDPD(fSession, 4, 5000, 0, fDelivered.queue, completion));
  replay("tunnel-lost.txt");
  // 7 lines so far, then both downs and last the probe's failure. A caller therefore learns that
  // the session is down before its open probe is answered.
  const auto lines = fDelivered.waitFor(10);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7], "1 0x1101 {ReasonCode=2001}");
  EXPECT_EQ(lines[8], "0 0x1101 {ReasonCode=2001}");
  EXPECT_EQ(lines[9], "dpd failed");
}

TEST_F(EngineBackendTest, InterfacesReachTheSystemOnTheirOwnUnit) {
  // The first interface holds unit 0, so that everything below has to appear under unit 1 and a
  // mix-up of units would show.
  auto first = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  auto second = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(NthVirtualInterfaceCopyName(second), "ipsec1");
  // Drops the lines of the two engine starts, so the list compared below begins with the first
  // setting.
  fSystem->clear();
  EXPECT_TRUE(NthVirtualInterfaceSetMTU(second, 1400));
  // One below 68 and one above 65535. Both are turned down without reaching the system, so the
  // list below has a single setLinkMtu line.
  EXPECT_FALSE(NthVirtualInterfaceSetMTU(second, 67));
  EXPECT_FALSE(NthVirtualInterfaceSetMTU(second, 65536));
  // Leaves no line of its own; the name shows up as over=en0 once the service is published.
  EXPECT_TRUE(NthVirtualInterfaceSetDelegateInterface(second, "en0"));
  // The mask becomes a prefix length: four full bytes give /32, and four full groups of 16 bits in
  // the next line give /64.
  EXPECT_TRUE(NthVirtualInterfaceAddAddress(second, "10.1.0.2", "255.255.255.255"));
  EXPECT_TRUE(NthVirtualInterfaceAddAddress(second, "fd00:1::2", "ffff:ffff:ffff:ffff::"));
  // The first call here that publishes the service, still with the default rank. Setting the rank
  // to never publishes it again, which accounts for the first two publish lines.
  EXPECT_TRUE(NthVirtualInterfaceSetDNSServers(second, {"10.1.0.53", "fd00:1::53"}));
  EXPECT_TRUE(NthVirtualInterfaceSetRankNever(second));
  fSystem->failNext("publishService", EIO);
  EXPECT_FALSE(NthVirtualInterfaceUpdateAdHocService(second));
  EXPECT_TRUE(NthVirtualInterfaceUpdateAdHocService(second));
  // The failed removal publishes nothing. Only the one that succeeds is followed by a publish line
  // with both address lists empty; the DNS servers stay.
  fSystem->failNext("removeAllAddresses", EPERM);
  EXPECT_FALSE(NthVirtualInterfaceRemoveAllAddresses(second));
  EXPECT_TRUE(NthVirtualInterfaceRemoveAllAddresses(second));
  NthVirtualInterfaceRelease(second);
  const std::string published = "publishService 1 ipsec1 over=en0 v4=10.1.0.2/32, v6=fd00:1::2/64, dns=10.1.0.53,fd00:1::53,";
  EXPECT_EQ(fSystem->lines(), (std::vector<std::string>{
                                  "setLinkMtu 1 ipsec1 1400",
                                  "addAddress 1 ipsec1 10.1.0.2/32",
                                  "addAddress 1 ipsec1 fd00:1::2/64",
                                  published + " default",
                                  published + " never",
                                  published + " never failed",
                                  published + " never",
                                  "removeAllAddresses 1 ipsec1 failed",
                                  "removeAllAddresses 1 ipsec1",
                                  "publishService 1 ipsec1 over=en0 v4= v6= dns=10.1.0.53,fd00:1::53, never",
                                  "withdrawService 1",
                                  "stopEngine 1",
                              }));
  // The freed unit is the next one used; a failed start frees its unit too.
  fSystem->failNext("startEngine", EIO);
  // Would have taken unit 1, which the release above freed. That the next interface is called
  // ipsec1 again shows the failed start gave it back.
  EXPECT_FALSE(NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr));
  std::vector<NthVirtualInterfaceRef> more;
  // Fifteen more beside the one still held fill units 0 to 15, so one further create has to be
  // refused.
  for (int i = 0; i < 15; ++i) more.push_back(NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr));
  EXPECT_EQ(NthVirtualInterfaceCopyName(more.front()), "ipsec1");
  EXPECT_TRUE(more.back());
  EXPECT_FALSE(NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr));  // all 16 in use
  for (auto& v : more) NthVirtualInterfaceRelease(v);
  NthVirtualInterfaceRelease(first);
}

// One policy with a single condition. The expected rules are made from the fields; the text "c"
// appears in none of them.
Policy policy(uint32_t order, PolicyFields condition, PolicyFields result) {
  Policy p;
  p.order = order;
  p.conditionFields = {std::move(condition)};
  p.conditions = {"c"};
  p.result = std::move(result);
  return p;
}

TEST(EnginePolicyRules, MapTheTunnelsPoliciesOntoRulesOfTheUnit) {
  const Policy skip = policy(10, {{"ConditionType", "RemoteAddressSubnet"}, {"Address", "192.0.2.1"}},
                             {{"Result", "Skip"}, {"SkipOrder", "0"}});
  const Policy bound = policy(100, {{"ConditionType", "BoundInterface"}, {"InterfaceName", "pdp_ip1"}},
                              {{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec3"}});
  const Policy local = policy(100, {{"ConditionType", "LocalAddressSubnet"}, {"Address", "10.1.0.2"}},
                              {{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec3"}});
  struct Case {
    const char* name;
    uint32_t unit;
    std::vector<Policy> policies;
    bool ok;
    std::string tunnel;
    std::vector<std::string> rules;  // "<priority> <match> <value> <table>"
  };
  // A priority is 1000 plus 200 for each unit plus the policy's order: unit 3 with order 10 gives
  // 1000 + 600 + 10 = 1610. Tunnel rules look up table 2300 plus the unit, and skip rules look up
  // 254, the main table on Linux. An order of 200 would run into the next unit's span, so it is
  // refused.
  const std::vector<Case> cases = {
      {"skip and bound", 3, {skip, bound}, true, "ipsec3", {"1610 2 192.0.2.1 254", "1700 0 pdp_ip1 2303"}},
      {"local subnet", 0, {local}, true, "ipsec3", {"1100 1 10.1.0.2 2300"}},
      {"skip alone", 15, {skip}, true, "", {"4010 2 192.0.2.1 254"}},
      {"nothing", 2, {}, true, "", {}},
      {"order over the span", 0, {policy(200, bound.conditionFields[0], bound.result)}, false, "", {}},
      {"skip with a local condition", 0, {policy(10, local.conditionFields[0], skip.result)}, false, "", {}},
      {"another result", 0, {policy(10, skip.conditionFields[0], {{"Result", "UseNetAgent"}})}, false, "", {}},
      {"tunnel without its interface", 0, {policy(100, bound.conditionFields[0], {{"Result", "IPTunnel"}})}, false, "", {}},
      {"two tunnel interfaces", 0,
       {bound, policy(101, local.conditionFields[0], {{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec4"}})}, false,
       "", {}},
      {"condition without its value", 0, {policy(10, {{"ConditionType", "RemoteAddressSubnet"}}, skip.result)}, false,
       "", {}},
      {"unit out of range", 16, {skip}, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a value no case expects, so "skip alone" and "nothing" also prove that the name
    // is emptied when no policy tunnels.
    std::string tunnel = "unchanged", why;
    std::vector<EngineRule> rules;
    ASSERT_EQ(enginePolicyRules(c.unit, c.policies, &tunnel, &rules, &why), c.ok) << why;
    // A refused set must come with a reason; the outputs are not looked at then.
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(tunnel, c.tunnel);
    std::vector<std::string> texts;
    for (const auto& r : rules)
      texts.push_back(std::to_string(r.priority) + " " + std::to_string(static_cast<int>(r.match)) + " " + r.value + " " +
                      std::to_string(r.table));
    EXPECT_EQ(texts, c.rules);
  }
}

// Wraps one condition dictionary in an array, the form addPolicy takes its conditions in.
TsSharedRef<TsArrayRef> conditions(const char* type, const char* key, const char* value) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d, "ConditionType", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(type)));
  TsDictionarySetValueForKey(d, key, TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(value)));
  TsTypeRef one = d.get();
  return TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(&one, 1));
}

TsSharedRef<TsMutableDictionaryRef> result(const char* kind, const char* tunnel) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d, "Result", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(kind)));
  // With a tunnel the result names the interface; without one it carries a SkipOrder of 0 instead.
  // The kind is not checked here, which lets a test build a pair such as "Drop" with an interface.
  if (tunnel)
    TsDictionarySetValueForKey(d, "TunnelInterface", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(tunnel)));
  else
    TsDictionarySetValueForKey(d, "SkipOrder", TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(0)));
  return d;
}

TEST_F(EngineBackendTest, APolicySessionsRulesFollowItsApplyAndGoWithIt) {
  // Taken only so that the second interface gets unit 1, the ipsec1 the policies name.
  auto unit0 = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  auto unit1 = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  fSystem->clear();
  {
    // A session of another kind (the cellular agents') never reaches the system.
    PolicySession cellular("HalvessaServices");
    ASSERT_TRUE(cellular.addPolicy({0, {}, {{"Result", "UseNetAgent"}, {"NetAgentUUID", "U"}}}));
    ASSERT_TRUE(cellular.apply());

    PolicySession session("NthIPSecIKE Child");
    ASSERT_TRUE(session.addPolicy(10, conditions("RemoteAddressSubnet", "Address", "192.0.2.1"), result("Skip", nullptr)));
    ASSERT_TRUE(session.addPolicy(100, conditions("BoundInterface", "InterfaceName", "pdp_ip1"),
                                  result("IPTunnel", "ipsec1")));
    ASSERT_TRUE(session.apply());
    // A policy the system cannot hold: the apply is refused and the installed rules stay.
    ASSERT_TRUE(session.addPolicy(100, conditions("BoundInterface", "InterfaceName", "pdp_ip1"), result("Drop", "x")));
    EXPECT_FALSE(session.apply());
    // Removing the policies changes nothing in the system by itself; the apply after it sends the
    // empty set.
    ASSERT_TRUE(session.removeAllPolicies());
    ASSERT_TRUE(session.apply());
    ASSERT_TRUE(session.addPolicy(100, conditions("LocalAddressSubnet", "Address", "10.1.0.2"),
                                  result("IPTunnel", "ipsec1")));
    ASSERT_TRUE(session.apply());
  }
  // Four calls: the first apply, the empty one, the apply with the local address, and the
  // session's end at the closing brace, which takes the rules away. The refused apply left no
  // line. For unit 1 the order 10 gives 1000 + 200 + 10 = 1210, and the table is 2301.
  EXPECT_EQ(fSystem->lines(), (std::vector<std::string>{
                                  "applyPolicies 1 [ipsec1] 1210:to 192.0.2.1 lookup 254 1300:oif pdp_ip1 lookup 2301",
                                  "applyPolicies 1 []",
                                  "applyPolicies 1 [ipsec1] 1300:from 10.1.0.2 lookup 2301",
                                  "applyPolicies 1 []",
                              }));
  // A session that outlives its interface: the release takes its rules, and its end then leaves
  // the unit's next interface alone.
  auto late = std::make_unique<PolicySession>("NthIPSecIKE Child");
  ASSERT_TRUE(late->addPolicy(10, conditions("RemoteAddressSubnet", "Address", "192.0.2.1"), result("Skip", nullptr)));
  ASSERT_TRUE(late->addPolicy(100, conditions("LocalAddressSubnet", "Address", "10.1.0.2"), result("IPTunnel", "ipsec1")));
  ASSERT_TRUE(late->apply());
  fSystem->clear();
  NthVirtualInterfaceRelease(unit1);
  auto next = NthVirtualInterfaceCreate(kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
  // Ends the old session while unit 1 already belongs to the new interface. There must be no
  // second "applyPolicies 1 []", which would take away rules the new interface might have.
  late.reset();
  EXPECT_EQ(fSystem->lines(), (std::vector<std::string>{"applyPolicies 1 []", "stopEngine 1", "startEngine 1"}));
  NthVirtualInterfaceRelease(next);
  NthVirtualInterfaceRelease(unit0);
}

TEST_F(EngineBackendTest, CaCertificatesAndPrivateEapSecretsAreLoadedBeforeTheConnection) {
  std::filesystem::create_directories(fRoot("/etc/wendmire/ipsec/cacerts"));
  // Written with b before a, while a is expected to be loaded first: the order comes from the
  // names and not from the order of creation.
  std::ofstream(fRoot("/etc/wendmire/ipsec/cacerts/b.pem")) << "-----BEGIN CERTIFICATE-----\nB\n";
  std::ofstream(fRoot("/etc/wendmire/ipsec/cacerts/a.pem")) << "-----BEGIN CERTIFICATE-----\nA\n";
  std::ofstream(fRoot("/etc/wendmire/ipsec/cacerts/notes.txt")) << "not a certificate";
  const std::string secrets = fRoot("/etc/wendmire/ipsec/secrets.plist");
  // Of the two entries only the one with a string value gives a load-shared; the integer is passed
  // over and does not spoil the rest.
  std::ofstream(secrets) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>user@lab</key><string>s3cret</string><key>bad</key><integer>1</integer>"
                            "</dict></plist>\n";
  // Leaves access to the owner alone. The second half of the test adds the group's read right and
  // expects the file to be ignored.
  std::filesystem::permissions(secrets, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  start();
  const std::vector<vici::Packet> sent = fEngine.commands();
  ASSERT_EQ(fEngine.commandNames(),
            (std::vector<std::string>{"load-cert", "load-cert", "load-shared", "load-conn", "initiate"}));
  EXPECT_EQ(*sent[0].body.value("data"), "-----BEGIN CERTIFICATE-----\nA\n");
  EXPECT_EQ(*sent[0].body.value("flag"), "CA");
  EXPECT_EQ(*sent[1].body.value("data"), "-----BEGIN CERTIFICATE-----\nB\n");
  vici::Section shared;
  shared.add("type", "EAP").add("data", "s3cret").addList("owners", {"user@lab"});
  EXPECT_TRUE(sent[2].body == shared);
  // Both are ended by hand because start overwrites fSession and fVif. The invalidation adds
  // terminate and unload-conn to the five commands so far, so the second session's commands begin
  // at index 7.
  NthIPSecIKEInvalidateSession(fSession);
  NthVirtualInterfaceRelease(fVif);

  // Readable by others: not a secrets file.
  std::filesystem::permissions(secrets, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  start();
  const std::vector<std::string> names = fEngine.commandNames();
  // The certificates are still loaded and the connection still starts; just the load-shared is
  // gone.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 7, names.end()),
            (std::vector<std::string>{"load-cert", "load-cert", "load-conn", "initiate"}));
}

TEST(EngineTrafficSelectors, TheEnginesTextBecomesTheSelectorDictionary) {
  // A prefix becomes the range it covers, so /24 ends in .255, and a lone address is a range of
  // one. udp and tcp turn into 17 and 6, and a bare number is taken as the protocol without ports.
  // A prefix or port that is too large, an unclosed bracket or mixed address families give nothing
  // at all, not a partial result.
  const std::pair<const char*, const char*> cases[] = {
      {"10.1.0.2/32", "{TSEndAddress=10.1.0.2 TSProtocol=0 TSStartAddress=10.1.0.2 TSType=IPv4}"},
      {"10.1.0.0/24", "{TSEndAddress=10.1.0.255 TSProtocol=0 TSStartAddress=10.1.0.0 TSType=IPv4}"},
      {"10.1.0.9", "{TSEndAddress=10.1.0.9 TSProtocol=0 TSStartAddress=10.1.0.9 TSType=IPv4}"},
      {"10.1.0.1..10.1.0.9", "{TSEndAddress=10.1.0.9 TSProtocol=0 TSStartAddress=10.1.0.1 TSType=IPv4}"},
      {"fd00::/64[udp/5060]",
       "{TSEndAddress=fd00::ffff:ffff:ffff:ffff TSEndPort=5060 TSProtocol=17 TSStartAddress=fd00:: TSStartPort=5060 "
       "TSType=IPv6}"},
      {"0.0.0.0/0[tcp/1000-2000]",
       "{TSEndAddress=255.255.255.255 TSEndPort=2000 TSProtocol=6 TSStartAddress=0.0.0.0 TSStartPort=1000 TSType=IPv4}"},
      {"0.0.0.0/0[47]", "{TSEndAddress=255.255.255.255 TSProtocol=47 TSStartAddress=0.0.0.0 TSType=IPv4}"},
      {"10.1.0.0/33", ""},
      {"10.1.0.0/24[tcp/70000]", ""},
      {"10.1.0.0/24[tcp", ""},
      {"10.1.0.1..fd00::1", ""},
      {"dynamic", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto ts = TsSharedRef<TsDictionaryRef>::adopt(engineTrafficSelectorCreate(text));
    EXPECT_EQ(canon(ts.get()), expected);
  }
}

TEST(EngineResolveFile, ServersAreReadBottomUpSkippingOtherLines) {
  EXPECT_EQ(engineResolveServers("nameserver 10.0.0.2   # by strongSwan\nnameserver fd00::1\n# x\n"
                                 "search lan\nnameserver bogus\nnameserver 10.0.0.1"),
            (std::vector<std::string>{"10.0.0.1", "fd00::1", "10.0.0.2"}));
  EXPECT_TRUE(engineResolveServers("").empty());
}

}  // namespace
