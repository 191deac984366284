// The rtnetlink watcher: its decoder on crafted messages (good and bad), its subscriptions on a
// socket pair that plays the kernel, and the real kernel in a private network namespace.

#include <gtest/gtest.h>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Numbrel/NumbrelWatcher.h"
#include "Platform/Tessaline/TsLog.h"
#include "Tests/Support/PrivateNetns.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One netlink message: header, the fixed part, then attributes.
class Message {
 public:
  // Copies the bytes of any plain struct, so a test can also pass one that is too small:
  // uint32_t(0) gives a body of 4 bytes where a link message needs the 16 of an ifinfomsg.
  template <typename Fixed>
  Message(uint16_t type, const Fixed& fixed) : fType(type) {
    append(&fixed, sizeof fixed);
  }
  // The length in the attribute header covers the 4-byte header and the value but not the padding:
  // a value of 1 byte gives 5, while append() fills the body up to 8. Returns the message so that
  // calls can be chained.
  Message& attribute(uint16_t type, const void* value, size_t length) {
    rtattr a{static_cast<unsigned short>(RTA_LENGTH(length)), type};
    append(&a, sizeof a);
    append(value, length);
    return *this;
  }
  Message& attribute(uint16_t type, const Bytes& value) { return attribute(type, value.data(), value.size()); }
  Message& attributeU32(uint16_t type, uint32_t value) { return attribute(type, &value, sizeof value); }
  // One more byte for the closing NUL, which belongs to the attribute: "en0" takes 4 bytes.
  Message& attributeText(uint16_t type, const std::string& text) { return attribute(type, text.c_str(), text.size() + 1); }
  // The message as sent; `lengthDelta` falsifies the header's length.
  Bytes bytes(int lengthDelta = 0) const {
    // The header's other fields stay 0. A link message named "en0" comes to 40 bytes: 16 of
    // header, 16 of ifinfomsg and 8 of attribute.
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + fBody.size() + lengthDelta);
    h.nlmsg_type = fType;
    Bytes out(NLMSG_HDRLEN);
    std::memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), fBody.begin(), fBody.end());
    return out;
  }

 private:
  void append(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    fBody.insert(fBody.end(), b, b + n);
    // Netlink wants each part to start on a 4-byte boundary, so the gap is filled with zeros here,
    // after every piece: a name of 2 bytes takes up 4.
    fBody.resize(NLMSG_ALIGN(fBody.size()));
  }
  uint16_t fType;
  // All that follows the header; its size is a multiple of 4 after each append().
  Bytes fBody;
};

// Lays messages end to end, as one datagram may carry them. No padding is added between them
// because bytes() already ends on a 4-byte boundary; a part of another size can only come last.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Message link(uint16_t type, int index, unsigned flags, const std::string& name) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  info.ifi_flags = flags;
  Message m(type, info);
  m.attributeText(IFLA_IFNAME, name);
  return m;
}

// Carries no address yet; the caller adds IFA_ADDRESS or IFA_LOCAL. The permanent flag is set in
// the fixed part so that a test can tell whether IFA_FLAGS replaced it.
Message address(uint16_t type, uint8_t family, int index, uint8_t prefix) {
  ifaddrmsg info{};
  info.ifa_family = family;
  info.ifa_prefixlen = prefix;
  info.ifa_flags = IFA_F_PERMANENT;
  info.ifa_scope = RT_SCOPE_UNIVERSE;
  info.ifa_index = static_cast<uint32_t>(index);
  return Message(type, info);
}

// A `dstLength` of 0 with no RTA_DST attribute is how a default route is written.
Message route(uint16_t type, uint8_t family, uint8_t dstLength) {
  rtmsg info{};
  info.rtm_family = family;
  info.rtm_dst_len = dstLength;
  info.rtm_table = RT_TABLE_MAIN;
  info.rtm_type = RTN_UNICAST;
  return Message(type, info);
}

const Bytes kV4 = {10, 9, 0, 1};
const Bytes kV4Peer = {10, 9, 0, 2};
// fd00:9::1, in network byte order as the attributes carry it.
const Bytes kV6 = {0xfd, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Returns the changes in message order and puts the number of bad messages in `bad`. The tests
// start that at -1, so a count of 0 is known to come from the decoder.
std::vector<numbrel::Change> decode(const Bytes& b, int* bad) {
  std::vector<numbrel::Change> out;
  *bad = numbrel::decodeMessages(b.data(), b.size(), &out);
  return out;
}

// Keeps the layer's warnings out of the test output, and counts them.
class QuietLog : public ::testing::Test {
 protected:
  // The sink may be called from a watcher's thread while the test reads the count, hence the lock
  // around the lines.
  void SetUp() override {
    fPrevious = ts::setLogSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> held(fLock);
      fLines.emplace_back(line);
    });
  }
  // The sink holds a pointer to this fixture, so the earlier one must be back before the fixture
  // goes away.
  void TearDown() override { ts::setLogSink(fPrevious); }
  size_t lineCount() {
    std::lock_guard<std::mutex> held(fLock);
    return fLines.size();
  }
  ts::LogSink fPrevious;
  std::mutex fLock;
  std::vector<std::string> fLines;
};

