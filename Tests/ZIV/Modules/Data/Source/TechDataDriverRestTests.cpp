// The Wi-Fi data driver's subscriber inputs: values published on the daemon's REST server (the SIM
// records, the applications kept off cellular data), the IMPI file's report and the carrier's Wi-Fi
// service mask.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Events/SimFileEvents.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "relay/PhoneServicesStandIn.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"

#include "Platform/Vemo/VemoJson.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/TechDriverDoubles.h"
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

namespace {

using NullObserver = wdtest::data::TechDriverObserver;

// The test on this fixture builds its own driver of two contexts and sets the context count
// itself, so it must also put that count back.
class TechDriverRest : public wdtest::RestFixture {};

TEST_F(TechDriverRest, PublishedSimsReachTheDriverOnItsQueue) {
  wdtest::data::ScopedCollocations collocations{2};
  const uint32_t saved = getProductConfiguration().fPdpContextCount;
  // Set before the driver is created and equal to the number of collocations, so that the driver
  // and its surroundings agree on two contexts.
  getProductConfiguration().fPdpContextCount = 2;
  NullObserver observer;
  auto driver = TechDataDriverImpl::create(observer, collocations.parent());
  EXPECT_TRUE(driver->copySims().empty());
  EXPECT_FALSE(driver->isSimReady());

  std::vector<std::string> reasons;
  // Connected only after the driver exists, so whatever creation itself fires stays out of the
  // list and one reason is expected below.
  event::Connection spy = event::recalculateConnectionAvailability.connect(
      [&](bool, const std::string& reason) { reasons.push_back(reason); });
  std::string why;
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"sim0","state":6}])", &why));
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_TRUE(fLines->waitFor("SIM state changed to Ready"));
  // Read without waiting again: the records are expected to be in place by the time the change of
  // state is logged.
  const rest::sims sims = driver->copySims();
  ASSERT_EQ(sims.size(), 1u);
  EXPECT_EQ(sims[0].fId, "sim0");
  // Going through the driver's queue also lets the handler finish. The log line can be seen before
  // the event is fired, and the list of reasons has no lock, so it is read only after this step
  // and the disconnect.
  EXPECT_TRUE(driver->getQueue()->syncResult([&] { return driver->isSimReady(); }));
  spy.disconnect();
  EXPECT_EQ(reasons, std::vector<std::string>{"SIM State Changed"});

  // Released before the count is restored, so the driver does not outlive the setting it was built
  // with.
  driver.reset();
  getProductConfiguration().fPdpContextCount = saved;
}

