// The identity-service channel against a scripted identity service, on real preferences under a
// temporary root: start-up lines, sends, bootstrap of new devices and its persistence, send
// results, incoming messages, and that no secret reaches a line.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ScriptedVyr.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using namespace std::chrono_literals;

const std::string kService = kRelaySettingsService;
const uint8_t kSecret[] = {0x7a, 0x31, 0xc4, 0x09, 0xee, 0x52, 0x18, 0x66, 0x90, 0x0d, 0xab, 0x3c};

TsTypeSharedRef number(int v) { return TsTypeSharedRef::adopt(TsNumberCreateInt32(v)); }
TsTypeSharedRef str(const std::string& s) { return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get()); }
TsTypeSharedRef secretData() { return TsTypeSharedRef::adopt(TsDataCreate(kSecret, sizeof kSecret)); }
TsDictionarySharedRef dict(std::vector<std::pair<std::string, TsTypeSharedRef>> entries) {
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, v.get());
  return TsDictionarySharedRef(d.get());
}
std::string keysOf(TsDictionaryRef d) {
  std::vector<std::string> ks;
  TsDictionaryApply(d, [&](TsStringRef k, TsTypeRef) { ks.emplace_back(TsStringGetView(k)); });
  std::sort(ks.begin(), ks.end());
  std::string out;
  for (const std::string& k : ks) out += (out.empty() ? "" : ",") + k;
  return "{" + out + "}";
}
std::string shown(const TsArraySharedRef& a) {
  if (!a) return "(null)";
  std::string out;
  TsArrayApply(a.get(), [&](TsTypeRef v) { out += (out.empty() ? "" : ",") + TsDescription(v); });
  return "[" + out + "]";
}

vyr::Device watch(const std::string& id, bool paired = true) {
  return {id, paired, true, "Watch " + id, "Wristlet4,2", "dest-" + id};
}

class VyrConfigSyncTest : public ::testing::Test {
 protected:
  ~VyrConfigSyncTest() override {
    fQueue->sync([&] { fSync.reset(); });
    fQueue->sync([] {});
    vyr::setBackend(nullptr);
    // No secret byte reaches any line, in hex or as text.
    const std::string hex = hvu::hexContiguous(kSecret, sizeof kSecret);
    for (const std::string& line : fLogs.capture().texts()) {
      EXPECT_EQ(line.find(hex), std::string::npos) << line;
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
  }

  void make(RecordFilter filter = nullptr) { fSync = VyrConfigSync::create(kService, kRelaySettingsCodeName, std::move(filter)); }
  // Starts the channel and waits for its first device list.
  void start(size_t devices) {
    fQueue->sync([&] {
      fSync->startSync(fQueue, [this](const TsDictionarySharedRef& records, const TsArraySharedRef& changed) {
        std::lock_guard<std::mutex> held(fLock);
        fOnQueue = fOnQueue && fQueue->isCurrent();
        fDeliveries.push_back((records ? keysOf(records.get()) : "(null)") + " " + shown(changed));
        fDelivered.notify_all();
      });
    });
    ASSERT_TRUE(fLogs.capture().waitForLine("vyr", "[w] Initial set of devices: " + std::to_string(devices) + " devices"));
    fQueue->sync([] {});
  }
  void on(const std::function<void()>& f) { fQueue->sync([&] { f(); }); }
  // Sends a notification and waits until the channel handled it (and what it queued).
  void notify(const std::function<void(vyr::ServiceDelegate&)>& f) {
    fVyr->notify(kService, f);
    fQueue->sync([] {});
    fQueue->sync([] {});
  }
  std::string delivery(size_t n) {
    std::unique_lock<std::mutex> held(fLock);
    if (!fDelivered.wait_for(held, 30s, [&] { return fDeliveries.size() >= n; })) return "(none)";
    return fDeliveries[n - 1];
  }
  std::string bootstrapped() {
    auto v = TsTypeSharedRef::adopt(copyDeviceSpecificPreference(TSSTR("com.vorlane.private.ferrane.keswold.settings.devices"), nullptr));
    if (TsGetTypeID(v.get()) != kTsTypeIDArray) return "(none)";
    return shown(TsArraySharedRef(static_cast<TsArrayRef>(v.get())));
  }
  std::vector<std::string> lines() const { return fLogs.texts("vyr"); }
  bool logged(const std::string& text, hvu::LogLevel level = 40) const {
    for (const auto& l : fLogs.capture().linesOf("vyr")) {
      if (l.text == text && l.level == level) return true;
    }
    return false;
  }
  std::vector<std::string> sentKeys() const {
    std::vector<std::string> out;
    for (const auto& s : fVyr->sends()) out.push_back(keysOf(s.message.get()));
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<wdtest::ScriptedVyr> fVyr = wdtest::ScriptedVyr::install();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("relay.control");
  std::unique_ptr<CallServicesSyncBase> fSync;
  std::mutex fLock;
  std::condition_variable fDelivered;
  std::vector<std::string> fDeliveries;
  bool fOnQueue = true;
};

TEST_F(VyrConfigSyncTest, NeverStartedDoesNothingAndStartLogsWhatItFinds) {
  make();
  EXPECT_TRUE(logged("[w] Created a sync for service com.vorlane.private.ferrane.keswold.settings"));
  fLogs.capture().clear();
  on([&] {
    fSync->update(TSSTR("a"), number(1).get());
    fSync->sendMessageToDevice(nullptr, TSSTR("message.m"), number(1).get());
    fSync->dumpState();
    EXPECT_FALSE(TsTypeSharedRef::adopt(fSync->copyWristelDeviceID()));
  });
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(fVyr->sends().empty());
  auto description = TsTypeSharedRef::adopt(fSync->copyDescription());
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(description.get())), "[w]");

