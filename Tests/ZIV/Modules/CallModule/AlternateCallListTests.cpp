// The alternate call list behind the real call-model handlers of the request server in this
// process, without a radio module (model mask 0x1). Reporters, providers and listeners are
// copies of vemoctl granted "phone", each a real process on its own connection.
#include "ZIV/Modules/CallModule/AlternateCallList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/TraceFacades.h"
#include "Source/ModelMask.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/VemoctlClient.h"
#include "ZIV/Modules/CallModule/CallValues.h"
#include "ZIV/Source/Common/ProviderConnections.h"

namespace {

namespace fs = std::filesystem;
using Uuid = AlternateCallList::UuidBytes;

// Runs the alternate call list behind the request server of this process and reaches it in two
// ways: directly through AlternateCallList, and through vemoctl children that report calls,
// register providers, dial and listen. Events are read in order from each client, so the tests
// prove that nothing was sent by causing one more event and checking that it comes next. Requests
// sent without a reply are followed through the log lines in fLines. The low four bits of a call's
// flags are its status; event 115 reports a status, 116 a dial and 117 an answer.
constexpr uint32_t kRadioLess = 0x1;
// Posted when a dial finds no provider: this one for the kind [4, 1], the next for [16, 2].
constexpr const char* kVideoLaunch = "com.vorlane.private.telephony.vistacall_launchnotification";
constexpr const char* kAudioLaunch = "com.vorlane.private.telephony.vistacall_audio_launchnotification";

// Gives the text form in which the log lines name a call, for use with hasLine.
std::string textOf(const Uuid& uuid) {
  TsUUIDBytes raw{};
  std::memcpy(raw.byte, uuid.data(), 16);
  return uuidToString(uuidFromBytes(raw));
}
// A value that is not data, or not 16 bytes long, gives the zero UUID, so a bad reply fails as an
// unequal UUID and no bytes are read past its end.
Uuid uuidOf(const vemo::object& value) {
  Uuid out{};
  const std::vector<uint8_t> bytes = value.isData() ? value.dataValue() : std::vector<uint8_t>();
  if (bytes.size() == 16) std::memcpy(out.data(), bytes.data(), 16);
  return out;
}
// Yields the UUID as a JSON data value that can be pasted straight into a request string.
std::string json(const Uuid& uuid) { return vemo::toJson(vemo::makeData(uuid.data(), uuid.size())); }

// What an event says about one call.
struct Seen {
  int64_t event = -1;
  Uuid uuid{};
  vemo::dict call;  // "kHvCallProcessing"
  // For flags of 0x10000A04 this is 4.
  uint32_t status() const { return static_cast<uint32_t>(call.getInt64("kCallFlags")) & 0xf; }
};
Seen seen(const vemo::dict& message) {
  Seen s;
  s.event = message.getInt64("kEvent", -1);
  // The call sits two dictionaries deep. If either is missing, call stays empty and uuid stays
  // zero.
  s.call = vemo::dict(vemo::dict(message.get_value("kNotificationAdditional")).get_value("kHvCallProcessing"));
  if (s.call) s.uuid = uuidOf(s.call.get_value("kUuid"));
  return s;
}

class AlternateCallListTest : public wdtest::RestFixture {
 protected:
  // Grants are tied to an executable path and a user, so two copies of the same vemoctl get
  // different rights: phone-client "phone" and spi-client "spi". Both entries carry the effective
  // user of this process, as which the children run.
  void prepareRoot() override {
    fs::create_directories(fRoot("/usr/bin"));
    fs::remove(fRoot("/etc/vemo/entitlements.json"));
    std::ofstream(fRoot("/etc/vemo/entitlements.json"))
        << R"({"entries": [{"executable": "/usr/bin/phone-client", "uid": )" << ::geteuid()
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["phone"]}},)"
        << R"({"executable": "/usr/bin/spi-client", "uid": )" << ::geteuid()
        << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  }
  void SetUp() override {
    RestFixture::SetUp();
    // The list belongs to the process and not to the fixture, so calls and providers of an earlier
    // test would still be in it.
    alternate_call_list::testing::reset();
    setModelMask(kRadioLess);
    fPhone = vemoctl("phone-client");
    fSpi = vemoctl("spi-client");
  }
  void TearDown() override {
    // The mask is global as well and is put back before the base fixture is taken down.
    setModelMask(0);
    alternate_call_list::testing::reset();
    RestFixture::TearDown();
  }
  // Counts over the lines gathered so far in the test, so a message expected a second time is
  // awaited with times set to 2.
  bool hasLine(const std::string& text, size_t times = 1) { return fLines->waitFor(text, times); }

  // A call reported in-process (no client): its UUID.
  Uuid addHere(uint32_t flags, double start = 0, const std::string& source = "watch") {
    Uuid uuid{};
    // The empty object means that no client owns the call: it does not vanish with a connection
    // and counts towards no user's limit.
    EXPECT_TRUE(AlternateCallList::add("5551234", "Ann", source, flags, start, 0, vemo::object(), &uuid));
    return uuid;
  }
  // A call reported by `client` with "kCallAdd": its UUID.
  Uuid report(wdtest::VemoctlClient& client, int types, const std::string& address = "5551234") {
    // Waits for the reply, so the call is in the list when this returns. Status 3 is fixed here; a
    // refused call has no "kUuid" and yields the zero UUID.
    vemo::dict reply = client.request(R"({"kRequest":"kCallAdd","kCallStatus":3,"kCallTypes":)" + std::to_string(types) +
                                      R"(,"kAddress":")" + address + R"(","kSource":"watch"})");
    return uuidOf(reply.get_value("kUuid"));
  }
  Uuid registerProvider(wdtest::VemoctlClient& client, int types, int provider) {
    vemo::dict reply = client.request(R"({"kRequest":"kCallRegisterService","kCallTypes":)" + std::to_string(types) +
                                      R"(,"kProvider":)" + std::to_string(provider) + "}");
    // Success is the absence of "kPosixError"; refusals are tested with raw requests instead.
    EXPECT_FALSE(reply.contains("kPosixError")) << reply.description();
    return uuidOf(reply.get_value("kUuid"));
  }
  std::string dialService(wdtest::VemoctlClient& client, int types, int provider) {
    // Returns the reply as text, so that callers can tell the accepted dial from the empty "{}" of
    // a refused one.
    return vemo::toJson(client.request(R"({"kRequest":"kCallModelDialService","kAddress":"5550199","kSource":"watch","kCallTypes":)" +
                                       std::to_string(types) + R"(,"kProvider":)" + std::to_string(provider) + "}"));
  }
  // A fresh copy on each call, so it must be taken again after a change. Indexing it with an
  // unknown UUID gives a default entry and not an error.
  std::map<Uuid, AlternateCallList::AlternateCall> stored() {
    std::map<Uuid, AlternateCallList::AlternateCall> out;
    for (const auto& call : AlternateCallList::getAllCalls()) out[call.fUuid] = call;
    return out;
  }

  std::string fPhone;
  std::string fSpi;  // may see the full call event
};