using NumbrelDecode = QuietLog;

TEST_F(NumbrelDecode, EachKindCarriesItsFields) {
  int bad = -1;
  auto changes = decode(
      concat({link(RTM_NEWLINK, 7, IFF_UP | IFF_RUNNING, "pdp_ip0").bytes(),
              address(RTM_NEWADDR, AF_INET, 7, 32).attribute(IFA_ADDRESS, kV4Peer).attribute(IFA_LOCAL, kV4).bytes(),
              address(RTM_DELADDR, AF_INET6, 7, 64).attribute(IFA_ADDRESS, kV6).attributeU32(IFA_FLAGS, 0x800).bytes(),
              route(RTM_NEWROUTE, AF_INET, 0).attribute(RTA_GATEWAY, kV4Peer).attributeU32(RTA_OIF, 7)
                  .attributeU32(RTA_PRIORITY, 50).attributeU32(RTA_TABLE, 254).bytes(),
              route(RTM_DELROUTE, AF_INET6, 64).attribute(RTA_DST, kV6).attributeU32(RTA_OIF, 7).bytes(),
              link(RTM_DELLINK, 7, 0, "pdp_ip0").bytes()}),
      &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(changes.size(), 6u);

  EXPECT_EQ(changes[0].kind, numbrel::kChangeLink);
  EXPECT_FALSE(changes[0].removed);
  EXPECT_EQ(changes[0].ifindex, 7);
  EXPECT_EQ(changes[0].name, "pdp_ip0");
  EXPECT_EQ(changes[0].linkFlags, unsigned(IFF_UP | IFF_RUNNING));

  // IPv4: this end's address is IFA_LOCAL, not the peer in IFA_ADDRESS.
  EXPECT_EQ(changes[1].kind, numbrel::kChangeAddress4);
  EXPECT_EQ(changes[1].address, kV4);
  EXPECT_EQ(changes[1].prefixLength, 32);
  EXPECT_EQ(changes[1].addressFlags, unsigned(IFA_F_PERMANENT));

  // IFA_FLAGS, when present, is the whole set of flags.
  EXPECT_EQ(changes[2].kind, numbrel::kChangeAddress6);
  EXPECT_TRUE(changes[2].removed);
  EXPECT_EQ(changes[2].address, kV6);
  // Exactly 0x800: had the flags been merged with the permanent flag (0x80) of the fixed part,
  // this would be 0x880.
  EXPECT_EQ(changes[2].addressFlags, 0x800u);
  EXPECT_EQ(changes[2].scope, RT_SCOPE_UNIVERSE);

  EXPECT_EQ(changes[3].kind, numbrel::kChangeRoute4);
  EXPECT_TRUE(changes[3].isDefaultRoute());
  EXPECT_TRUE(changes[3].destination.empty());
  EXPECT_EQ(changes[3].gateway, kV4Peer);
  EXPECT_EQ(changes[3].ifindex, 7);
  EXPECT_EQ(changes[3].metric, 50u);
  EXPECT_EQ(changes[3].table, 254u);

  EXPECT_EQ(changes[4].kind, numbrel::kChangeRoute6);
  EXPECT_TRUE(changes[4].removed);
  EXPECT_FALSE(changes[4].isDefaultRoute());
  EXPECT_EQ(changes[4].destination, kV6);
  EXPECT_EQ(changes[4].destinationLength, 64);

  EXPECT_EQ(changes[5].kind, numbrel::kChangeLink);
  EXPECT_TRUE(changes[5].removed);
}

TEST_F(NumbrelDecode, OtherTypesAndFamiliesAreIgnoredNotBad) {
  // A bare header without a body, placed first so that the messages behind it show that decoding
  // goes on past it.
  nlmsghdr done{};
  done.nlmsg_len = NLMSG_HDRLEN;
  done.nlmsg_type = NLMSG_DONE;
  Bytes doneBytes(NLMSG_HDRLEN);
  std::memcpy(doneBytes.data(), &done, sizeof done);
  int bad = -1;
  auto changes = decode(concat({doneBytes, address(RTM_NEWADDR, AF_PACKET, 3, 0).bytes(),
                                route(RTM_NEWROUTE, AF_BRIDGE, 0).bytes(), link(RTM_NEWLINK, 3, 0, "x").bytes()}),
                        &bad);
  // The AF_PACKET message has no address attribute, which would count as bad in an IPv6 one. Its
  // family rules it out before that matters.
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "x");
}