// A driver of four stand-in contexts on a tablet-class device, whose tech settings come from the
// phone-services stand-in; the connection-availability events it fires are recorded.
class TechDriverInputs : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    fSavedCount = getProductConfiguration().fPdpContextCount;
    // Both old values must be read before configureForDevice() changes the configuration; the
    // count of four is then set after that call, so it holds whatever the call leaves there.
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "", "");
    getProductConfiguration().fPdpContextCount = 4;
    PhoneServicesInterface::bind(fRelay);
    supportOverCell(true);
    // What an earlier test published is not this driver's start.
    publish("/wd/props/sims", "[]");
    publish("/wd/props/cellular_data_blacklisted_apps", "[]");
    // Connected before a driver exists, so events from its creation are recorded too; make()
    // throws those away. The lock is needed because the driver fires from its queue while the test
    // reads on its own thread.
    fSpy = event::recalculateConnectionAvailability.connect([this](bool flag, const std::string& reason) {
      std::lock_guard<std::mutex> held(fLock);
      fFired.push_back((flag ? "true " : "false ") + reason);
    });
  }
  void TearDown() override {
    // The driver goes first, while the spy, the phone services and the configuration it was built
    // with are still in place. The bindings cleared after it are shared by the whole process and
    // would otherwise reach the next test.
    wdtest::data::releaseOnItsQueue(fDriver);
    fSpy.disconnect();
    installSubscriberInterfaceForTesting(nullptr);
    PhoneServicesInterface::bind(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
    getProductConfiguration().fPdpContextCount = fSavedCount;
    RestFixture::TearDown();
  }
  // The driver, once the values it found on the server have reached it: a later SIM record
  // (not ready, as none was) has.
  void make() {
    fDriver = TechDataDriverImpl::create(fObserver, fCollocations.parent());
    // A marker: once this record can be read back, the start values published before it have been
    // handled. State 1 is not ready, the same as having no record, so the marker causes no change
    // of state.
    publish("/wd/props/sims", R"([{"id":"made","state":1}])");
    ASSERT_TRUE(simsReached("made"));
    drain();
    // The calls and events of the start are dropped, so a test sees only what its own inputs
    // cause.
    packet_data_standins::testing::clear();
    fired();
  }
  // The empty block runs after the work already queued, so its return means that work is done.
  void drain() { fDriver->getQueue()->sync([] {}); }
  template <typename F>
  auto onQueue(F work) {
    return fDriver->getQueue()->syncResult(work);
  }
  void supportOverCell(bool supported) {
    TsMutableDictionaryRef d = TsDictionaryCreateMutable();
    // Missing support is expressed by a dictionary without the key, not by a false value.
    if (supported) TsDictionarySetValueForKey(d, "SupportOverCell", TsBooleanGet(true));
    fRelay->setTechSettings(d);
    TsRelease(d);
  }
  static void publish(const char* path, const std::string& json) {
    std::string why;
    wdtest::setNode(path, vemo::fromJson(json, &why));
    ASSERT_TRUE(why.empty()) << why;
  }
  // Returns once the driver holds SIM records whose first is `id`.
  bool simsReached(const std::string& id) {
    // Polls for up to 10 s, and an empty list counts as not yet arrived. Callers need an id that
    // was not first before, or the old records would satisfy the wait at once. The records may
    // show before their handler has ended, so callers drain the queue before checking events.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const rest::sims sims = fDriver->copySims();
      if (!sims.empty() && sims[0].fId == id) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // The events fired since the last call.
  std::vector<std::string> fired() {
    std::lock_guard<std::mutex> held(fLock);
    std::vector<std::string> out;
    // Taking and emptying the list under one lock means an event is returned by exactly one call,
    // even if another arrives meanwhile.
    out.swap(fFired);
    return out;
  }
  std::vector<std::string> texts(const std::string& method) {
    // Waits for the log to be flushed first, so that lines already written are included when a
    // test counts them or expects none.
    fLog->flush()->wait(std::chrono::seconds(10));
    return fLines->textsOf("DATA:TechDriver:" + method);
  }
  static std::vector<std::string> contextCalls(const std::string& what) {
    std::vector<std::string> out;
    for (const auto& c : packet_data_standins::testing::calls())
      if (c.find("::" + what) != std::string::npos) out.push_back(c);
    return out;
  }

  // Must match the context count that SetUp() sets.
  wdtest::data::ScopedCollocations fCollocations{4};
  NullObserver fObserver;
  std::shared_ptr<PhoneServicesStandIn> fRelay = std::make_shared<PhoneServicesStandIn>();
  std::shared_ptr<TechDataDriverImpl> fDriver;
  event::Connection fSpy;
  // Guards fFired, which the spy fills and fired() empties.
  std::mutex fLock;
  std::vector<std::string> fFired;
  uint32_t fSavedCount = 0;
  bool fWasPhone = false;
};

TEST_F(TechDriverInputs, TheSimStateIsTakenFromTheFirstRecordAndEachChangeIsFiredOnce) {
  make();
  ASSERT_FALSE(texts("handleSimsChanged_sync").empty());
  EXPECT_EQ(texts("handleSimsChanged_sync").front(), "empty sim info.") << "at creation";
  // Lines from creation and from the marker record; they are cut off at the end so that only those
  // of the steps are compared.
  const size_t atStart = texts("handleSimsChanged_sync").size();
  struct Step {
    const char* json;
    const char* first;  // the first record's id
    std::vector<std::string> fired;
  };
  // State 6 is ready and 1 is not. From the marker's 1, "a" turns ready and fires; "b" is still 6,
  // and the 1 of "c" behind it is ignored, so nothing fires; "d" turns back and fires. The event's
  // flag is false in both directions, so it does not carry the new state.
  const Step steps[] = {
      {R"([{"id":"a","state":6}])", "a", {"false SIM State Changed"}},
      {R"([{"id":"b","state":6},{"id":"c","state":1}])", "b", {}},  // still ready
      {R"([{"id":"d","state":1}])", "d", {"false SIM State Changed"}},
  };
  for (const Step& step : steps) {
    publish("/wd/props/sims", step.json);
    ASSERT_TRUE(simsReached(step.first)) << step.json;
    drain();
    EXPECT_EQ(fired(), step.fired) << step.json;
  }
  EXPECT_FALSE(onQueue([&] { return fDriver->isSimReady(); }));
  std::vector<std::string> lines = texts("handleSimsChanged_sync");
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(atStart));
  EXPECT_EQ(lines, (std::vector<std::string>{"SIM state changed to Ready", "SIM state changed to NOT Ready"}));
}