TEST_F(AlternateCallListTest, AnAddedCallReachesEveryClientWithoutItsMiddleByte) {
  // The two listeners ask for the same event and differ in their grant, which decides how much of
  // the call they see.
  wdtest::VemoctlClient full(fSpi, {115});
  wdtest::VemoctlClient reduced(fPhone, {115});  // registered as the public alternate
  ASSERT_TRUE(full.ready() && reduced.ready());

  const Uuid uuid = addHere(0x10000A04, 1000.25);
  Seen a = seen(full.nextEvent());
  EXPECT_EQ(a.event, 115);
  EXPECT_EQ(a.uuid, uuid);
  // The byte 0x0A in bits 8 to 15 is cleared: 0x10000A04 goes out as 0x10000004.
  EXPECT_EQ(a.call.getInt64("kCallFlags"), 0x10000004);
  EXPECT_EQ(a.call.getString("kPhoneNumber"), "5551234");
  // The call was added with the name "Ann", but the event does not bring it even to the client
  // that sees the number.
  EXPECT_EQ(a.call.getString("kCallName"), "");
  EXPECT_EQ(a.call.getString("kSource"), "watch");
  // The start time 1000.25 goes out in whole seconds.
  EXPECT_EQ(a.call.getInt64("kCallStartTime"), 1000);
  EXPECT_EQ(a.call.getInt64("kCallDuration"), 0);
  Seen b = seen(reduced.nextEvent());
  EXPECT_EQ(b.event, 115);
  EXPECT_EQ(b.call.getString("kPhoneNumber"), "");
  EXPECT_EQ(b.call.getInt64("kCallFlags"), 0x10000004);
  // What the list keeps is the word as reported.
  EXPECT_EQ(stored()[uuid].fFlags, 0x10000A04u);
  EXPECT_TRUE(hasLine("Created new call [" + textOf(uuid) + "]"));

  // A reporting client holds the memory-pressure assertion for as long as its call lasts.
  wdtest::VemoctlClient reporter(fPhone, {});
  const Uuid reported = report(reporter, 4);
  // Takes the event of the reporter's own call and checks it against the UUID from the reply.
  EXPECT_EQ(seen(full.nextEvent()).uuid, reported);
  EXPECT_EQ(WdVemoServer::copyAssertionHolders("pruvel"), std::vector<std::string>{"alt-call-model"});
  reporter.send(R"({"kRequest":"kCallModelUpdateCallStatus","kUuid":)" + json(reported) + R"(,"kCallStatus":5})");
  EXPECT_TRUE(WdVemoServer::copyAssertionHolders("pruvel").empty());
}