  fVyr->setDevices(kService, {watch("dev1"), watch("dev2", false)});
  start(2);
  std::vector<std::string> l = lines();
  ASSERT_GE(l.size(), 7u) << ::testing::PrintToString(l);
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 4),
            (std::vector<std::string>{"[w] Started", "[w] Initial set of bootstrapped uuids:0 devices",
                                      "     (no device uuids)", "[w] Initial set of devices: 2 devices"}));
  EXPECT_EQ(l[4].rfind("     (0x", 0), 0u) << l[4];
  EXPECT_NE(l[4].find(") - dev1 dest-dev1 Watch dev1 (Wristlet4,2)"), std::string::npos) << l[4];
  EXPECT_TRUE(logged("[w] No bootstrap info, no need to update remote devices"));

  // The wrist device is the first default-paired one.
  auto id = TsTypeSharedRef::adopt(fSync->copyWristelDeviceID());
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(id.get())), "dev1");
  fLogs.capture().clear();
  on([&] { fSync->dumpState(); });
  EXPECT_EQ(lines()[0], "[w] Connected Devices: 2");
  EXPECT_TRUE(logged("[w] Bootstrapped Device Uuids: 0"));
  EXPECT_TRUE(logged("[w] Bootstrap info: 0 record(s)"));
  TsTypeSharedRef local = TsTypeSharedRef::adopt(copyLocalVyrDeviceID());
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(local.get())), "local-device-1");
  EXPECT_TRUE(logged("local Vyr device ID is 'local-device-1'"));
}