TEST_F(TechDriverInputs, TheVideoCallingApplicationKeptOffCellularDataStopsTheTunnelOverCellular) {
  make();
  constexpr const char* kAppsPath = "/wd/props/cellular_data_blacklisted_apps";
  // Written in capitals here and in lower case in the later tests; both must match, so the
  // comparison ignores case.
  const std::string disallowed = R"([{"bundleID":"COM.VORLANE.VISTACALL","dataAllowed":false}])";
  publish(kAppsPath, disallowed);
  ASSERT_TRUE(fLines->waitFor("User disallows iWLan over cellular"));
  // The log line alone does not prove that the event was fired and the contexts told; the drain
  // does.
  drain();
  EXPECT_EQ(fired(), std::vector<std::string>{"false User disallows iWLan over cellular"});
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i)
    expected.push_back("TechContext:" + std::to_string(i) + "::handleUserAllowsIWLanOverCellularChanged(false)");
  EXPECT_EQ(contextCalls("handleUserAllowsIWLanOverCellularChanged"), expected);
  EXPECT_FALSE(onQueue([&] { return fDriver->isIWLanOverCellularAllowed(); }));

  // The same answer from another list: nothing more.
  packet_data_standins::testing::clear();
  // substr(1) drops the opening bracket, so the blocked application becomes the second entry of
  // one list. It must be found there too, behind an unrelated one.
  publish(kAppsPath, R"([{"bundleID":"com.example.other","dataAllowed":false},)" + disallowed.substr(1));
  drain();
  publish(kAppsPath, disallowed);  // back, so the next change is known to have been handled
  drain();
  EXPECT_TRUE(fired().empty());
  EXPECT_TRUE(contextCalls("handleUserAllowsIWLanOverCellularChanged").empty());

  // Without the carrier's support the permission still changes, but nobody is told.
  supportOverCell(false);
  // An application that is not listed is allowed, hence "Allowed: 1" for the empty list.
  publish(kAppsPath, "[]");
  ASSERT_TRUE(fLines->waitFor(
      "iWLan over cellular data not supported. Ignore iWLan allowed over cellular data changed event. Allowed: 1"));
  publish(kAppsPath, disallowed);
  ASSERT_TRUE(fLines->waitFor(
      "iWLan over cellular data not supported. Ignore iWLan allowed over cellular data changed event. Allowed: 0"));
  drain();
  EXPECT_TRUE(fired().empty());
  EXPECT_TRUE(contextCalls("handleUserAllowsIWLanOverCellularChanged").empty());
  // Without the carrier's support the answer would be false whatever the user chose. With it back,
  // the false below has to come from the stored permission.
  supportOverCell(true);
  EXPECT_FALSE(onQueue([&] { return fDriver->isIWLanOverCellularAllowed(); })) << "the field changed";
}

TEST_F(TechDriverInputs, OnAPhoneClassDeviceTheBlockedApplicationsChangeNothing) {
  // Set before make(), so the driver is already created as one on a phone-class device.
  getProductConfiguration().fIsPhoneClass = true;
  make();
  publish("/wd/props/cellular_data_blacklisted_apps", R"([{"bundleID":"com.vorlane.vistacall","dataAllowed":false}])");
  publish("/wd/props/sims", R"([{"id":"after","state":1}])");  // a later input: the first was handled
  ASSERT_TRUE(simsReached("after"));
  drain();
  // Not even a log line is expected, neither from creation nor from the published list.
  EXPECT_TRUE(texts("handleBlacklistedApps_sync").empty());
  EXPECT_TRUE(contextCalls("handleUserAllowsIWLanOverCellularChanged").empty());
}

