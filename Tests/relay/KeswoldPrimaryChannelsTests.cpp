// The primary's relay channels on the real transports: the control in this process on the
// phone's platform root, a companion link on each of two roots joined over a Unix socket, and
// the secondary's channels played by KeswoldSecondaryPeer on the wrist's root. What a secondary
// seen first receives, where the control's writes go, what a record from the cloud becomes, and
// which stream secrets and messages reach.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Support/ProgramOnRoot.h"
#include "Tests/relay/PrimaryControlFixture.h"

namespace {

using namespace primarytest;
using namespace std::chrono_literals;
using wdtest::OnRoot;

const std::string kLink = std::string(WD_BINARY_DIR) + "/bin/companionlink";
const std::string kPeer = std::string(WD_BINARY_DIR) + "/bin/keswold_secondary_peer";
constexpr const char* kAccount = "acct.phone";
constexpr const char* kRecords = "Dual(KVS+splitter(w-aggregation)->[w](filtered:configs))";
// The links print slowly under the sanitizers.
constexpr auto kLineWait = 60s;

TsTypeSharedRef mainConfig(const std::string& primary) {
  return sealed(dict({{"ver", str("3.3")}, {"ts", num(1)}, {"primaryDeviceId", str(primary)}}));
}
std::string hex(const TsTypeSharedRef& value) {
  auto d = static_cast<TsDataRef>(value.get());
  return hvu::hexContiguous(TsDataGetBytePtr(d), static_cast<size_t>(TsDataGetLength(d)));
}
std::string keysOf(const std::string& line) {
  const size_t from = line.find(" keys=");
  const size_t to = line.find(" values=");
  if (from == std::string::npos || to == std::string::npos) return line;
  return line.substr(from + 6, to - from - 6);
}
// The peer's next delivery on the channel that names a changed key (a first contact of the cloud,
// or an empty bootstrap set, names none).
std::string nextDelivery(OnRoot& peer, const std::string& channel) {
  for (;;) {
    const std::string line = peer.next(channel + " ");
    if (line.find(" keys=") == std::string::npos || !keysOf(line).empty()) return line;
  }
}
std::string nextKeys(OnRoot& peer, const std::string& channel) { return keysOf(nextDelivery(peer, channel)); }
std::string description(CallServicesSyncBase* sync) {
  auto d = hvu::ts::TsStringSharedRef::adopt(sync->copyDescription());
  return std::string(TsStringGetView(d.get()));
}

class PrimaryChannelsTest : public PrimaryTest {
 protected:
  size_t received() const { return fLog.count("nmbr", std::string("Received 1 record(s) via ") + kRecords); }
};

TEST_F(PrimaryChannelsTest, RecordsSecretsAndMessagesTakeTheirOwnRoadsBetweenTwoRoots) {
  const std::string wrist = fRoot->path() + "/wrist";
  std::filesystem::create_directories(wrist);
  const std::string socket = fRoot->path() + "/link.sock";
  // The phone's local store before the start: one record of each kind, and keys of its own.
  const TsTypeSharedRef same = mainConfig("P0");
  store("phone.services.same", same);
  store("assignments.same", sealed(dict({{"ver", str("3.3")}, {"ts", num(1)}})));
  store("device.W0", sealed(dict({{"ver", str("3.3")}, {"account", str("same")}})));
  store("last.account", str("same"));
  store("keswold.switch.status.same", num(2));

  OnRoot phoneLink(fRoot->path(), {kLink, "--listen", socket}, kLineWait);
  ASSERT_EQ(phoneLink.next("ready").substr(0, 5), "ready");
  OnRoot wristLink(wrist, {kLink, "--connect", socket}, kLineWait);
  ASSERT_EQ(wristLink.next("ready").substr(0, 5), "ready");
  ASSERT_EQ(phoneLink.next("joined").substr(0, 6), "joined");
  ASSERT_EQ(wristLink.next("joined").substr(0, 6), "joined");
  OnRoot peer(wrist, {kPeer}, kLineWait);
  ASSERT_EQ(peer.next("ready"), "ready");

  TestPrimary& c = make(true, true);
  on([](TestPrimary& p) {
    p.crypto()->importSecret(kAccount, kSecret);
    p.crypto()->setActiveSecret(kAccount);
    p.setAccount(kAccount);
  });
  EXPECT_EQ(description(c.records()), kRecords);

  // The secondary seen first gets the records of the local store, and nothing else of it.
  EXPECT_EQ(nextKeys(peer, "[w]"), "assignments.same,device.W0,phone.services.same");

  // The control's writes go into the cloud and to the secondary. The first one loads the
  // credential store's secrets, which go to the secondary on both identity channels, never into
  // the cloud.
  const std::string secret = std::string("secret.") + kAccount;
  on([](TestPrimary& p) { p.updateRecord(TSSTR("device.W9"), dict({{"account", str(kAccount)}}).get(), true); });
  EXPECT_EQ(nextKeys(peer, "[w]"), secret);
  EXPECT_EQ(nextKeys(peer, "[i]"), secret);
  EXPECT_EQ(nextKeys(peer, "[w]"), "device.W9");
  EXPECT_EQ(nextKeys(peer, "KVS"), "device.W9");
  auto version = hvu::ts::cast<TsNumberRef>(stored("last.nimbrel.ver").get());
  int64_t v = 0;
  ASSERT_TRUE(version && TsNumberGetInt64(version, &v));
  EXPECT_EQ(v, 1);

  // A new main configuration from the cloud is taken up and handed on to the secondary.
  const std::string key = std::string("phone.services.") + kAccount;
  const TsTypeSharedRef fresh = mainConfig("P1");
  peer.say("kvs " + key + " " + hex(fresh));
  EXPECT_EQ(nextKeys(peer, "[w]"), key);
  ASSERT_TRUE(fLog.capture().waitForLine("nmbr", std::string("Received 1 record(s) via ") + kRecords));
  ASSERT_TRUE(fLog.capture().waitFor("<<<<<<<  recv new [C-1] : " + key));
  on([](TestPrimary&) {});
  EXPECT_TRUE(TsEqual(stored(key).get(), fresh.get()));

  // One equal to what is stored is not handed on.
  peer.say("kvs phone.services.same " + hex(same));
  ASSERT_TRUE(fLog.capture().waitForLine("nmbr", std::string("Received 1 record(s) via ") + kRecords, 2));
  EXPECT_TRUE(fLog.has("nmbr", "Forwarded 0 record(s) to splitter(w-aggregation)->[w](filtered:configs)"));
  on([](TestPrimary& p) { p.updateRecord(TSSTR("device.W10"), dict({{"account", str(kAccount)}}).get(), true); });
  EXPECT_EQ(nextKeys(peer, "[w]"), "device.W10");

  // A secret on "[w]" reaches only the crypto service, which keeps the primary's own.
  peer.say("w secret.a");
  ASSERT_TRUE(fLog.capture().waitForLine("nmbr", "secret a received on the primary, ignored"));
  on([](TestPrimary&) {});
  EXPECT_EQ(received(), 2u);
  EXPECT_TRUE(lines("ps.kwp:handleMessage").empty());
  EXPECT_EQ(stored("secret.a").get(), nullptr);

  // A message on "[i]" reaches only the messages stream.
  peer.say("i message. hello");
  ASSERT_TRUE(fLog.capture().waitFor("Message cmd is not recognized: "));
  on([](TestPrimary&) {});
  EXPECT_EQ(lines("ps.kwp:handleMessage").size(), 1u);
  EXPECT_EQ(fLog.capture().count("received on the primary, ignored"), 1u);
  EXPECT_EQ(received(), 2u);

  // The primary's dump asks the secondary for its own, on both identity channels; the message
  // above was copied to neither.
  event::dumpState();
  fOwner->executeSync([] {});
  EXPECT_EQ(nextDelivery(peer, "[i]"), "[i] keys=message. values=message.:cmd=dumpState/Triggered by primary device");
  EXPECT_EQ(nextDelivery(peer, "[w]"), "[w] keys=message. values=message.:cmd=dumpState/Triggered by primary device");
  drop();
}

}  // namespace