// Each bad message is skipped; where its own length can be trusted the next one still decodes.
TEST_F(NumbrelDecode, BadMessagesAreSkippedAndCounted) {
  // Its name, "en0", is what the loop below looks for to know that this message, and not a broken
  // one, was decoded.
  const Bytes good = link(RTM_NEWLINK, 2, IFF_UP, "en0").bytes();
  // Used only for its size: the first attribute of a link message starts at 16 + 16 = 32, and its
  // length is the first field there.
  ifinfomsg shortLink{};
  struct Case {
    const char* what;
    Bytes bytes;
    size_t changes;  // the good one after it
  };
  // In the first group the broken message comes before the good one, so a change named "en0" shows
  // that decoding resumed. In the last group the good one comes first, since nothing behind an
  // unusable header can be found.
  const Case cases[] = {
      {"payload shorter than its fixed part", concat({Message(RTM_NEWLINK, uint32_t(0)).bytes(), good}), 1},
      {"attribute longer than the message",
       concat({[&] {
                 Bytes b = link(RTM_NEWLINK, 2, 0, "abc").bytes();
                 // On a little-endian machine this turns the length from 8 into 255 in a message
                 // of 40 bytes. The message's own length stays right, so the next one can still be
                 // found.
                 b[NLMSG_HDRLEN + sizeof shortLink] = 0xff;  // rta_len
                 return b;
               }(),
               good}),
       1},
      {"attribute length below its header",
       concat({[&] {
                 Bytes b = link(RTM_NEWLINK, 2, 0, "abc").bytes();
                 // Turns the length from 8 into 2, less than the 4 bytes of the attribute's own
                 // header.
                 b[NLMSG_HDRLEN + sizeof shortLink] = 2;
                 return b;
               }(),
               good}),
       1},
      {"IPv4 address of 16 bytes", concat({address(RTM_NEWADDR, AF_INET, 2, 24).attribute(IFA_LOCAL, kV6).bytes(), good}), 1},
      {"address message without an address", concat({address(RTM_NEWADDR, AF_INET6, 2, 64).bytes(), good}), 1},
      {"short IFA_FLAGS",
       concat({address(RTM_NEWADDR, AF_INET6, 2, 64).attribute(IFA_ADDRESS, kV6).attribute(IFA_FLAGS, "ab", 2).bytes(), good}),
       1},
      {"IPv4 route prefix of 33", concat({route(RTM_NEWROUTE, AF_INET, 33).bytes(), good}), 1},
      {"short RTA_OIF", concat({route(RTM_NEWROUTE, AF_INET, 0).attribute(RTA_OIF, "a", 1).bytes(), good}), 1},
      {"IPv6 gateway of 4 bytes", concat({route(RTM_NEWROUTE, AF_INET6, 0).attribute(RTA_GATEWAY, kV4).bytes(), good}), 1},
      // A header whose length cannot be trusted ends the buffer.
      {"length beyond the buffer", concat({good, good}) /* patched below */, 1},
      {"length below a header", concat({good, good}) /* patched below */, 1},
      {"trailing bytes shorter than a header", concat({good, Bytes(7, 0)}), 1},
  };
  for (const Case& c : cases) {
    Bytes b = c.bytes;
    if (std::string(c.what) == "length beyond the buffer") {
      const uint32_t len = 4096;
      // The length is the first field of a netlink header, so this overwrites that of the second
      // message: it claims 4096 bytes where 40 are left.
      std::memcpy(b.data() + good.size(), &len, sizeof len);
    } else if (std::string(c.what) == "length below a header") {
      // Less than the 16 bytes of the header itself.
      const uint32_t len = 8;
      std::memcpy(b.data() + good.size(), &len, sizeof len);
    }
    int bad = -1;
    const auto changes = decode(b, &bad);
    // One in every case: an unusable header counts once together with all that follows it.
    EXPECT_EQ(bad, 1) << c.what;
    EXPECT_EQ(changes.size(), c.changes) << c.what;
    // EXPECT_EQ above does not end the test, and back() on an empty vector is undefined.
    if (!changes.empty()) {
      EXPECT_EQ(changes.back().name, "en0") << c.what;
    }
  }
  // Every prefix of a good buffer decodes without crashing.
  const Bytes whole = concat({good, address(RTM_NEWADDR, AF_INET, 2, 24).attribute(IFA_LOCAL, kV4).bytes()});
  // The buffer is 72 bytes long, 40 for the link and 32 for the address. The cuts fall inside
  // headers, fixed parts and attributes as well as between the messages, and 0 is the empty
  // buffer.
  for (size_t n = 0; n <= whole.size(); ++n) {
    std::vector<numbrel::Change> out;
    numbrel::decodeMessages(whole.data(), n, &out);
    EXPECT_LE(out.size(), 2u);
  }
  // The cases above must have left at least one warning, which went to the fixture's sink.
  EXPECT_GT(lineCount(), 0u);
}

