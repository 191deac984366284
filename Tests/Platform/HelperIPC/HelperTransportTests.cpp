/*
 * Exercises the helper message transport over real Unix sockets: messages with bytes, data blocks
 * and ports, replies through a one-shot port, refused frames, services found by name, and the
 * watch that reports a port's death. Transport tests build a Pipe and play both ends, moving the
 * receiver to a second thread where sendReceive has to wait for an answer. Service tests create a
 * TempRoot first, because listeners and lookUp resolve names below the current platform root.
 * Ownership of ports moves with std::move into messages, replies and send rights.
 */
#include "Platform/HelperIPC/HelperTransport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "Platform/HelperIPC/PortDeathWatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Tests/Support/TempRoot.h"

namespace {

// The 0xAB filler makes bytes the transport rewrites stand out from those it leaves alone. The id
// sits at offset 20, the last word of a 24-byte header. With a shorter size, such as 20, no id is
// written, since the copy would run past the end of the vector.
hipc::Message messageWithId(int32_t id, size_t size = 32) {
  hipc::Message m;
  m.bytes.assign(size, 0xAB);
  if (size >= 24) std::memcpy(m.bytes.data() + 20, &id, 4);
  return m;
}

// Reads by memcpy, so the offset needs no alignment. The caller must keep offset + 4 within the
// message; nothing here checks it.
uint32_t word(const hipc::Message& m, size_t offset) {
  uint32_t v;
  std::memcpy(&v, m.bytes.data() + offset, 4);
  return v;
}

// A receiving end and a send right to it.
struct Pipe {
  // Resetting this end turns `send` into a right to a dead port, which several tests rely on.
  hipc::Port receive;
  hipc::SendRight send;
  Pipe() {
    hipc::Port s;
    hipc::makePortPair(&receive, &s);
    // makePortPair gives two plain ports; adopt takes over the second, so `s` is left empty and
    // the send right is the sole owner.
    send = hipc::SendRight::adopt(std::move(s));
  }
};

// The peer needs its own thread because sendReceive returns once the reply is in, and the reply is
// made by the peer. Expectations on the request run there, those on the reply and the handed-over
// port run here after the join.
TEST(HelperTransport, RequestAndReplyCarryBytesBlocksAndPortsUnchanged) {
  Pipe server;
  std::thread peer([&] {
    hipc::Message request;
    ASSERT_EQ(hipc::receive(server.receive, &request), hipc::kSuccess);
    // The sender filled offsets 4 to 19 with 0xAB, so the matches on words 4, 8 and 12 below can
    // only come from values the transport put in on the way.
    EXPECT_EQ(request.id(), 0x1234);
    EXPECT_EQ(word(request, 4), request.size());               // the size that arrived
    EXPECT_EQ(word(request, 8), request.replyPort.name());     // the reply port's name
    EXPECT_EQ(word(request, 12), server.receive.name());       // the port it came in on
    // From offset 24 on the sender's bytes must be untouched: 32 bytes less the 24 of the header
    // leave 8 of filler.
    EXPECT_EQ(std::vector<uint8_t>(request.bytes.begin() + 24, request.bytes.end()), std::vector<uint8_t>(8, 0xAB));
    ASSERT_EQ(request.dataBlocks.size(), 2u);
    EXPECT_EQ(request.dataBlocks[0], std::vector<uint8_t>({1, 2, 3}));
    // An empty block has to arrive as a block of length zero; dropping it would shift the indexes
    // of blocks behind it.
    EXPECT_TRUE(request.dataBlocks[1].empty());
    ASSERT_EQ(request.ports.size(), 1u);
    // The port handed over works: answer through it too.
    hipc::Message note = messageWithId(7, 24);
    // Sent ahead of the reply, the note waits at handedOver until the main thread reads it after
    // the join.
    EXPECT_EQ(hipc::send(hipc::SendRight::adopt(std::move(request.ports[0])), note), hipc::kSuccess);
    hipc::Message reply = messageWithId(0x1234 + 100, 40);
    reply.dataBlocks.push_back({9, 9});
    EXPECT_EQ(hipc::sendReply(std::move(request.replyPort), reply), hipc::kSuccess);
  });
  Pipe side;
  hipc::Message request = messageWithId(0x1234);
  request.dataBlocks = {{1, 2, 3}, {}};
  hipc::Port handedOver;
  hipc::Port sideSend;
  hipc::makePortPair(&handedOver, &sideSend);
  // The send end moves into the message and from there to the peer, while handedOver stays here to
  // receive what the peer writes to it.
  request.ports.push_back(std::move(sideSend));
  hipc::Message reply;
  ASSERT_EQ(hipc::sendReceive(server.send, request, &reply), hipc::kSuccess);
  peer.join();
  EXPECT_EQ(reply.id(), 0x1234 + 100);
  EXPECT_EQ(reply.size(), 40u);
  ASSERT_EQ(reply.dataBlocks.size(), 1u);
  EXPECT_EQ(reply.dataBlocks[0], std::vector<uint8_t>({9, 9}));
  hipc::Message note;
  ASSERT_EQ(hipc::receive(handedOver, &note), hipc::kSuccess);
  EXPECT_EQ(note.id(), 7);
}

// Losing the receiver shows up as a successful call with a header-only message of 24 bytes. The
// return code alone therefore doesn't tell a caller that it got a real answer; it has to look at
// the reply's id.
TEST(HelperTransport, AReplyPortDroppedWithoutAnswerGivesTheSendOnceNotification) {
  Pipe server;
  std::thread peer([&] {
    hipc::Message request;
    ASSERT_EQ(hipc::receive(server.receive, &request), hipc::kSuccess);
    request.replyPort.reset();  // the receiver gives up, as a dying process does
  });
  hipc::Message request = messageWithId(5);
  hipc::Message reply;
  ASSERT_EQ(hipc::sendReceive(server.send, request, &reply), hipc::kSuccess);
  peer.join();
  EXPECT_EQ(reply.id(), hipc::kSendOnceNotificationId);
  EXPECT_EQ(reply.size(), 24u);
}

// A default-constructed right and one whose receiving end is closed must give the same code, so
// callers can treat both as "the helper is gone".
TEST(HelperTransport, SendingToNoPortOrADeadOneFailsAsInvalidDestination) {
  hipc::Message m = messageWithId(1);
  hipc::Message reply;
  EXPECT_EQ(hipc::sendReceive(hipc::SendRight(), m, &reply), hipc::kSendInvalidDest);
  Pipe dead;
  dead.receive.reset();
  hipc::Message again = messageWithId(1);
  EXPECT_EQ(hipc::sendReceive(dead.send, again, &reply), hipc::kSendInvalidDest);
}

// Nobody answers on `server`, so these calls must come back with an error before any wait for a
// reply. The three messages break one rule apiece: 20 bytes is less than a header, a block of
// kMaxMessageBytes plus 32 inline bytes is over the size cap, and kMaxDataBlocks + 1 empty blocks
// are too many by count alone.
TEST(HelperTransport, MessagesOutsideTheCapsAreRefusedBySender) {
  Pipe server;
  hipc::Message reply;
  hipc::Message tooShort = messageWithId(1, 20);
  EXPECT_EQ(hipc::sendReceive(server.send, tooShort, &reply), hipc::kSendInvalidData);
  hipc::Message tooBig = messageWithId(1);
  tooBig.dataBlocks.push_back(std::vector<uint8_t>(hipc::kMaxMessageBytes, 0));
  EXPECT_EQ(hipc::sendReceive(server.send, tooBig, &reply), hipc::kSendTooLarge);
  hipc::Message tooManyBlocks = messageWithId(1);
  tooManyBlocks.dataBlocks.resize(hipc::kMaxDataBlocks + 1);
  EXPECT_EQ(hipc::sendReceive(server.send, tooManyBlocks, &reply), hipc::kSendTooLarge);
}

// Frames a peer could send that are no message: each is refused, and the next good frame on
// the same port still arrives.
TEST(HelperTransport, MalformedFramesAreRefusedAndTheNextFrameArrives) {
  // Builds a raw frame: a 16-byte prefix (magic at 0, inline length at 4, block count at 8, port
  // count at 10, flags at 12), the block lengths, then `payload` zero bytes. The fields are
  // written as given and not derived from the payload, so they can contradict it. The "block past
  // the end" case is 16 + 4 + 24 = 44 bytes long yet announces a block of 1000.
  auto frame = [](uint32_t magic, uint32_t inlineLen, uint16_t blocks, uint16_t ports, uint32_t flags,
                  std::vector<uint32_t> blockLens, size_t payload) {
    std::vector<uint8_t> f(16 + 4 * blockLens.size() + payload, 0);
    std::memcpy(f.data(), &magic, 4);
    std::memcpy(f.data() + 4, &inlineLen, 4);
    std::memcpy(f.data() + 8, &blocks, 2);
    std::memcpy(f.data() + 10, &ports, 2);
    std::memcpy(f.data() + 12, &flags, 4);
    for (size_t i = 0; i < blockLens.size(); ++i) std::memcpy(f.data() + 16 + 4 * i, &blockLens[i], 4);
    return f;
  };
  // Has to equal the magic the transport expects; otherwise the cases after "wrong magic" would be
  // refused for their magic and say nothing about the field they are meant to test.
  const uint32_t kMagic = 0x31504857;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty prefix", std::vector<uint8_t>(8, 0)},
      {"wrong magic", frame(0x12345678, 24, 0, 0, 0, {}, 24)},
      {"inline shorter than a header", frame(kMagic, 12, 0, 0, 0, {}, 12)},
      {"inline past the end", frame(kMagic, 64, 0, 0, 0, {}, 24)},
      {"bytes left over", frame(kMagic, 24, 0, 0, 0, {}, 30)},
      {"block past the end", frame(kMagic, 24, 1, 0, 0, {1000}, 24)},
      {"huge block length", frame(kMagic, 24, 1, 0, 0, {0xFFFFFFFF}, 24)},
      {"too many blocks", frame(kMagic, 24, 9, 0, 0, {}, 24)},
      {"ports announced but not attached", frame(kMagic, 24, 0, 2, 0, {}, 24)},
      {"reply port announced but not attached", frame(kMagic, 24, 0, 0, 1, {}, 24)},
      {"unknown flag", frame(kMagic, 24, 0, 0, 4, {}, 24)},
  };
  // One pipe serves the whole table, so a refused frame that left something behind would spoil the
  // next case.
  Pipe pipe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes to the socket directly, since hipc::send builds its own well-formed frames. A plain
    // send attaches no descriptors, which is what makes the cases with announced ports wrong.
    ASSERT_EQ(::send(pipe.send.fd(), c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    hipc::Message m;
    EXPECT_EQ(hipc::receive(pipe.receive, &m), hipc::kRcvInvalidData);
  }
  hipc::Message good = messageWithId(9, 24);
  ASSERT_EQ(hipc::send(pipe.send, good), hipc::kSuccess);
  hipc::Message m;
  ASSERT_EQ(hipc::receive(pipe.receive, &m), hipc::kSuccess);
  EXPECT_EQ(m.id(), 9);
}

TEST(HelperTransport, ServicesAreFoundByNameUnderThePlatformRoot) {
  // Sends the platform paths to a temporary folder; root("/var/run/x") gives the real path of such
  // a file.
  wdtest::TempRoot root;
  hipc::SendRight port;
  EXPECT_EQ(hipc::lookUp("com.example.absent", &port), hipc::kUnknownService);
  hipc::ServiceListener listener;
  // Listener calls return 0 or an errno value, whereas lookUp answers with the transport's own
  // codes.
  ASSERT_EQ(hipc::ServiceListener::create("com.example.present", &listener), 0);
  struct stat st{};
  ASSERT_EQ(::stat(root("/var/run/com.example.present").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // The connection waits in the listener's queue until accept below, so one thread can play both
  // sides.
  ASSERT_EQ(hipc::lookUp("com.example.present", &port), hipc::kSuccess);
  hipc::Port conn;
  // Preset to a value that is unlikely to be the caller's, so the match below shows that accept
  // filled it in.
  uid_t uid = 12345;
  ASSERT_EQ(listener.accept(&conn, &uid), 0);
  EXPECT_EQ(uid, ::getuid());
  listener.close();
  EXPECT_NE(::stat(root("/var/run/com.example.present").c_str(), &st), 0);
}

// A service name becomes a file name under /var/run, so separators, dot names, blanks and control
// characters must not get through. The two sides report it differently: create gives EINVAL, while
// lookUp answers as it does for a service that doesn't exist.
TEST(HelperTransport, ServiceNamesThatAreNotOneFileNameAreRefused) {
  wdtest::TempRoot root;
  for (const char* name : {"", ".", "..", "../x", "a/b", "a b", "x\n"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(hipc::isValidServiceName(name));
    hipc::ServiceListener listener;
    EXPECT_EQ(hipc::ServiceListener::create(name, &listener), EINVAL);
    hipc::SendRight port;
    EXPECT_EQ(hipc::lookUp(name, &port), hipc::kUnknownService);
  }
  EXPECT_FALSE(hipc::isValidServiceName(std::string(129, 'a')));
  EXPECT_TRUE(hipc::isValidServiceName("com.vorlane.wendmire.dm-helper"));
}

TEST(HelperTransport, ASocketOfADeadServerIsReplacedAndALiveOneIsNot) {
  wdtest::TempRoot root;
  {
    // Leave a socket file behind without a listener, as a killed server does.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ::mkdir(root("/var").c_str(), 0755);
    ::mkdir(root("/var/run").c_str(), 0755);
    plat::sockets::UnixAddress addr;
    ASSERT_EQ(plat::sockets::UnixAddress::make(root("/var/run/com.example.stale"), &addr), 0);
    // bind creates the socket file and closing the descriptor doesn't remove it, so the path stays
    // with nobody listening.
    ASSERT_EQ(::bind(fd, addr.get(), addr.length()), 0);
    ::close(fd);
  }
  hipc::ServiceListener first;
  ASSERT_EQ(hipc::ServiceListener::create("com.example.stale", &first), 0);
  // `first` is still open here, which is the difference between this refusal and the takeover just
  // before.
  hipc::ServiceListener second;
  EXPECT_EQ(hipc::ServiceListener::create("com.example.stale", &second), EADDRINUSE);
  // The refused second listener must have left the first one's socket file in place.
  hipc::SendRight port;
  EXPECT_EQ(hipc::lookUp("com.example.stale", &port), hipc::kSuccess);
}

// A Unix socket address holds about a hundred characters of path (108 bytes on Linux), so a root
// of 150 or more can't be put into it whole.
TEST(HelperTransport, ADeepPlatformRootStillServes) {
  wdtest::TempRoot root;
  std::string deep = root.path();
  while (deep.size() < 150) {
    // Adds 26 characters a round and makes one level at a time, because mkdir doesn't create
    // parents.
    deep += "/a-rather-long-folder-name";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  plat::setRootForTesting(deep);
  hipc::ServiceListener listener;
  ASSERT_EQ(hipc::ServiceListener::create("com.example.deep", &listener), 0);
  hipc::SendRight port;
  EXPECT_EQ(hipc::lookUp("com.example.deep", &port), hipc::kSuccess);
  plat::setRootForTesting(root.path());
}

TEST(PortDeathWatch, FiresOnceWhenTheReceiverGoesAndNotAfterCancel) {
  Pipe watched;
  std::promise<void> fired;
  std::atomic<int> count{0};
  hipc::watchPortDeath(watched.send, [&] {
    // A promise throws when it is set twice, so just the first call sets it; the counter still
    // records any further one for the check at the end.
    if (++count == 1) fired.set_value();
  });
  Pipe cancelled;
  std::atomic<int> cancelledCount{0};
  auto token = hipc::watchPortDeath(cancelled.send, [&] { ++cancelledCount; });
  hipc::cancelPortDeathWatch(token);
  // Dropped before `watched`, so its hang-up is already pending when the other watch fires.
  cancelled.receive.reset();
  watched.receive.reset();
  fired.get_future().wait();
  // A third watch that fires proves the watch thread has handled the cancelled port's hang-up.
  Pipe last;
  std::promise<void> lastFired;
  hipc::watchPortDeath(last.send, [&] { lastFired.set_value(); });
  last.receive.reset();
  lastFired.get_future().wait();
  EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(cancelledCount.load(), 0);
}

}  // namespace
