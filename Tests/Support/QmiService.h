#pragma once
// A QMI service for tests: serves the seqpacket socket of one service type under the current
// platform root (make a TempRoot first), keeps every request a client sends and answers each
// through a replaceable responder (success without TLVs by default). Indications, server errors
// and the service's end are the test's to send.
//
//   wdtest::TempRoot root;
//   wdtest::QmiService service(225);
//   ... client->start() ...
//   ASSERT_TRUE(service.waitForClient());
//   service.sendIndication(qmi::Message(46));
//   ASSERT_TRUE(service.waitForRequests(1));

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/libquorse/QrsQmiClient.h"

namespace wdtest {

class QmiService {
 public:
  struct Request {
    uint16_t txn;
    qmi::Message message;
    std::vector<uint8_t> record;  // as it came, header included
  };
  // What to answer a request with: its TLVs; nullopt sends nothing.
  using Responder = std::function<std::optional<qmi::Message>(const qmi::Message& request)>;

  explicit QmiService(uint32_t serviceType) {
    const std::string path = plat::path(QrsQmiClient::socketDevicePath(serviceType));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    plat::sockets::UnixAddress address;
    EXPECT_EQ(plat::sockets::UnixAddress::make(path, &address), 0);
    EXPECT_EQ(::bind(fListen, address.get(), address.length()), 0);
    EXPECT_EQ(::listen(fListen, 4), 0);
    fThread = std::thread([this] { serve(); });
  }
  ~QmiService() {
    ::shutdown(fListen, SHUT_RDWR);
    closeClient();
    fThread.join();
    ::close(fListen);
  }

  void setResponder(Responder responder) {
    std::lock_guard<std::mutex> g(fLock);
    fResponder = std::move(responder);
  }
  // A response whose TLV 0x02 reports `error`.
  static qmi::Message failure(uint16_t msgId, uint16_t error) {
    qmi::Message m(msgId);
    m.addTlv(QrsQmiClient::kResultTlv, {1, 0, static_cast<uint8_t>(error & 0xFF), static_cast<uint8_t>(error >> 8)});
    return m;
  }

  bool waitForClient() {
    std::unique_lock<std::mutex> l(fLock);
    return fCond.wait_for(l, std::chrono::seconds(20), [&] { return fClient >= 0; });
  }
  bool waitForRequests(size_t count) {
    std::unique_lock<std::mutex> l(fLock);
    return fCond.wait_for(l, std::chrono::seconds(20), [&] { return fRequests.size() >= count; });
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(fLock);
    return fRequests;
  }

  void sendIndication(const qmi::Message& m) { sendRecord(QrsQmiClient::frame(QrsQmiClient::kKindIndication, 0, m)); }
  void sendServerError() { sendRecord(QrsQmiClient::frame(QrsQmiClient::kKindServerError, 0, qmi::Message())); }
  void sendRecord(const std::vector<uint8_t>& record) {
    int fd = client();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
  }
  // The service goes away: the client sees its end.
  void closeClient() {
    int fd = client();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  int client() {
    std::lock_guard<std::mutex> g(fLock);
    return fClient;
  }
  void serve() {
    int fd = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> g(fLock);
      fClient = fd;
    }
    fCond.notify_all();
    std::vector<uint8_t> buffer(70000);
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      Request r;
      r.record.assign(buffer.begin(), buffer.begin() + n);
      if (n >= 5) {
        r.txn = static_cast<uint16_t>(buffer[1] | (buffer[2] << 8));
        r.message = qmi::Message(static_cast<uint16_t>(buffer[3] | (buffer[4] << 8)));
        r.message.parseTlvs(buffer.data() + 5, static_cast<size_t>(n) - 5);
      }
      std::optional<qmi::Message> reply;
      {
        std::lock_guard<std::mutex> g(fLock);
        reply = fResponder ? fResponder(r.message) : std::optional<qmi::Message>(qmi::Message(r.message.msgId()));
        fRequests.push_back(r);
      }
      fCond.notify_all();
      if (reply) {
        auto record = QrsQmiClient::frame(QrsQmiClient::kKindResponse, r.txn, *reply);
        ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
      }
    }
    std::lock_guard<std::mutex> g(fLock);
    ::close(fd);
    fClient = -2;
  }

  std::mutex fLock;
  std::condition_variable fCond;
  int fListen = -1;
  int fClient = -1;
  Responder fResponder;
  std::vector<Request> fRequests;
  std::thread fThread;
};

}  // namespace wdtest
