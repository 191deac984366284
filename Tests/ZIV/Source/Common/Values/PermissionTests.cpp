// The permission look-up and the permission of a message sender.
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "Tests/Support/FakeSeams.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Tests/Support/TempRoot.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "ZIV/Source/Common/MessageSenderCapability.h"

namespace {

// Names match by case and by full length, without trimming. The six-byte "phone" with a trailing
// NUL is refused, which a comparison that stops at the NUL would let through.
TEST(PermissionIdForName, ExactWholeNamesOnly) {
  struct Case {
    std::string name;
    bool found;
    int32_t id;
  } cases[] = {
      {"phone", true, 6},      {"bb-vemo", true, 13},   {"(none)", true, 0},
      {"(public)", true, 1},   {"spi", true, 3},        {"data-usage", true, 10},
      {"identity", true, 5},   {"cellular-plan", true, 24},
      {"Phone", false, 0},     {"phone ", false, 0},    {" phone", false, 0},
      {"", false, 0},          {std::string("phone\0", 6), false, 0}, {"ph", false, 0},
  };
  for (const Case& c : cases) {
    // Starts from a number that no name has, so a look-up that reports success without storing an
    // id fails the check below. On a miss the id is not examined.
    PermissionId id = permissionFromNumber(-1);
    EXPECT_EQ(permissionIdForName(c.name, &id), c.found) << "'" << c.name << "'";
    if (c.found) {
      EXPECT_EQ(toWire(id), c.id) << c.name;
    }
  }
}

TEST(PermissionIdForName, NoNameGivesIdTwoAndEveryNamedIdRoundTrips) {
  EXPECT_STREQ(permissionName(kPermissionNever), "???");
  for (int32_t id = -1; id <= 30; ++id) {
    const char* name = permissionName(permissionFromNumber(id));
    PermissionId back = permissionFromNumber(-1);
    bool found = permissionIdForName(name, &back);
    if (id < 0 || id == 2 || id > 24) {
      EXPECT_STREQ(name, "???") << id;
      EXPECT_FALSE(found) << id;
    } else {
      EXPECT_TRUE(found) << id;
      EXPECT_EQ(toWire(back), id) << name;
    }
  }
}

// The local dictionary has the content of a real request, so it is the absent sender, not the
// content, that makes the answer false. This holds even for ids 0 and 1, "(none)" and "(public)".
TEST(MessageSenderHasCapability, FalseForAnythingButAClientMessage) {
  vemo::array a;
  a.append(vemo::makeString("x"));
  vemo::dict local;  // made here, never received on a connection
  local.set_value("kRequest", vemo::makeString("kCallModelDial"));
  for (const vemo::object& value :
       {vemo::makeString("spi"), vemo::object(a), vemo::object(), vemo::object(local)}) {
    for (int32_t permission : {0, 1, 3, 16}) {
      EXPECT_FALSE(messageSenderHasCapability(value, permissionFromNumber(permission))) << value.description();
    }
  }
}

// The question goes to the bound query; the request server's answers again once the fake goes.
TEST(MessageSenderHasCapability, AsksTheBoundQuery) {
  vemo::dict local;
  local.set_value("kRequest", vemo::makeString("kCallModelDial"));
  {
    // The dictionary has no sender, so a true answer can come only from the fake.
    wdtest::FakeSenderPermission fake({kPermissionSpi, kPermissionCarrierSettings});
    EXPECT_TRUE(messageSenderHasCapability(local, kPermissionSpi));
    EXPECT_TRUE(messageSenderHasCapability(local, kPermissionCarrierSettings));
    EXPECT_FALSE(messageSenderHasCapability(local, kPermissionInternal));
  }
  EXPECT_FALSE(messageSenderHasCapability(local, kPermissionSpi)) << "not a message from a client";
}

// A real client connection: the checker of the sender's connection answers from the
// entitlements the policy file grants this test program.
TEST(MessageSenderHasCapability, AsksTheCheckerOfTheSendersConnection) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/etc/vemo"));
  // The policy entry names this running binary and its effective uid, because the test process is
  // itself the client whose entitlements are looked up.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  {
    // The inner scope closes the stream, so the whole policy is written out before anything reads
    // it.
    std::ofstream policy(root("/etc/vemo/entitlements.json"));
    policy << R"({"entries": [{"executable": ")" << self
           << R"(", "uid": )" << ::geteuid() << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["carrier-settings"]}}]})";
  }
  ::chmod(root("/etc/vemo/entitlements.json").c_str(), 0644);

  // Guards answers and peers, which the event handlers fill while the test body waits.
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<bool> answers;
  std::vector<vemo::connection> peers;
  auto serverQueue = dispatch::createSerialQueue("capability-server");
  vemo::connection listener = vemo::connection::createAnonymousListener(serverQueue);
  ASSERT_TRUE(listener.isConnection());
  // The listener's handler receives each new client as a connection event. The peer gets its own
  // handler before resume(), so it is ready when the first message arrives.
  listener.setEventHandler([&](vemo::object event) {
    if (!event.isConnection()) return;
    vemo::connection peer(event);
    peer.setEventHandler([&](vemo::object message) {
      if (!message.isDictionary()) return;
      // Held across all four questions, so the waiting test, which only asks whether answers is
      // non-empty, sees either none or the full set.
      std::lock_guard<std::mutex> lock(mutex);
      for (int32_t permission : {16, 3, 1, 24}) {
        answers.push_back(messageSenderHasCapability(message, permissionFromNumber(permission)));
      }
      answered.notify_all();
    });
    peer.resume();
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps a handle to the peer so that the end of the test can cancel it.
    peers.push_back(peer);
  });
  listener.resume();

  vemo::connection client =
      vemo::connection::createFromEndpoint(listener.createEndpoint(), dispatch::createSerialQueue("capability-client"));
  client.setEventHandler([](vemo::object) {});
  client.resume();
  vemo::dict message;
  message.set_value("kRequest", vemo::makeString("kGetCarrierSetting"));
  ASSERT_TRUE(client.send(message));
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers an answer that arrives before the wait begins; the 20 seconds only
    // bound a failing run.
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(20), [&] { return !answers.empty(); }));
    // In the order asked: 16 is the granted carrier-settings, 3 (spi) is not granted, 1 is
    // "(public)" and true without an entry in the policy, and 24 (cellular-plan) is not granted.
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false}));
  }
  client.cancel();
  listener.cancel();
  std::lock_guard<std::mutex> lock(mutex);
  for (const vemo::connection& peer : peers) peer.cancel();
}

}  // namespace