// A socket pair plays the kernel: what the test writes, the watcher reads as datagrams.
class NumbrelWatcherPair : public QuietLog {
 protected:
  void SetUp() override {
    // First, so that the quiet sink is in place before the watcher exists and can log.
    QuietLog::SetUp();
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, as a netlink socket does: one send() is one read on
    // the other side.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    fKernel = fds[0];
    fWatcher = numbrel::RtnetlinkWatcher::createOnDescriptorForTesting(fds[1]);
    ASSERT_TRUE(fWatcher->watching());
  }
  void TearDown() override {
    // The watcher goes first, so it never sees its peer close, and the log sink is put back only
    // when nothing can write to it.
    fWatcher.reset();
    ::close(fKernel);
    QuietLog::TearDown();
  }
  // ASSERT needs a function returning void, and it ends only this helper: a failed send is
  // recorded while the test itself goes on.
  void send(const Bytes& b) { ASSERT_EQ(::send(fKernel, b.data(), b.size(), 0), ssize_t(b.size())); }

  int fKernel = -1;
  std::shared_ptr<numbrel::RtnetlinkWatcher> fWatcher;
};

// What one subscriber heard.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<numbrel::Change> changes;
  numbrel::RtnetlinkWatcher::Callback callback() {
    return [this](const numbrel::Change& c) {
      {
        std::lock_guard<std::mutex> held(lock);
        changes.push_back(c);
      }
      changed.notify_all();
    };
  }
  // True once at least `n` changes are in; the tests compare kinds() afterwards to catch extra or
  // misplaced ones.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, std::chrono::seconds(30), [&] { return changes.size() >= n; });
  }
  std::vector<uint32_t> kinds() {
    std::lock_guard<std::mutex> held(lock);
    std::vector<uint32_t> out;
    for (auto& c : changes) out.push_back(c.kind);
    return out;
  }
};

TEST_F(NumbrelWatcherPair, EachSubscriberHearsItsKindsInOrderAndBadDatagramsAreSkipped) {
  Heard links, routes, all;
  fWatcher->subscribe(numbrel::kChangeLink, links.callback());
  fWatcher->subscribe(numbrel::kChangeRoute4 | numbrel::kChangeRoute6, routes.callback());
  fWatcher->subscribe(numbrel::kChangeAll, all.callback());

  send(link(RTM_NEWLINK, 4, IFF_UP, "en0").bytes());
  // A datagram of its own, so the ones after it show that the watcher keeps reading.
  send(Message(RTM_NEWLINK, uint32_t(0)).bytes());  // bad: skipped
  send(address(RTM_NEWADDR, AF_INET6, 4, 64).attribute(IFA_ADDRESS, kV6).bytes());
  // Two messages in one datagram, which must arrive as two changes in this order.
  send(concat({route(RTM_NEWROUTE, AF_INET, 0).attributeU32(RTA_OIF, 4).bytes(),
               route(RTM_NEWROUTE, AF_INET6, 0).attributeU32(RTA_OIF, 4).bytes()}));
  send(link(RTM_DELLINK, 4, 0, "en0").bytes());

  // Five datagrams were sent; the bad one gives no change and the one with two routes gives two,
  // so 1 + 1 + 2 + 1 = 5.
  ASSERT_TRUE(all.waitFor(5));
  // Waited for separately: the last change having reached `all` does not mean that the other
  // subscribers have been called yet.
  ASSERT_TRUE(links.waitFor(2));
  ASSERT_TRUE(routes.waitFor(2));
  EXPECT_EQ(all.kinds(), (std::vector<uint32_t>{numbrel::kChangeLink, numbrel::kChangeAddress6, numbrel::kChangeRoute4,
                                                 numbrel::kChangeRoute6, numbrel::kChangeLink}));
  EXPECT_EQ(links.kinds(), (std::vector<uint32_t>{numbrel::kChangeLink, numbrel::kChangeLink}));
  EXPECT_EQ(routes.kinds(), (std::vector<uint32_t>{numbrel::kChangeRoute4, numbrel::kChangeRoute6}));
}

