#include "Platform/Sockets/UnixSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Files/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using plat::sockets::UnixAddress;

// A listener bound at `address`, and a client that connects to it through a second address of
// the same path: both forms must name the same socket file.
void expectBindAndConnect(const std::string& hostPath) {
  UnixAddress bindAt, connectTo;
  ASSERT_EQ(UnixAddress::make(hostPath, &bindAt), 0) << hostPath;
  int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, bindAt.get(), bindAt.length()), 0) << bindAt.text() << ": " << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::access(hostPath.c_str(), F_OK), 0) << "the socket file is not where it was asked for";
  ASSERT_EQ(UnixAddress::make(hostPath, &connectTo), 0);
  int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(client, connectTo.get(), connectTo.length()), 0) << std::strerror(errno);
  ::close(client);
  ::close(listener);
}

TEST(UnixAddress, ShortAndDeepPathsBothReachTheSameSocket) {
  wdtest::TempRoot root;
  expectBindAndConnect(root("/s"));
  // Deeper than sun_path allows: reached through the folder's descriptor.
  std::string deep = "/" + std::string(60, 'a') + "/" + std::string(60, 'b');
  ASSERT_EQ(plat::files::makeFolders(plat::files::At::device(deep)), 0);
  const std::string longPath = root(deep + "/service.socket");
  ASSERT_GE(longPath.size(), sizeof(sockaddr_un::sun_path));
  UnixAddress a;
  ASSERT_EQ(UnixAddress::make(longPath, &a), 0);
  EXPECT_EQ(a.text().rfind("/proc/self/fd/", 0), 0u) << a.text();
  expectBindAndConnect(longPath);
}

TEST(UnixAddress, PathsThatCannotBeAddressedAreRefused) {
  wdtest::TempRoot root;
  UnixAddress a;
  EXPECT_EQ(UnixAddress::make(root("/") + std::string(200, 'n'), &a), ENAMETOOLONG);  // the name alone too long
  EXPECT_EQ(UnixAddress::make(std::string(200, 'x'), &a), ENAMETOOLONG);              // no folder to go through
  EXPECT_EQ(UnixAddress::make(root("/missing/") + std::string(100, 'm'), &a), ENOENT);
  EXPECT_EQ(UnixAddress::make("", &a), ENAMETOOLONG);
}

TEST(UnixAddress, InAnOpenFolderTheCallersDescriptorIsUsed) {
  wdtest::TempRoot root;
  std::string deep = "/" + std::string(100, 'd');
  ASSERT_EQ(plat::files::makeFolders(plat::files::At::device(deep)), 0);
  int folder = ::open(root(deep).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  UnixAddress a;
  ASSERT_EQ(UnixAddress::makeIn(root(deep), folder, "name", &a), 0);
  EXPECT_EQ(a.text(), "/proc/self/fd/" + std::to_string(folder) + "/name");
  EXPECT_EQ(UnixAddress::makeIn(root(deep), -1, "name", &a), ENAMETOOLONG);
  ASSERT_EQ(UnixAddress::makeIn(root(""), -1, "short", &a), 0);
  EXPECT_EQ(a.text(), root("/short"));
  ::close(folder);
}

bool isCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(Descriptors, TravelWithTheirRecordAndWorkOnTheOtherSide) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  int pipes[3][2];
  for (auto& p : pipes) ASSERT_EQ(::pipe(p), 0);
  int sendFds[3] = {pipes[0][1], pipes[1][1], pipes[2][1]};
  char head[] = "he", tail[] = "llo";
  iovec out[2] = {{head, 2}, {tail, 3}};
  ASSERT_EQ(plat::sockets::sendWithDescriptors(pair[0], out, 2, sendFds, 3), 5);
  ASSERT_EQ(plat::sockets::sendWithDescriptors(pair[0], out, 1, nullptr, 0), 2);  // a plain record

  char buffer[16] = {};
  iovec in{buffer, sizeof buffer};
  std::vector<int> got;
  int flags = -1;
  ASSERT_EQ(plat::sockets::receiveWithDescriptors(pair[1], &in, 1, 8, &got, &flags), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(flags & (MSG_TRUNC | MSG_CTRUNC), 0);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(isCloseOnExec(got[i]));
    char c = static_cast<char>('0' + i);
    ASSERT_EQ(::write(got[i], &c, 1), 1);  // the received descriptor is the pipe's write end
    char back = 0;
    ASSERT_EQ(::read(pipes[i][0], &back, 1), 1);
    EXPECT_EQ(back, c);
    ::close(got[i]);
  }
  got.clear();
  ASSERT_EQ(plat::sockets::receiveWithDescriptors(pair[1], &in, 1, 8, &got, &flags), 2);
  EXPECT_TRUE(got.empty());

  // More descriptors than the receiver takes: it learns so, and keeps those it got.
  ASSERT_EQ(plat::sockets::sendWithDescriptors(pair[0], out, 2, sendFds, 3), 5);
  ASSERT_EQ(plat::sockets::receiveWithDescriptors(pair[1], &in, 1, 1, &got, &flags), 5);
  EXPECT_NE(flags & MSG_CTRUNC, 0);
  EXPECT_EQ(got.size(), 1u);
  for (int fd : got) ::close(fd);
  got.clear();
  // A record cut short by a small buffer.
  ASSERT_EQ(plat::sockets::sendWithDescriptors(pair[0], out, 2, nullptr, 0), 5);
  iovec small{buffer, 2};
  ASSERT_EQ(plat::sockets::receiveWithDescriptors(pair[1], &small, 1, 8, &got, &flags), 2);
  EXPECT_NE(flags & MSG_TRUNC, 0);

  // Too many to send at all; the peer's end reads as 0.
  std::vector<int> tooMany(plat::sockets::kMaxDescriptors + 1, pipes[0][1]);
  errno = 0;
  EXPECT_EQ(plat::sockets::sendWithDescriptors(pair[0], out, 1, tooMany.data(), tooMany.size()), -1);
  EXPECT_EQ(errno, EINVAL);
  ::close(pair[0]);
  EXPECT_EQ(plat::sockets::receiveWithDescriptors(pair[1], &in, 1, 8, &got, &flags), 0);
  ::close(pair[1]);
  for (auto& p : pipes) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

// Stream sockets by path: a live listener keeps its path, an ended one's file is replaced, and a
// path nobody listens on refuses.
TEST(StreamSockets, ALiveListenerKeepsItsPathAndAnEndedOnesFileIsReplaced) {
  wdtest::TempRoot root;
  const std::string path = root("/pair.sock");
  EXPECT_EQ(plat::sockets::connectStream(path), -1);
  EXPECT_EQ(errno, ENOENT);

  int first = plat::sockets::listenStream(path, 4);
  ASSERT_GE(first, 0) << std::strerror(errno);
  int client = plat::sockets::connectStream(path);
  ASSERT_GE(client, 0);
  int served = ::accept4(first, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  ASSERT_EQ(::write(client, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(served, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(served);
  ::close(client);
  // Its probe reaches the live listener, which sees a connection that ends at once.
  EXPECT_EQ(plat::sockets::listenStream(path, 4), -1);
  EXPECT_EQ(errno, EADDRINUSE);

  ::close(first);  // its file stays, nobody answers on it
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(plat::sockets::connectStream(path), -1);
  int second = plat::sockets::listenStream(path, 4);
  ASSERT_GE(second, 0) << std::strerror(errno);
  int again = plat::sockets::connectStream(path);
  EXPECT_GE(again, 0);
  ::close(again);
  ::close(second);
}

}  // namespace