TEST_F(VyrConfigSyncTest, NewDevicesGetTheBootstrapSetOnceAcrossRestarts) {
  fVyr->setDevices(kService, {watch("dev1"), watch("dev2", false)});
  make();
  // Before the start: kept, the second replacing the first.
  on([&] {
    fSync->setBootstrapInformation(dict({{"old", number(0)}}).get());
    fSync->setBootstrapInformation(dict({{"account.a", number(1)}, {"secret.a", secretData()}}).get());
  });
  start(2);
  EXPECT_TRUE(logged("[w] Bootstrap info set (2 record(s))"));
  EXPECT_TRUE(logged("[w] New bootstrapped device detected! uuid=dev1 name=Watch dev1 model=Wristlet4,2"));
  ASSERT_EQ(fVyr->sends().size(), 2u);
  EXPECT_EQ(sentKeys(), (std::vector<std::string>{"{account.a,secret.a}", "{account.a,secret.a}"}));
  for (const auto& s : fVyr->sends()) {
    EXPECT_EQ(s.priority, 200);
    EXPECT_FALSE(s.hadOptions);
    EXPECT_EQ(s.account, "account-1");
  }
  EXPECT_EQ(fVyr->sends()[0].destinations, std::set<std::string>{"dest-dev1"});
  EXPECT_TRUE(logged("[w]  => Sending message to 1 destinations Identifier: msg-1; callback will follow with result"));
  EXPECT_TRUE(logged("          secret.a"));
  EXPECT_EQ(bootstrapped(), "(none)");

  // A failure leaves dev2 as it was; a success marks dev1; one without identifier is ignored.
  notify([](vyr::ServiceDelegate& d) { d.didSendWithSuccess("msg-2", false, "peer gone"); });
  notify([](vyr::ServiceDelegate& d) { d.didSendWithSuccess("msg-1", true, ""); });
  notify([](vyr::ServiceDelegate& d) { d.didSendWithSuccess("", true, ""); });
  EXPECT_TRUE(logged("[w]  -- didSendWithSuccess: 0 identifier: msg-2 error: peer gone"));
  EXPECT_TRUE(logged("[w]  -- didSendWithSuccess: without valid identifier"));
  EXPECT_EQ(bootstrapped(), "[dev1]");
  // The failed send's entry is gone: a late success for it marks nothing.
  notify([](vyr::ServiceDelegate& d) { d.didSendWithSuccess("msg-2", true, ""); });
  EXPECT_EQ(bootstrapped(), "[dev1]");

  // A record change: every device is not bootstrapped again until its send is confirmed.
  on([&] { fSync->update(TSSTR("account.b"), number(2).get()); });
  EXPECT_TRUE(logged("[w] Updating record: account.b"));
  EXPECT_TRUE(logged("[w] Updating 2 devices with message (1 record(s))"));
  EXPECT_EQ(bootstrapped(), "(none)");
  notify([](vyr::ServiceDelegate& d) { d.didSendWithSuccess("msg-3", true, ""); });
  EXPECT_EQ(bootstrapped(), "[dev1,dev2]");

  // After a restart both are known: nothing is sent again.
  fLogs.capture().clear();
  on([&] { fSync.reset(); });
  make();
  on([&] { fSync->setBootstrapInformation(dict({{"account.a", number(1)}}).get()); });
  start(2);
  EXPECT_TRUE(logged("[w] Initial set of bootstrapped uuids:2 devices"));
  EXPECT_TRUE(logged("     dev1"));
  EXPECT_TRUE(logged("[w] Skipping device, will not send bootstrap info;  uuid=dev2 name=Watch dev2 model=Wristlet4,2", 20));
  EXPECT_EQ(fVyr->sends().size(), 3u);
}

TEST_F(VyrConfigSyncTest, UpdateWithoutDevicesClearsTheBootstrappedListAndANewDeviceGetsEverything) {
  fVyr->setDevices(kService, {});
  make();
  start(0);
  on([&] { fSync->setBootstrapInformation(dict({{"account.a", number(1)}}).get()); });
  EXPECT_TRUE(logged("[w] No connected devices; no need to send any updates."));
  setDeviceSpecificPreference(TSSTR("com.vorlane.private.ferrane.keswold.settings.devices"),
                              TsTypeSharedRef::adopt(TsArrayCreate(nullptr, 0)).get());
  on([&] {
    fSync->update(TSSTR("account.b"), number(2).get());
    fSync->update(TSSTR("account.a"), nullptr);
  });
  EXPECT_TRUE(logged("[w] Skipping update because no devices were specified.", 70));
  EXPECT_EQ(bootstrapped(), "(none)");
  EXPECT_TRUE(fVyr->sends().empty());

  fVyr->setDevices(kService, {watch("dev9")});
  notify([&](vyr::ServiceDelegate& d) { d.devicesChanged(fVyr->devices(kService)); });
  EXPECT_TRUE(logged("[w] Set of devices changed: 1 devices"));
  EXPECT_EQ(sentKeys(), std::vector<std::string>{"{account.b}"});
}