TEST_F(NumbrelWatcherPair, UnsubscribeWaitsForTheRunningCallback) {
  std::mutex lock;
  std::condition_variable cond;
  bool entered = false, release = false;
  std::atomic<bool> finished{false};
  const auto id = fWatcher->subscribe(numbrel::kChangeLink, [&](const numbrel::Change&) {
    std::unique_lock<std::mutex> held(lock);
    entered = true;
    cond.notify_all();
    // Keeps the callback running until the test releases it. The wait gives up `lock`, so the test
    // can take it in the meantime.
    cond.wait(held, [&] { return release; });
    finished = true;
  });
  send(link(RTM_NEWLINK, 4, IFF_UP, "en0").bytes());
  {
    std::unique_lock<std::mutex> held(lock);
    // The callback must be running before unsubscribe() is called; otherwise there would be
    // nothing for it to wait for.
    ASSERT_TRUE(cond.wait_for(held, std::chrono::seconds(30), [&] { return entered; }));
  }
  std::atomic<bool> unsubscribed{false};
  bool finishedWhenUnsubscribed = false;
  // On a thread of its own, because unsubscribe() blocks until the callback ends and the callback
  // ends only when this thread sets `release`.
  std::thread other([&] {
    fWatcher->unsubscribe(id);
    // Sampled as soon as unsubscribe() returns, so it is true only if the callback had finished by
    // then. The plain bool is read after join(), which makes that ordered.
    finishedWhenUnsubscribed = finished;
    unsubscribed = true;
  });
  EXPECT_FALSE(unsubscribed);  // the callback is still held
  {
    std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  cond.notify_all();
  other.join();
  EXPECT_TRUE(finishedWhenUnsubscribed);

  // Nothing more reaches it.
  Heard after;
  fWatcher->subscribe(numbrel::kChangeLink, after.callback());
  send(link(RTM_NEWLINK, 4, 0, "en0").bytes());
  // The new subscriber hearing the second message proves that it was delivered.
  ASSERT_TRUE(after.waitFor(1));
  std::lock_guard<std::mutex> held(lock);
  EXPECT_TRUE(finished);
}

TEST_F(NumbrelWatcherPair, ACallbackMayUnsubscribeItselfAndOthers) {
  Heard second;
  // Captured by reference, since subscribe() returns the ids only after the lambda is made.
  // Nothing is sent until both are set.
  numbrel::RtnetlinkWatcher::SubscriptionId self = 0, other = 0;
  std::atomic<int> calls{0};
  self = fWatcher->subscribe(numbrel::kChangeLink, [&](const numbrel::Change&) {
    ++calls;
    // Called from inside the callback being removed, so here unsubscribe() must not wait for it to
    // end, or it would wait for itself.
    fWatcher->unsubscribe(self);
    fWatcher->unsubscribe(other);
  });
  // Subscribed after the callback that removes it, so it must be skipped even for message "a",
  // which was already being delivered when it was removed.
  other = fWatcher->subscribe(numbrel::kChangeLink, [&](const numbrel::Change&) { ADD_FAILURE() << "unsubscribed"; });
  fWatcher->subscribe(numbrel::kChangeLink, second.callback());
  send(link(RTM_NEWLINK, 4, 0, "a").bytes());
  send(link(RTM_NEWLINK, 4, 0, "b").bytes());
  // Both messages have reached the third subscriber by now, so a count of 1 below means "b" passed
  // the first one by.
  ASSERT_TRUE(second.waitFor(2));
  EXPECT_EQ(calls, 1);
}

// The real kernel: a veth pair in a private network namespace (numbrel_watcher_probe).
TEST(NumbrelWatcher, KernelChangesInAPrivateNamespace) {
  if (!wdtest::privateNetnsAvailable()) GTEST_SKIP() << "no private network namespace here";
  std::string output;
  EXPECT_EQ(wdtest::runInPrivateNetns(std::string(WD_BINARY_DIR) + "/bin/numbrel_watcher_probe", "-", &output), 0)
      << output;
  // The probe prints this as its last step, so finding it shows that the run got through all its
  // checks.
  EXPECT_NE(output.find("ok\n"), std::string::npos) << output;
}

}  // namespace
