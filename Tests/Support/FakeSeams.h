#pragma once
// Fakes of the seams of Source/Base/, so that handler and event tests run in-process: a
// registry that installers fill and whose handlers a test calls directly, a client-event sink
// that keeps what is pushed, and a sender-permission query that grants a fixed set.
//
//   wdtest::FakeRequestHandlerRegistry registry;
//   installDiagnosticsHandlers(registry);
//   vemo::dict reply = registry.call("kZIVPropertyOperation", request);
//
//   wdtest::FakeClientEventSink sink;            // bound while it lives
//   sendPhoneNumberRegistrationState(true);
//   ASSERT_EQ(sink.events().size(), 1u);

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/Base/SenderPermission.h"

namespace wdtest {

class FakeRequestHandlerRegistry : public RequestHandlerRegistry {
 public:
  struct Entry {
    std::string name;
    Handler plain = nullptr;
    ReplyHandler withReply = nullptr;
    PermissionId permission = kPermissionNever;
  };

  void addHandler(const std::string& name, Handler handler, PermissionId permission) override {
    fEntries.push_back(Entry{name, handler, nullptr, permission});
  }
  void addReplyHandler(const std::string& name, ReplyHandler handler, PermissionId permission) override {
    fEntries.push_back(Entry{name, nullptr, handler, permission});
  }

  // Every installer of this process, in registration order, as the request server runs them.
  void installAll() {
    for (Installer installer : requestHandlerInstallers()) installer(*this);
  }

  // Everything added, in order, duplicates kept.
  const std::vector<Entry>& entries() const { return fEntries; }

  // One registration a handler group should make: its name, whether it answers, its permission.
  struct Expected {
    const char* name;
    bool reply;
    PermissionId permission;
  };
  // Expects exactly `expected` to have been added, in that order; answers how many of the
  // entries are plain handlers.
  size_t expectInOrder(const std::vector<Expected>& expected) const {
    EXPECT_EQ(fEntries.size(), expected.size());
    if (fEntries.size() != expected.size()) return 0;
    size_t plain = 0;
    for (size_t i = 0; i < fEntries.size(); ++i) {
      EXPECT_EQ(fEntries[i].name, expected[i].name) << i;
      EXPECT_EQ(fEntries[i].withReply != nullptr, expected[i].reply) << expected[i].name;
      EXPECT_EQ(fEntries[i].permission, expected[i].permission) << expected[i].name;
      plain += fEntries[i].plain != nullptr;
    }
    return plain;
  }
  const Entry* find(const std::string& name) const {
    auto it = std::find_if(fEntries.begin(), fEntries.end(), [&](const Entry& e) { return e.name == name; });
    return it == fEntries.end() ? nullptr : &*it;
  }

  // Runs the reply handler of `name` on this thread with an empty reply and returns the reply
  // (the null dictionary when the handler took it over). A name without a reply handler gives
  // the null dictionary too.
  vemo::dict call(const std::string& name, const vemo::dict& request) const {
    const Entry* e = find(name);
    if (!e || !e->withReply) return vemo::dict::nullDict();
    vemo::dict reply;
    e->withReply(request, reply);
    return reply;
  }
  // Runs the handler without a reply; false when `name` has none.
  bool send(const std::string& name, const vemo::dict& request) const {
    const Entry* e = find(name);
    if (!e || !e->plain) return false;
    e->plain(request);
    return true;
  }

 private:
  std::vector<Entry> fEntries;
};

// Bound from construction to destruction; events may arrive from any thread.
class FakeClientEventSink : public ClientEventSink {
 public:
  struct Event {
    std::string form;  // "event", "legacy", "public-variant" or "connection"
    HvEvent event;
    vemo::dict data;
    vemo::object additional;
    std::vector<int32_t> args;     // the legacy form's numbers
    vemo::object reducedAdditional;  // the public-variant form's reduced detail
    std::vector<std::string> texts;  // the legacy form's three texts
    vemo::object target;             // the connection form's client connection
  };

  FakeClientEventSink() : fPrevious(&clientEventSink()) { bindClientEventSink(this); }
  ~FakeClientEventSink() override { bindClientEventSink(fPrevious); }
  FakeClientEventSink(const FakeClientEventSink&) = delete;
  FakeClientEventSink& operator=(const FakeClientEventSink&) = delete;

  void sendEventToClients(HvEvent event, const vemo::dict& data, const vemo::object& additional) override {
    add(Event{"event", event, data, additional, {}, vemo::object(), {}, vemo::object()});
  }
  void sendLegacyEventToClients(HvEvent event, uint32_t argCount, const int32_t* args, const uint8_t[16],
                                const std::string& str1, const std::string& str2, const std::string& longStr, bool,
                                bool, bool) override {
    add(Event{"legacy", event, vemo::dict::nullDict(), vemo::object(),
              args ? std::vector<int32_t>(args, args + argCount) : std::vector<int32_t>(), vemo::object(),
              {str1, str2, longStr}, vemo::object()});
  }
  void sendEventWithPublicVariant(HvEvent event, const vemo::dict& data, const vemo::object& fullAdditional,
                                  const vemo::object& reducedAdditional) override {
    add(Event{"public-variant", event, data, fullAdditional, {}, reducedAdditional, {}, vemo::object()});
  }
  void sendEventToConnection(const vemo::object& connection, HvEvent event, const vemo::dict& data,
                             const vemo::object& additional) override {
    add(Event{"connection", event, data, additional, {}, vemo::object(), {}, connection});
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fEvents;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(fLock);
    fEvents.clear();
  }
  // Waits until `count` events have arrived.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(fLock);
    return fCond.wait_for(lock, timeout, [&] { return fEvents.size() >= count; });
  }

 private:
  void add(Event e) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fEvents.push_back(std::move(e));
    }
    fCond.notify_all();
  }
  ClientEventSink* fPrevious;  // the request server's, or the dropping one
  mutable std::mutex fLock;
  std::condition_variable fCond;
  std::vector<Event> fEvents;
};

// Grants `granted` to the sender of any message while it lives.
class FakeSenderPermission {
 public:
  explicit FakeSenderPermission(std::set<PermissionId> granted) : fPrevious(senderPermissionQuery()) {
    std::lock_guard<std::mutex> lock(mutex());
    grantedSet() = std::move(granted);
    bindSenderPermissionQuery(&query);
  }
  ~FakeSenderPermission() { bindSenderPermissionQuery(fPrevious); }
  FakeSenderPermission(const FakeSenderPermission&) = delete;
  FakeSenderPermission& operator=(const FakeSenderPermission&) = delete;

 private:
  static bool query(const vemo::object&, PermissionId permission) {
    std::lock_guard<std::mutex> lock(mutex());
    return grantedSet().count(permission) != 0;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<PermissionId>& grantedSet() {
    static std::set<PermissionId> s;
    return s;
  }
  SenderPermissionQuery fPrevious;
};

}  // namespace wdtest