TEST_F(AlternateCallListTest, OnlyTheReporterUpdatesItsCall) {
  wdtest::VemoctlClient listener(fPhone, {115});
  wdtest::VemoctlClient reporter(fPhone, {});
  wdtest::VemoctlClient other(fPhone, {});
  ASSERT_TRUE(listener.ready() && reporter.ready() && other.ready());
  const Uuid uuid = report(reporter, 4);
  ASSERT_EQ(seen(listener.nextEvent()).uuid, uuid);
  // The times are 100.0 and 101.6, so an applied update carries a duration of 1.6 s. The update is
  // sent without awaiting a reply; its effect is read from events and log lines.
  auto update = [&](wdtest::VemoctlClient& who, int64_t status) {
    who.send(R"({"kRequest":"kCallModelUpdateCallStatus","kUuid":)" + json(uuid) + R"(,"kCallStatus":)" +
             std::to_string(status) + R"(,"kCallStartTime":100.0,"kCallEndTime":101.6})");
  };

  // Another "phone" client changes nothing, and learns nothing more than of an unknown call.
  update(other, 0);
  // The refusal uses the same words as for a UUID that is not in the list.
  EXPECT_TRUE(hasLine("Update failed for invalid call [" + textOf(uuid) + "]"));
  EXPECT_EQ(stored()[uuid].fFlags & 0xf, 3u);

  struct Case {
    int64_t status;
    bool applied;
  };
  // Refused statuses stand between applied ones so that the next applied event exposes any that
  // slipped through. A client may not set 7, though the list itself knows it as the waiting
  // status. Status 5 is left for last because it removes the call.
  const Case cases[] = {{0, true}, {2, false}, {1, true}, {6, false}, {3, true}, {7, false}, {4, true}, {8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    update(reporter, c.status);
    if (!c.applied) continue;  // the next event shows that nothing went out
    Seen s = seen(listener.nextEvent());
    EXPECT_EQ(s.uuid, uuid);
    EXPECT_EQ(s.status(), static_cast<uint32_t>(c.status));
    EXPECT_EQ(s.call.getInt64("kCallDuration"), 2);  // 1.6 s, to the nearest second
    EXPECT_TRUE(hasLine("Updating call [" + textOf(uuid) + "] to " + std::to_string(c.status)));
  }
  update(reporter, 5);
  Seen last = seen(listener.nextEvent());
  EXPECT_EQ(last.uuid, uuid);
  EXPECT_EQ(last.status(), 5u);
  EXPECT_TRUE(hasLine("Disconnected call [" + textOf(uuid) + "]"));
  // A disconnect reported by the owner takes the call out of the list, which is why the update
  // after it finds no call.
  EXPECT_EQ(AlternateCallList::callCount(), 0u);
  update(reporter, 0);
  // The second such line: the first came from the other client's attempt above.
  EXPECT_TRUE(hasLine("Update failed for invalid call [" + textOf(uuid) + "]", 2));
}

TEST_F(AlternateCallListTest, TheNextCallInfoWalksTheCallsInUuidOrder) {
  wdtest::VemoctlClient listener(fPhone, {115});
  ASSERT_TRUE(listener.ready());
  for (int i = 0; i < 3; ++i) addHere(0x10000003, 1000.7);
  // Takes the three added events off the queue, so that the next one read belongs to the update.
  for (int i = 0; i < 3; ++i) listener.nextEvent();
  const std::vector<AlternateCallList::AlternateCall> calls = AlternateCallList::getAllCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_LT(calls[0].fUuid, calls[1].fUuid);
  EXPECT_LT(calls[1].fUuid, calls[2].fUuid);
  const Uuid third = calls[2].fUuid;
  // The third call lasts 1001.9 - 1000.7 = 1.2 s. The event rounds that to 1, while the next-call
  // reply below raises it to 2, so the two paths must not be expected to agree.
  ASSERT_TRUE(AlternateCallList::updateCall(third, 0, 1000.7, 1001.9, vemo::object()));
  EXPECT_EQ(seen(listener.nextEvent()).call.getInt64("kCallDuration"), 1);  // 1.2 s, rounded

  wdtest::VemoctlClient asker(fPhone, {});
  // The cookie carries the position in its upper half: 131072 is 2 << 16, so the call at index 2
  // is returned together with the cookie 3 << 16 for the one after it.
  vemo::dict next = asker.request(R"({"kRequest":"kCallModelGetNextCallInfo","kCallTypes":4,"kCallCookie":131072})");
  EXPECT_EQ(uuidOf(next.get_value("kUuid")), third);
  EXPECT_EQ(next.getInt64("kCallCookie"), 3 << 16);
  // The fraction is cut, not rounded: 1000.7 becomes 1000.
  EXPECT_EQ(next.getInt64("kCallStartTime"), 1000);
  EXPECT_EQ(next.getInt64("kCallDuration"), 2);  // 1.2 s, raised
  // 196608 is 3 << 16, one past the last of three calls, and the empty reply ends the walk.
  EXPECT_EQ(vemo::toJson(asker.request(R"({"kRequest":"kCallModelGetNextCallInfo","kCallTypes":4,"kCallCookie":196608})")),
            "{}");
}

TEST_F(AlternateCallListTest, OnlyAnSpiClientSeesWhoIsCalling) {
  addHere(0x10000000, 1000.5);
  wdtest::VemoctlClient phone(fPhone, {});
  wdtest::VemoctlClient spi(fSpi, {});
  ASSERT_TRUE(phone.ready() && spi.ready());
  for (const char* request : {R"({"kRequest":"kCallModelGetAllCallInfo","kCallTypes":4})",
                              R"({"kRequest":"kCallModelGetNextCallInfo","kCallTypes":4,"kCallCookie":0})"}) {
    SCOPED_TRACE(request);
    // One request answers with an array and the other with the call itself; this picks the first
    // entry or the reply, so that the same checks fit both.
    auto entryOf = [](const vemo::dict& reply) {
      return reply.contains("kCallArray") ? vemo::dict(vemo::array(reply.get_value("kCallArray")).at(0)) : reply;
    };
    vemo::dict reduced = entryOf(phone.request(request));
    vemo::dict full = entryOf(spi.request(request));
    EXPECT_FALSE(reduced.contains("kPhoneNumber"));
    EXPECT_FALSE(reduced.contains("kCallName"));
    EXPECT_EQ(full.getString("kPhoneNumber"), "5551234");
    EXPECT_EQ(full.getString("kCallName"), "Ann");
    // The UUID is not withheld, so a "phone" client can still name the call in a later request.
    EXPECT_EQ(reduced.get_value("kUuid").dataValue(), full.get_value("kUuid").dataValue());
  }
}

TEST_F(AlternateCallListTest, ProvidersAreFoundByTheirKindAndByTheirUuid) {
  wdtest::VemoctlClient provider(fPhone, {});
  wdtest::VemoctlClient dialer(fPhone, {});
  wdtest::VemoctlClient other(fPhone, {});
  ASSERT_TRUE(provider.ready() && dialer.ready() && other.ready());

  const Uuid video = registerProvider(provider, 4, 1);
  EXPECT_TRUE(hasLine("Registered service provider [4, 1]"));
  // 17 is EEXIST: a kind can have one provider at a time, even when the same client asks again.
  EXPECT_EQ(vemo::toJson(provider.request(R"({"kRequest":"kCallRegisterService","kCallTypes":4,"kProvider":1})")),
            R"({"kPosixError":17})");
  EXPECT_TRUE(hasLine("Failed to register service provider - reason: 17"));
  // 22 is EINVAL; a kind without call types is refused.
  EXPECT_EQ(vemo::toJson(provider.request(R"({"kRequest":"kCallRegisterService","kCallTypes":0,"kProvider":1})")),
            R"({"kPosixError":22})");
  // No registration returned this UUID, so the answer is 2, ENOENT.
  provider.send(R"({"kRequest":"kCallUnregisterService","kUuid":)" + json(Uuid{9}) + "}");
  EXPECT_TRUE(hasLine("Failed to unregister service provider - reason: 2]"));

  // Kinds that an ordering of both fields at once would have taken for one another.
  struct Kind {
    int types;
    int provider;
    const char* typeName;
  };
  // Take an ordering that calls one kind smaller only if both its fields are smaller. Neither of
  // [4, 2] and [16, 1] would then come before the other, and a map would treat them as the same
  // key.
  const Kind kinds[] = {{4, 1, "kHvCallTypeVideoConference"},
                        {4, 2, "kHvCallTypeVideoConference"},
                        {16, 2, "kHvCallTypeAudioConference"},
                        {16, 1, "kHvCallTypeAudioConference"}};
  // [4, 1] is registered already and would be refused with 17, so the loop below skips it.
  std::map<std::pair<int, int>, Uuid> uuids{{{4, 1}, video}};
  for (const Kind& k : kinds) {
    if (k.types != 4 || k.provider != 1) uuids[{k.types, k.provider}] = registerProvider(provider, k.types, k.provider);
  }
  for (const Kind& k : kinds) {
    SCOPED_TRACE(std::to_string(k.types) + ", " + std::to_string(k.provider));
    EXPECT_EQ(dialService(dialer, k.types, k.provider), R"({"kCallModelDialService":true})");
    // The request comes back to the client that dialled, although it subscribed to no events.
    vemo::dict request = dialer.nextEvent();
    EXPECT_EQ(request.getInt64("kEvent"), 116);
    vemo::dict notification(request.get_value("kNotificationDict"));
    EXPECT_EQ(notification.getString("kHvCallDialServiceCallType"), k.typeName);
    EXPECT_EQ(notification.getString("kHvCallDialServiceAddress"), "5550199");
  }
  // Another client cannot take a provider away; the provider itself can.
  other.send(R"({"kRequest":"kCallUnregisterService","kUuid":)" + json(video) + "}");
  // The reason is the same 2 as for an unknown UUID, and the count includes that earlier attempt.
  // The dial that follows shows that the registration survived.
  EXPECT_TRUE(hasLine("Failed to unregister service provider - reason: 2]", 2));
  EXPECT_EQ(dialService(dialer, 4, 1), R"({"kCallModelDialService":true})");
  EXPECT_EQ(dialer.nextEvent().getInt64("kEvent"), 116);
  for (const Kind& k : kinds) {
    provider.send(R"({"kRequest":"kCallUnregisterService","kUuid":)" + json(uuids[{k.types, k.provider}]) + "}");
    EXPECT_TRUE(hasLine("Unregistered service provider [" + std::to_string(k.types) + ", " + std::to_string(k.provider) +
                        "]"));
  }
}

TEST_F(AlternateCallListTest, ADialWaitsForItsProviderAndLaunchesIt) {
  // The child has to report "waiting" before the dial, since a notification posted earlier would
  // pass it by.
  wdtest::ChildProcess waiter({std::string(WD_BINARY_DIR) + "/bin/tsnotify", "wait", kVideoLaunch, "30"});
  std::string line;
  ASSERT_TRUE(waiter.readLine(line));
  ASSERT_EQ(line, "waiting");
  wdtest::VemoctlClient dialer(fPhone, {});
  ASSERT_TRUE(dialer.ready());

  // The dial is accepted although no provider exists yet; it is queued until one registers.
  EXPECT_EQ(dialService(dialer, 4, 1), R"({"kCallModelDialService":true})");
  EXPECT_TRUE(hasLine("Adding pending call for service provider [4, 1]"));
  EXPECT_TRUE(hasLine(std::string("Posting notification: ") + kVideoLaunch + ", and processing any pending dial requests"));
  // The queue is tried once right after the notification is posted. Finding nobody leaves the
  // request in it, as the later registration shows.
  EXPECT_TRUE(hasLine("Found no service provider: [4, 1] for pending dial request"));
  ASSERT_TRUE(waiter.readLine(line));
  EXPECT_EQ(line.rfind(kVideoLaunch, 0), 0u) << line;
  EXPECT_EQ(waiter.wait(std::chrono::seconds(20)), 0);

  {
    wdtest::VemoctlClient provider(fPhone, {});
    ASSERT_TRUE(provider.ready());
    // Taken before the registration, so the test does not depend on connections that were already
    // listed.
    const size_t listed = providerConnectionCount();
    registerProvider(provider, 4, 1);
    EXPECT_EQ(providerConnectionCount(), listed + 1);
    // Registering is what releases the queued dial; the dialler does not have to ask again.
    EXPECT_TRUE(hasLine("Found service provider [4, 1], for pending dial request"));
    vemo::dict request = dialer.nextEvent();
    EXPECT_EQ(request.getInt64("kEvent"), 116);
    vemo::dict notification(request.get_value("kNotificationDict"));
    EXPECT_EQ(notification.getString("kHvCallDialServiceCallType"), "kHvCallTypeVideoConference");
    EXPECT_EQ(notification.getString("kHvCallDialServiceProvider"), "kHvCallServiceProviderVistacall");
    EXPECT_EQ(notification.getString("kHvCallDialServiceSource"), "watch");
    provider.exit();
    EXPECT_TRUE(hasLine("Unregistering service provider [4, 1]"));
    // The gone client's connection is not kept: let go just after that line.
    for (int i = 0; i < 2000 && providerConnectionCount() != listed; ++i) {
      // The loop polls at most 2000 times 10 ms, about 20 s, before the comparison below decides.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(providerConnectionCount(), listed);
  }
  // Gone with its client: the next dial waits again.
  EXPECT_EQ(dialService(dialer, 4, 1), R"({"kCallModelDialService":true})");
  // Counted as the second such line, which shows that the provider went with its client and did
  // not stay registered.
  EXPECT_TRUE(hasLine("Adding pending call for service provider [4, 1]", 2));

  EXPECT_EQ(dialService(dialer, 16, 2), R"({"kCallModelDialService":true})");
  EXPECT_TRUE(hasLine(std::string("Posting notification: ") + kAudioLaunch));
  // No launch notification belongs to the kind [8, 1], so nothing could bring a provider up and
  // the dial is refused at once and not queued.
  EXPECT_EQ(dialService(dialer, 8, 1), "{}");
  EXPECT_TRUE(hasLine("No service provider for [8, 1]"));
  // The same refusal in-process is ENOENT, and a dial without call types is EINVAL.
  EXPECT_EQ(AlternateCallList::dial("5550199", "watch", 8, 1, nullptr), 2);
  EXPECT_EQ(AlternateCallList::dial("5550199", "watch", 0, 1, nullptr), 22);
}

TEST_F(AlternateCallListTest, AnsweringAndEndingGoToTheProviderOfTheCallsKind) {
  wdtest::VemoctlClient provider(fPhone, {});
  // It also listens for 117 and 118, so that an answer request sent to the wrong clients would
  // show up in its queue.
  wdtest::VemoctlClient listener(fPhone, {115, 117, 118});
  wdtest::VemoctlClient reporter(fPhone, {});
  wdtest::VemoctlClient user(fPhone, {});
  ASSERT_TRUE(provider.ready() && listener.ready() && reporter.ready() && user.ready());
  registerProvider(provider, 4, 1);
  registerProvider(provider, 16, 2);
  const Uuid video = report(reporter, 4);
  const Uuid audio = report(reporter, 16);
  const Uuid voip = report(reporter, 8);
  // Removes the three added events, so that the check at the end of the test sees what comes after
  // them.
  for (int i = 0; i < 3; ++i) listener.nextEvent();

  user.send(R"({"kRequest":"kCallModelAnswer","kSource":"car","kUuid":)" + json(video) + "}");
  Seen answer = seen(provider.nextEvent());
  EXPECT_EQ(answer.event, 117);
  EXPECT_EQ(answer.uuid, video);
  EXPECT_EQ(answer.call.getString("kSource"), "car");
  // The source given with the answer replaces the stored "watch".
  EXPECT_EQ(stored()[video].fSource, "car");

  user.send(R"({"kRequest":"kCallModelEnd","kUuid":)" + json(video) + "}");
  Seen end = seen(provider.nextEvent());
  EXPECT_EQ(end.event, 115);  // a disconnect request travels as the status disconnected
  EXPECT_EQ(end.status(), 5u);
  EXPECT_EQ(stored()[video].fFlags & 0xf, 3u);  // a copy was ended; the provider reports the end
  user.send(R"({"kRequest":"kCallModelEnd","kUuid":)" + json(voip) + "}");
  // Type 8 has no registered provider, so the request ends in this log line and the call keeps its
  // status.
  EXPECT_TRUE(hasLine("No service provider for call [" + textOf(voip) + "]"));

  // Without a UUID the request is for the whole list. The count of 3 in the log includes the call
  // that has no provider to tell.
  user.send(R"({"kRequest":"kCallModelEnd"})");
  EXPECT_TRUE(hasLine("Ended total of 3 calls"));
  // The map makes the check independent of the order in which the two requests arrive.
  std::map<Uuid, uint32_t> ended;
  for (int i = 0; i < 2; ++i) {
    Seen s = seen(provider.nextEvent());
    EXPECT_EQ(s.event, 115);
    ended[s.uuid] = s.status();
  }
  EXPECT_EQ(ended, (std::map<Uuid, uint32_t>{{video, 5}, {audio, 5}}));
  // Ending everything marks the stored call itself, unlike ending one call by its UUID above,
  // which left it at 3.
  EXPECT_EQ(stored()[audio].fFlags & 0xf, 5u);
  EXPECT_EQ(stored()[voip].fFlags & 0xf, 3u);  // no provider: left as it was

  // The listener saw none of the requests: its next event is the next status change.
  reporter.send(R"({"kRequest":"kCallModelUpdateCallStatus","kUuid":)" + json(voip) + R"(,"kCallStatus":0})");
  EXPECT_EQ(seen(listener.nextEvent()).uuid, voip);
  alternate_call_list::testing::reset();
  // 2, ENOENT, is the result for an empty list.
  EXPECT_EQ(AlternateCallList::endAllCalls(), 2);
}

TEST_F(AlternateCallListTest, TheWaitingCallOperationsByStatus) {
  wdtest::VemoctlClient provider(fPhone, {});
  wdtest::VemoctlClient listener(fPhone, {115});
  ASSERT_TRUE(provider.ready() && listener.ready());
  // 7 is the waiting status and 1 the held one. 5 is already disconnected, and no operation below
  // should touch it.
  const uint32_t statuses[] = {0, 1, 3, 4, 5, 7};
  // What each operation makes of a video call of each status: the provider's event (0: none),
  // the status then stored, and for moveWaitingToRinging the clients' event.
  struct Effect {
    int64_t providerEvent;
    uint32_t storedStatus;
  };
  struct Case {
    // The fixture's list is shared by the cases, so each row describes the outcome for a freshly
    // filled list.
    const char* name;
    std::function<int()> run;
    std::map<uint32_t, Effect> effects;  // status → effect; others untouched
    const char* waitingSource;           // the waiting call's source afterwards
  };
  const Case cases[] = {
      {"answerWaitingEndingActive",
       [] { return AlternateCallList::answerWaitingEndingActive("car"); },
       {{0, {115, 5}}, {1, {115, 5}}, {3, {115, 5}}, {4, {115, 5}}, {7, {117, 7}}},
       "car"},
      {"answerWaitingEndingActive without a source",
       [] { return AlternateCallList::answerWaitingEndingActive(""); },
       {{0, {115, 5}}, {1, {115, 5}}, {3, {115, 5}}, {4, {115, 5}}, {7, {117, 7}}},
       "watch"},
      {"answerWaitingEndingHeld", [] { return AlternateCallList::answerWaitingEndingHeld(); },
       {{1, {115, 5}}, {7, {117, 7}}}, "watch"},
      {"moveWaitingToRinging", [] { return AlternateCallList::moveWaitingToRinging(); }, {{7, {0, 4}}}, "watch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the providers too; otherwise registering [4, 1] again in the next case would fail
    // with 17.
    alternate_call_list::testing::reset();
    EXPECT_EQ(c.run(), 2);  // an empty list
    registerProvider(provider, 4, 1);
    std::map<uint32_t, Uuid> byStatus;
    for (uint32_t s : statuses) {
      // One call for each status. Its event is taken off the listener's queue at once, so that
      // later reads see just what the operation sends.
      byStatus[s] = addHere(0x10000000 | s);
      listener.nextEvent();
    }
    EXPECT_EQ(c.run(), 0);
    // The provider's events, then a marker call, so that none is missed or left over.
    std::map<Uuid, int64_t> toProvider;
    // Counts how many events the provider should get, so that the loop does not wait for one that
    // is not coming. For answerWaitingEndingActive that is 5, for answerWaitingEndingHeld 2, for
    // moveWaitingToRinging 0.
    size_t expected = 0;
    for (const auto& [status, effect] : c.effects) expected += effect.providerEvent ? 1 : 0;
    for (size_t i = 0; i < expected; ++i) {
      Seen s = seen(provider.nextEvent());
      toProvider[s.uuid] = s.event;
    }
    for (const auto& [status, effect] : c.effects) {
      if (effect.providerEvent == 0) {
        Seen s = seen(listener.nextEvent());
        EXPECT_EQ(s.uuid, byStatus[status]);
        EXPECT_EQ(s.status(), effect.storedStatus);
      }
    }
    std::map<Uuid, AlternateCallList::AlternateCall> now = stored();
    for (uint32_t s : statuses) {
      SCOPED_TRACE(s);
      auto effect = c.effects.find(s);
      const Uuid& uuid = byStatus[s];
      if (effect == c.effects.end()) {
        // Nothing may have been sent for a status the case does not list, and its call keeps that
        // status.
        EXPECT_EQ(toProvider.count(uuid), 0u);
        EXPECT_EQ(now[uuid].fFlags & 0xf, s);
        continue;
      }
      if (effect->second.providerEvent) {
        EXPECT_EQ(toProvider[uuid], effect->second.providerEvent);
      }
      // Ended calls are stored as 5 at once, but an answered one stays at 7, because the answer
      // has only been requested from the provider. moveWaitingToRinging needs no provider and
      // stores 4 directly.
      EXPECT_EQ(now[uuid].fFlags & 0xf, effect->second.storedStatus);
    }
    EXPECT_EQ(now[byStatus[7]].fSource, c.waitingSource);
    // Nothing more went to the listener than said: its next event is a fresh call's.
    const Uuid fresh = addHere(0x10000000);
    EXPECT_EQ(seen(listener.nextEvent()).uuid, fresh);
  }
  EXPECT_TRUE(hasLine("Requesting to answer waiting call ["));
  EXPECT_TRUE(hasLine("] (ending active)"));
  EXPECT_TRUE(hasLine("] (ending held)"));
  EXPECT_TRUE(hasLine("Ending active call ["));
  EXPECT_TRUE(hasLine("Ending held call ["));
  EXPECT_TRUE(hasLine("Moving waiting to ringing for call ["));
}

TEST_F(AlternateCallListTest, AReporterThatGoesAwayTakesItsCallsWithoutAnEvent) {
  wdtest::VemoctlClient listener(fPhone, {115});
  wdtest::VemoctlClient stays(fPhone, {});
  ASSERT_TRUE(listener.ready() && stays.ready());
  const Uuid kept = report(stays, 4);
  {
    // The inner block limits the client's life, and exit() makes it leave before the list is
    // checked.
    wdtest::VemoctlClient leaves(fPhone, {});
    ASSERT_TRUE(leaves.ready());
    report(leaves, 4, "5559999");
    report(leaves, 16, "5559998");
    leaves.exit();
  }
  // The cleanup follows the loss of the connection, so the count is read after this line has
  // appeared.
  EXPECT_TRUE(hasLine("Connection invalidated, call found: true"));
  EXPECT_EQ(AlternateCallList::callCount(), 1u);
  EXPECT_EQ(AlternateCallList::getAllCalls().at(0).fUuid, kept);
  // The three events are those of the added calls, including the two of the client that left.
  for (int i = 0; i < 3; ++i) listener.nextEvent();
  stays.send(R"({"kRequest":"kCallModelUpdateCallStatus","kUuid":)" + json(kept) + R"(,"kCallStatus":0})");
  EXPECT_EQ(seen(listener.nextEvent()).uuid, kept);  // the removal sent nothing before it
}

// Every client process here runs as one user: together they may make the list hold only so much.
TEST_F(AlternateCallListTest, WhatOneUserMakesTheListHoldIsBounded) {
  wdtest::VemoctlClient one(fPhone, {});
  wdtest::VemoctlClient other(fPhone, {});
  ASSERT_TRUE(one.ready() && other.ready());
  const size_t calls = AlternateCallList::kMaxCallsPerUser;
  for (size_t i = 0; i < calls; ++i) {
    // The calls alternate between two connections of the same user, so reaching the limit shows
    // that it is counted per user and not per connection.
    ASSERT_TRUE((i % 2 ? one : other).request(R"({"kRequest":"kCallAdd","kCallStatus":3,"kCallTypes":4})").contains("kUuid"))
        << i;
  }
  // A refused call is answered with an empty reply and no error number.
  EXPECT_EQ(vemo::toJson(one.request(R"({"kRequest":"kCallAdd","kCallStatus":3,"kCallTypes":4})")), "{}");
  EXPECT_TRUE(hasLine("Add call did not succeed. Returning"));
  EXPECT_EQ(AlternateCallList::callCount(), calls);
  // A call reported in-process belongs to no user and is not counted.
  addHere(0x10000003);
  EXPECT_EQ(AlternateCallList::callCount(), calls + 1);

  // The call types run from 1 upwards so that each kind is new; a repeated kind would be refused
  // with 17 before the limit is reached.
  for (uint32_t types = 1; types <= AlternateCallList::kMaxProvidersPerUser; ++types) {
    registerProvider(types % 2 ? one : other, static_cast<int>(types), 7);
  }
  // 12 is ENOMEM. Type 99 has to lie above kMaxProvidersPerUser, or the loop would already have
  // registered this kind.
  EXPECT_EQ(vemo::toJson(one.request(R"({"kRequest":"kCallRegisterService","kCallTypes":99,"kProvider":7})")),
            R"({"kPosixError":12})");

  // The registered providers are all of provider 7, so [16, 2] stays unserved. Identical dials are
  // not merged; each takes a place in the queue.
  for (size_t i = 0; i < AlternateCallList::kMaxPendingDialRequests; ++i) {
    ASSERT_EQ(dialService(one, 16, 2), R"({"kCallModelDialService":true})") << i;
  }
  // Another client and another kind are refused as well, so the queue's limit is shared between
  // them.
  EXPECT_EQ(dialService(other, 4, 1), "{}");
  EXPECT_TRUE(hasLine("Too many pending dial requests; dropping the one for service provider [4, 1]"));
}

TEST_F(AlternateCallListTest, TheDumpNamesCallsProvidersAndPendingRequests) {
  wdtest::VemoctlClient provider(fPhone, {});
  ASSERT_TRUE(provider.ready());
  const Uuid providerUuid = registerProvider(provider, 4, 1);
  const Uuid call = addHere(0x10000003);
  // No provider serves [16, 2], so the dial is accepted with 0 and stays pending, which gives the
  // dump a request to name.
  EXPECT_EQ(AlternateCallList::dial("5550199", "watch", 16, 2, nullptr), 0);
  dumpAlternateCallList();  // as the trace module's state dump does
  EXPECT_TRUE(fLines->waitForLine("alt", "Current call count=1"));
  // The flags are printed as stored, the whole word in hexadecimal.
  EXPECT_TRUE(fLines->waitForLine("alt", "call [" + textOf(call) + "]: flags= 0x10000003"));
  EXPECT_TRUE(fLines->waitForLine("alt", "Total providers: [1]"));
  EXPECT_TRUE(fLines->waitForLine("alt", "Provider [" + textOf(providerUuid) + "]: callType=4, provider=1"));
  EXPECT_TRUE(fLines->waitForLine("alt", "Pending call request: callType=16, provider=2"));
}

// Calls come and go and are dumped while providers register: with the list lock always taken
// before the provider lock nothing waits for ever.
TEST_F(AlternateCallListTest, CallsAndProvidersRaceWithoutDeadlock) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      Uuid uuid{};
      // Even turns add a held call (1) and odd turns a waiting one (7), so that
      // answerWaitingEndingHeld finds both sorts to work on.
      AlternateCallList::add("1", "", "", 0x10000000 | (i % 2 ? 7 : 1), 0, 0, vemo::object(), &uuid);
      AlternateCallList::endCall(uuid);
      AlternateCallList::answerWaitingEndingHeld();
      // Status 5 removes the call whatever the other thread has made of it meanwhile, which is why
      // the list is empty at the end.
      AlternateCallList::updateCall(uuid, 5, 0, 1, vemo::object());
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      // Ending calls looks up their providers, so this thread competes with the registering one as
      // well as with the one that adds calls.
      AlternateCallList::endAllCalls();
      AlternateCallList::moveWaitingToRinging();
      AlternateCallList::dumpState();
    }
  });
  threads.emplace_back([&] {
    // Registers and unregisters for as long as the other two run, so that the providers keep
    // changing under them.
    while (!stop.load()) {
      Uuid uuid{};
      if (AlternateCallList::registerServiceProvider(4, 1, vemo::object(), &uuid) == 0) {
        // Nobody serves [16, 2], so these dials pile up as pending until the limit refuses them.
        // The result is ignored, since only the locking matters here.
        AlternateCallList::dial("1", "", 16, 2, nullptr);
        AlternateCallList::unregisterServiceProvider(uuid, vemo::object());
      }
    }
  });
  threads[0].join();
  threads[1].join();
  // Set after the first two joins; setting it earlier would let those threads finish their loops
  // without any competing registrations. A deadlock would show as a join that does not return.
  stop.store(true);
  threads[2].join();
  EXPECT_EQ(AlternateCallList::callCount(), 0u);
}

}  // namespace
