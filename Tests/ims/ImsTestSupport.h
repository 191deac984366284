#pragma once
// What the client library's tests share: a recorder of delivered events, a client made against
// the fake IMS daemon under a temporary root, the system log's lines, comparison of messages as
// dictionaries (key order aside) and a usable ISIM record with the subscriber's view of it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Tests/Support/FakeSipvale.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"
#include "ims/IMSClient.h"
#include "ims/ImsIdentityRecords.h"

namespace imstest {

using namespace std::chrono_literals;

// Equal values, dictionaries compared without regard to key order.
inline bool sameValue(const vemo::object& a, const vemo::object& b) {
  if (a.isDictionary() && b.isDictionary()) {
    vemo::dict x(a), y(b);
    if (x.size() != y.size()) return false;
    bool same = true;
    x.forEach([&](const std::string& key, const vemo::object& value) {
      same = y.contains(key) && sameValue(value, y.get_value(key));
      return same;
    });
    return same;
  }
  if (a.isArray() && b.isArray()) {
    vemo::array x(a), y(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!sameValue(x.at(i), y.at(i))) return false;
    }
    return true;
  }
  return a.equals(b);
}

inline vemo::dict json(const std::string& text) { return vemo::dict(vemo::fromJson(text)); }

// An ISIM present and readable with the operator's identities and `proxy`.
inline ims::IsimFilesState usableIsim(const std::string& proxy) {
  ims::IsimFilesState isim;
  isim.present = true;
  isim.readable = true;
  isim.files.privateIdentity = "isim@operator.net";
  isim.files.publicIdentities = {"sip:isim@operator.net"};
  isim.files.domain = "operator.net";
  isim.files.simProxies = {proxy};
  return isim;
}

// The same identities as the subscriber service reads them from the SIM.
inline std::shared_ptr<subscriber::t_ims_info> readableImsInfo(const std::string& proxy) {
  auto info = std::make_shared<subscriber::t_ims_info>();
  info->readable = true;
  info->impi = "isim@operator.net";
  info->impu = {"sip:isim@operator.net"};
  info->domain = "operator.net";
  info->proxies = {proxy};
  return info;
}

struct Delivered {
  int32_t event;
  vemo::object dictionary;  // the null object for a null dictionary
};

// Collects what a callback gets; its context is the recorder.
class Recorder {
 public:
  static void callback(IMSClientEvent event, TsDictionaryRef dictionary, void* context) {
    auto* r = static_cast<Recorder*>(context);
    {
      std::lock_guard<std::mutex> held(r->fLock);
      r->fEvents.push_back({event, dictionary ? hvu::ts_to_vemo(dictionary) : vemo::object()});
    }
    r->fChanged.notify_all();
  }
  bool waitFor(size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, timeout, [&] { return fEvents.size() >= count; });
  }
  std::vector<Delivered> events() {
    std::lock_guard<std::mutex> held(fLock);
    return fEvents;
  }
  std::vector<int32_t> numbers() {
    std::lock_guard<std::mutex> held(fLock);
    std::vector<int32_t> out;
    for (const auto& e : fEvents) out.push_back(e.event);
    return out;
  }
  size_t size() {
    std::lock_guard<std::mutex> held(fLock);
    return fEvents.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<Delivered> fEvents;
};

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() { std::filesystem::create_directories(fRoot("/var/log")); }
  ~ClientFixture() override {
    if (fClient) TsRelease(fClient);
  }

  std::string logPath() const { return fRoot("/var/log/system.log"); }
  std::string systemLog() const { return wdtest::readFile(logPath()); }
  size_t logged(const std::string& text) const { return wdtest::countOf(systemLog(), text); }
  // Until the system log holds `text` `count` times.
  bool waitLog(const std::string& text, size_t count = 1) const {
    return wdtest::waitForLines(logPath(), text, count, 20s);
  }

  AgentClientRef create() {
    fClient = IMSClientCreate(kTsAllocatorDefault, fCaller, &Recorder::callback, &fEvents);
    return fClient;
  }
  // A client whose registration the fake daemon answered (event 3 delivered).
  void createRegistered(wdtest::FakeSipvale& sipvale) {
    ASSERT_TRUE(create());
    ASSERT_TRUE(sipvale.nextRequest("kRegistration"));
    ASSERT_TRUE(fEvents.waitFor(1));
  }
  bool subscribe(IMSClientEvent event, Recorder& recorder) {
    return IMSClientRegisterForNotification(fClient, event, true, &Recorder::callback, &recorder);
  }

  wdtest::TempRoot fRoot;
  dispatch::QueueRef fCaller = dispatch::createSerialQueue("test.caller");
  Recorder fEvents;
  AgentClientRef fClient = nullptr;
};

}  // namespace imstest