TEST_F(VyrConfigSyncTest, RefusedSendsAndFilteredKeys) {
  fVyr->setDevices(kService, {watch("dev1")});
  make([](TsStringRef key, TsPropertyListRef value) {
    EXPECT_EQ(value, nullptr);
    return TsStringGetView(key).rfind("local.", 0) != 0;
  });
  start(1);
  // A refused key: a silent no-op. A bootstrap set of refused keys only: bootstrapped at once.
  fLogs.capture().clear();
  on([&] { fSync->update(TSSTR("local.x"), number(1).get()); });
  EXPECT_TRUE(lines().empty());
  on([&] { fSync->setBootstrapInformation(dict({{"local.y", number(1)}}).get()); });
  EXPECT_TRUE(logged("[w] Bootstrap info still empty, no need to update remote devices"));
  EXPECT_EQ(bootstrapped(), "[dev1]");
  EXPECT_TRUE(fVyr->sends().empty());

  fVyr->refuseSends("no route");
  on([&] { fSync->update(TSSTR("secret.a"), secretData().get()); });
  EXPECT_TRUE(logged("[w] Error sending: no route", 80));
  bool full = false;
  for (const auto& l : fLogs.capture().linesOf("vyr")) {
    if (l.text.rfind("[w] Full sent message: ", 0) == 0 && l.level == 20) full = true;
  }
  EXPECT_TRUE(full);
  fVyr->refuseSends("");
  notify([](vyr::ServiceDelegate& d) { d.didSendWithSuccess("msg-1", true, ""); });
  EXPECT_EQ(bootstrapped(), "(none)");  // the refused send recorded nothing

  on([&] { fSync->sendMessageToDevice(TSSTR("dev1"), TSSTR("message.m"), number(5).get()); });
  EXPECT_TRUE(logged("[w] Sending message 'message.m' to device: dev1"));
  on([&] { fSync->sendMessageToDevice(TSSTR("nobody"), TSSTR("message.m"), number(5).get()); });
  EXPECT_TRUE(logged("[w] No destination found for message 'message.m' to device: nobody"));
  ASSERT_EQ(fVyr->sends().size(), 2u);
  EXPECT_EQ(keysOf(fVyr->sends()[1].message.get()), "{message.m}");
}

TEST_F(VyrConfigSyncTest, IncomingMessagesLoseTheirDeleteMarkers) {
  fVyr->setDevices(kService, {watch("dev1")});
  make();
  start(1);
  auto message = dict({{"account.a", TsTypeSharedRef(dict({{"v", number(1)}}).get())},
                       {"account.b", str("DeleteKey")},
                       {"secret.c", secretData()}});
  notify([&](vyr::ServiceDelegate& d) { d.incomingMessage(message, "dev1"); });
  EXPECT_EQ(delivery(1), "{account.a,secret.c} [account.a,account.b,secret.c]");
  EXPECT_TRUE(fOnQueue);
  EXPECT_TRUE(logged("[w]  <= Incoming message: 3 keys; from device 'dev1'"));
  EXPECT_TRUE(logged("          'account.b'"));

  notify([](vyr::ServiceDelegate& d) {
    d.incomingUnhandledProtobuf(12, "dev1");
    d.activeAccountsChanged(2);
    d.incomingData({1, 2, 3}, "dev1");
  });
  EXPECT_TRUE(logged("[w]  -- incomingUnhandledProtobuf: 12 bytes"));
  EXPECT_TRUE(logged("[w]  -- activeAccountsChanged: 2 accounts"));
  EXPECT_TRUE(logged("[w]  -- incomingData: 3 bytes"));
  EXPECT_TRUE(logged("[w]  -- data could not be decoded! Dropping!", 80));

  // Keyed archives, as plistlib makes them: a cycle and a reference out of range are dropped like
  // garbage; a good one is delivered like a message.
  wdtest::ChildProcess python({"/usr/bin/python3", "-c", R"(
import plistlib, sys
U = plistlib.UID
D = {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]}
def arch(objects):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(1)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY).hex()
print(arch(["$null", {"NS.keys": [U(2)], "NS.objects": [U(1)], "$class": U(3)}, "self", D]))
print(arch(["$null", {"NS.keys": [U(2)], "NS.objects": [U(40)], "$class": U(3)}, "far", D]))
print(arch(["$null", {"NS.keys": [U(2), U(3)], "NS.objects": [U(4), U(5)], "$class": U(6)}, "account.a", "account.b",
            {"NS.keys": [U(7)], "NS.objects": [U(8)], "$class": U(6)}, "DeleteKey", D, "v", 1]))
)"});
  std::string lines = python.readAll();
  ASSERT_EQ(python.wait(30s), 0) << lines;
  std::vector<std::vector<uint8_t>> archives;
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    std::string hex = lines.substr(at, end - at);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    archives.push_back(std::move(bytes));
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  ASSERT_EQ(archives.size(), 3u);
  for (const auto& archive : archives) notify([&](vyr::ServiceDelegate& d) { d.incomingData(archive, "dev1"); });
  // The next delivery is the good archive's: nothing came of the others.
  EXPECT_EQ(delivery(2), "{account.a} [account.a,account.b]");
  size_t dropped = 0;
  for (const auto& l : fLogs.capture().linesOf("vyr")) {
    dropped += l.text == "[w]  -- data could not be decoded! Dropping!" && l.level == 80;
  }
  EXPECT_EQ(dropped, 3u);  // the garbage, the cycle, the reference out of range
  EXPECT_TRUE(logged("[w]  -- got 2 keys as update"));
}

}  // namespace