TEST_F(TechDriverInputs, TheTunnelMayRunOverCellularOnlyWithTheCarrierTheUserAndTheDataService) {
  make();
  struct Case {
    bool carrier, user, internet, allowed;
  };
  // One case has all three conditions and is allowed; the others lack at least one. The fourth,
  // for instance, has the carrier and the user but no data service, and must be refused.
  const Case cases[] = {
      {true, true, true, true},    {false, true, true, false}, {true, false, true, false},
      {true, true, false, false},  {false, false, false, false},
  };
  // The user's choice as the driver last heard it, true at first because SetUp() published an
  // empty list. The list is published again only when a case differs from it, since an unchanged
  // answer is not announced.
  bool userNow = true;
  for (const Case& c : cases) {
    supportOverCell(true);  // so a change of the user's choice is told and can be waited for
    if (c.user != userNow) {
      publish("/wd/props/cellular_data_blacklisted_apps",
              c.user ? "[]" : R"([{"bundleID":"com.vorlane.vistacall","dataAllowed":false}])");
      ASSERT_TRUE(fLines->waitFor(std::string("User ") + (c.user ? "allows" : "disallows") + " iWLan over cellular",
                                  static_cast<size_t>(c.user ? 1 : 1 + (userNow ? 0 : 1))));
      drain();
      userNow = c.user;
    }
    // The carrier's and the data service's parts are switched without an event or a wait: the
    // driver works out its answer when it is asked.
    supportOverCell(c.carrier);
    fObserver.fInternetSupported = c.internet;
    EXPECT_EQ(onQueue([&] { return fDriver->isIWLanOverCellularAllowed(); }), c.allowed)
        << c.carrier << c.user << c.internet;
  }
}

TEST_F(TechDriverInputs, TheImpisUserPartIsTakenWhenTheImpiFileIsReported) {
  make();
  // At creation, and for the IMPI file without a subscriber interface, the user part is empty.
  EXPECT_EQ(texts("handleImpiFileAvailable_sync"),
            (std::vector<std::string>{"subscriber service is not running", "handleIsimInfoAvailable_sync: fImpiUser="}));
  event::file_data(static_cast<subscriber::SimFilePath>(25), nullptr);
  event::file_data(static_cast<subscriber::SimFilePath>(26), nullptr);
  drain();
  // Two lines from creation and two from path 26; a driver that also took path 25 would have
  // written six.
  EXPECT_EQ(texts("handleImpiFileAvailable_sync").size(), 4u) << "path 25 is not the IMPI file";
  EXPECT_TRUE(fired().empty());

  auto subscriber = std::make_shared<wdtest::FakeSubscriber>();
  // Installed after the driver was created, so the driver has to look the interface up when the
  // file is reported, not keep what it found at the start.
  installSubscriberInterfaceForTesting(subscriber);
  struct Case {
    std::string impi, user;
  };
  // The user part ends at the "@": "user@realm" gives "user". With nothing before the "@", or with
  // no "@" at all, the whole text is kept, so the user part is not empty in these cases.
  for (const Case& c : {Case{"user@realm", "user"}, Case{"@realm", "@realm"}, Case{"nouser", "nouser"}}) {
    auto info = std::make_shared<subscriber::t_ims_info>();
    info->impi = c.impi;
    subscriber->setImsInfo(info);
    const size_t before = texts("handleImpiFileAvailable_sync").size();
    event::file_data(static_cast<subscriber::SimFilePath>(26), nullptr);
    drain();
    std::vector<std::string> lines = texts("handleImpiFileAvailable_sync");
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, (std::vector<std::string>{"impi=" + c.impi, "handleIsimInfoAvailable_sync: fImpiUser=" + c.user}));
    // Unlike the reports without a subscriber interface, which fired nothing, a report that yields
    // a user part fires one event.
    EXPECT_EQ(fired(), std::vector<std::string>{"false Recieved IMPI"}) << c.impi;
    EXPECT_EQ(onQueue([&] { return fDriver->getImpiUser(); }), c.user);
    EXPECT_TRUE(onQueue([&] { return fDriver->hasImpiUser(); }));
  }
}

}  // namespace
