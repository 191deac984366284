// The tunnel's data context on the scripted tunnel backend, over recording collocations and a
// driver double: its name and fields at construction, the printers, the getters, the status, the
// virtual interface of startUsing and the deactivation rules that need no tunnel; then the
// activation through the tunnel, its checks, its reports and its tear-downs.
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <future>

#include "Platform/Nethrel/NethrelScripted.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/TechDriverDouble.h"
#include "Tests/ZIV/Modules/Data/Source/LocationCountrySupport.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"

namespace {

using wdtest::data::ScopedCollocations;

// The driver as the context sees it: answers as the test sets, records what it is told.
class FakeDriver final : public wdtest::data::TechDriverDouble {
 public:
  using TechDriverDouble::TechDriverDouble;
  int32_t getDataContextCount() override { return 1; }
  void contextActivated() override { fCalls.push_back("contextActivated"); }
  void contextDeactivated() override { fCalls.push_back("contextDeactivated"); }
  // The answer ends up in the session's configuration: true gives "InitialContact" true there,
  // false gives it false, as the traffic-class test checks for both values.
  bool reportActivatingCheckFirst(int32_t, DataContextType) override { return fFirstActivation; }
  void clearActivating(int32_t id) override { fCalls.push_back("clearActivating(" + std::to_string(id) + ")"); }
  bool isSimReady() override { return fSimReady; }
  bool hasImpiUser() override { return fImpiUser; }
  bool isWoWSupported() override { return false; }
  void lowPowerDone(int32_t) override {}
  // The returned address is empty in either case, and `waiting` carries the answer. With
  // fResolving set, the context holds the session back until handleePDGResolved delivers a result.
  // Each call is recorded with its name, so a test can tell one query from several, or from none
  // when the ePDG is a literal address.
  std::string getResolvedAddress(const std::string& name, int32_t, DataContextType, bool& waiting) override {
    fCalls.push_back("getResolvedAddress(" + name + ")");
    waiting = fResolving;
    return {};
  }
  bool isIWLanOverCellularAllowed() override { return fOverCellular; }
  int32_t getInternetConnectionState(DataProtocolFamily) override { return fInternetState; }
  bool activateInternetContextForIWLan() override { return fWaitForInternet; }
  std::string getInternetInterfaceName() override { return "pdp_ip0"; }

  std::vector<std::string> fCalls;
  // True makes the context wait for the Internet context before it creates a session. This matters
  // only when the tunnel runs over cellular.
  bool fWaitForInternet = false;
  bool fFirstActivation = true;
  bool fResolving = false;
  bool fSimReady = true;
  bool fImpiUser = true;
  bool fOverCellular = true;
  // Zero means the cellular Internet connection is usable. Another value comes back unchanged as
  // the result of checkActivation, for example -3.
  int32_t fInternetState = 0;
};

// The iWLAN policy, refusing when a test says so.
class TestPolicy : public iWLANPolicyInterface {
 public:
  bool isTechActivationAllowed(uint32_t) override { return fAllowed; }
  // Atomic because tests write it from their own thread, while the context asks the policy from
  // work on its queue.
  std::atomic<bool> fAllowed{true};
};

// The data service as the context reaches it: the policy and the keep-alive stand-in, which
// records its calls in the packet-data stand-ins' record.
class TechDataService : public wdtest::NoOpDataService {
 public:
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override { return fKeepAlive; }
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override { return fPolicy; }
  std::shared_ptr<TechKeepAliveInterface> fKeepAlive = TechKeepAliveInterface::createStandIn(2);
  std::shared_ptr<TestPolicy> fPolicy = std::make_shared<TestPolicy>();
};

// The context reaches the policy and the keep-alive controller through the installed radio module,
// so this override is what puts fService in its way.
class TechRadio : public wdtest::FakeRadioModule {
 public:
  DataServiceInterface* getDataServiceInterface() override { return &fService; }
  TechDataService fService;
};

// The module is reached through the installed instance and is not a member of a fixture.
// TechActivation::SetUp therefore sets the policy back to allowed, so that a refusal from an
// earlier test does not carry over.
TechRadio& radio() { return wdtest::FakeRadioModule::installedRadio<TechRadio>(); }

// What the context told the keep-alive controller, in order ("startKeepAlive(1)", ...).
std::vector<std::string> keepAliveCalls() {
  // rfind with position 0 can match only at the start, so it serves as a prefix test.
  // "TechKeepAliveController::startKeepAlive(1)" is kept and shortened to "startKeepAlive(1)";
  // calls recorded for other classes are dropped. The record is shared, so a test that expects an
  // exact list has to clear it first.
  const std::string prefix = "TechKeepAliveController::";
  std::vector<std::string> out;
  for (const auto& call : packet_data_standins::testing::calls())
    if (call.rfind(prefix, 0) == 0) out.push_back(call.substr(prefix.size()));
  return out;
}

// A bare context of index 0, with neither settings nor carrier values. It suits rules that need no
// session. Collocation 0 belongs to it, and its log names begin with "DATA:TechContext:0".
class TechContext : public ::testing::Test {
 protected:
  // The scripted backend is installed before the context exists, so the context has no chance to
  // meet another backend. The driver comes next because the context takes a reference to it.
  void SetUp() override {
    fFake = nethrel::testing::useScriptedBackend();
    fDriver = std::make_shared<FakeDriver>(fCollocations.parent());
    fContext = std::make_unique<TechDataContextImpl>(0, *fDriver);
  }
  void TearDown() override {
    // The context is destroyed on its own queue, behind work queued earlier, and while the
    // scripted backend is still installed. Swapping the two lines would release the context's
    // interface with no backend behind it.
    run([&] { fContext.reset(); });
    nethrel::setExtensionBackend(nullptr);
  }
  // Runs the work on the context's queue and returns when it is done. Methods ending in _sync are
  // called through here, since they expect to be on that queue. An empty run also serves as a
  // barrier: whatever was posted before it has finished when it returns. Without a context there
  // is no queue, and the work runs directly.
  void run(const std::function<void()>& work) { fContext ? fContext->getQueue()->sync(work) : work(); }

  // Members are destroyed in reverse order of declaration, so the collocations outlive the driver
  // built over their parent, and the driver outlives the context that refers to it. Keep this
  // order when adding members.
  ScopedCollocations fCollocations{2};
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<nethrel::testing::ScriptedBackend> fFake;
  std::shared_ptr<FakeDriver> fDriver;
  std::unique_ptr<TechDataContextImpl> fContext;
};

TEST(TechContextPrinters, NameEveryStatusAndReason) {
  // Value 6 is one past the last status and checks the fallback text. The status printer returns a
  // C string, hence EXPECT_STREQ, which compares the characters and not the pointers.
  const std::pair<uint32_t, const char*> statuses[] = {{0, "kNthIPSecNotifyIKEStatusInvalid"},
                                                       {1, "kNthIPSecNotifyIKEStatusDisconnected"},
                                                       {2, "kNthIPSecNotifyIKEStatusConnecting"},
                                                       {3, "kNthIPSecNotifyIKEStatusConnected"},
                                                       {4, "kNthIPSecNotifyIKEStatusDisconnecting"},
                                                       {5, "kNthIPSecNotifyIKEStatusReasserting"},
                                                       {6, "(unknown)"}};
  for (const auto& [value, name] : statuses) EXPECT_STREQ(techTunnelStatusString(value), name) << value;
  // Reason numbers come in separate ranges. 4 falls between the known 0 and 1000, and -1 shows
  // that the number is printed as signed. Both end in the fallback that spells out the value.
  const std::pair<int32_t, const char*> reasons[] = {
      {0, "kNthIPSecNotifyIKEStatusReasonUnknown"},
      {1000, "kNthIPSecNotifyIKEStatusReasonUserRequested"},
      {2001, "kNthIPSecNotifyIKEStatusReasonServerStoppedResponding"},
      {2112, "kNthIPSecNotifyIKEStatusReasonAuthFailedEAP"},
      {3007, "kNthIPSecNotifyIKEStatusReasonInternalSAMigrationFailed"},
      {4, "Unknown NthIPStatus(4)"},
      {-1, "Unknown NthIPStatus(-1)"}};
  for (const auto& [value, name] : reasons) EXPECT_EQ(ikeStatusReasonString(value), name) << value;
}

TEST_F(TechContext, IsNamedAfterItsIndexAndStartsInvalid) {
  EXPECT_EQ(fContext->getName(), "TechContext:0");
  EXPECT_EQ(fContext->getLoggerName(), "DATA:TechContext:0");
  EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  EXPECT_EQ(fContext->getTransportType(), kDataContextTech);
  EXPECT_EQ(fContext->getRequestedFamilies(), 0u);
  EXPECT_FALSE(fContext->isInUse());
  EXPECT_EQ(fContext->getConnectionMaskPair(), (std::pair<uint32_t, uint32_t>{16, 0}));
  // The constructor sends its first status through setStatus as well, so exactly one line is
  // logged even though the status does not change.
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:0:setStatus"),
            (std::vector<std::string>{"from kNthIPSecNotifyIKEStatusInvalid to kNthIPSecNotifyIKEStatusInvalid"}));
}

TEST_F(TechContext, StatusMapsToTheContextStateSeenByTheDataLayer) {
  // Two rows are not obvious: 5 (reasserting) counts as active just like 3, because the tunnel
  // still stands during a handover, and the undefined 6 counts as idle.
  const std::pair<uint32_t, DataContextState> table[] = {
      {0, kDataContextStateIdle},         {1, kDataContextStateIdle},   {2, kDataContextStateActivating},
      {3, kDataContextStateActive},       {4, kDataContextStateDeactivating}, {5, kDataContextStateActive},
      {6, kDataContextStateIdle}};
  run([&] {
    ASSERT_TRUE(fContext->startUsing());  // keeps the interface across status 0
    for (const auto& [status, state] : table) {
      fContext->setStatus_sync(status);
      EXPECT_EQ(fContext->getContextState(kDataProtocolFamilyAny), state) << status;
      EXPECT_EQ(fContext->getContextState(kDataProtocolFamilyIPv4v6), state) << status;
      // A family neither requested nor connected is idle whatever the status.
      EXPECT_EQ(fContext->getContextState(kDataProtocolFamilyIPv4), kDataContextStateIdle) << status;
    }
  });
}

TEST_F(TechContext, AddressOfAWrongFamilyLogsTheBannerAndAnswersZero) {
  // Starts with a non-zero address, so the zero checked below can only come from the call.
  IPAddress address("1.2.3.4");
  run([&] { address = fContext->getIPAddress(kDataProtocolFamilyIPv4v6); });
  EXPECT_TRUE(address.isZero());
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:0:getIPAddress"),
            (std::vector<std::string>{"\n**********\n   ASSERT\n called with wrong Family\n**********"}));
  // A single family is a valid question even when no address has been assigned; the answer is zero
  // as well.
  run([&] { EXPECT_TRUE(fContext->getIPAddress(kDataProtocolFamilyIPv4).isZero()); });
}

TEST_F(TechContext, StartUsingMakesTheInterfaceAndStatusZeroReleasesItOnlyWhenUnused) {
  run([&] {
    ASSERT_TRUE(fContext->startUsing());
    EXPECT_TRUE(fContext->isInUse());
    const std::string name = fContext->getIPSecInterfaceName();
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(fContext->startUsing());  // once
    // Status 0 would release the interface of an unused context. Here the context is in use, so
    // the same interface name has to survive.
    fContext->setStatus_sync(kTechStatusInvalid);
    EXPECT_EQ(fContext->getIPSecInterfaceName(), name);
  });
  fContext->stopUsing();  // posted
  // stopUsing only posts its work. This run is queued behind it, so the release has happened when
  // the name is read, and it is empty.
  run([&] { EXPECT_EQ(fContext->getIPSecInterfaceName(), ""); });
  const auto texts = fFake->callTexts();
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts.front().rfind("create-interface", 0), 0u) << texts.front();
}

// The tunnel's MTU follows the Wi-Fi link's, which the kernel gives; a link it does not know
// counts as 1500.
TEST_F(TechContext, TheInterfaceMTUFollowsTheWifiLinksMTU) {
  uint32_t loopback = 0;
  std::ifstream("/sys/class/net/lo/mtu") >> loopback;
  // The test needs a known link whose MTU differs from the fallback of 1500, otherwise both cases
  // would give the same number. If the file cannot be read, the value stays 0 and the test stops
  // here.
  ASSERT_GT(loopback, 1500u);
  struct Case {
    const char* link;
    uint32_t underlay;
  };
  for (const Case& c : {Case{"lo", loopback}, Case{"wdnolink0", 1500}}) {
    SCOPED_TRACE(c.link);
    // A fresh context per case, because startUsing makes the interface once and a second call
    // would set no MTU. The old context is destroyed on its queue before the new one is made, and
    // the calls are cleared afterwards so that only the new interface's calls are counted.
    run([&] { fContext.reset(); });
    fContext = std::make_unique<TechDataContextImpl>(0, *fDriver);
    fFake->clearCalls();
    run([&] {
      // The link has to be known before startUsing, since the MTU is set while the interface is
      // made.
      fContext->handleWifiAvailable(true, {c.link});
      ASSERT_TRUE(fContext->startUsing());
    });
    std::vector<std::string> mtus;
    for (const auto& call : fFake->calls())
      if (call.op == nethrel::testing::TunnelOp::kSetMTU) mtus.push_back(call.detail);
    // The expected value is computed from the link's MTU by the same function, so the test checks
    // which link was used and not the overhead. Comparing the whole list also checks that the MTU
    // is set exactly once.
    EXPECT_EQ(mtus, (std::vector<std::string>{std::to_string(TechSettings::getIPSecMTU(c.underlay))}));
  }
}

TEST_F(TechContext, DeactivationKeepsATunnelOnTheOtherTransport) {
  run([&] {
    // Nothing has been activated, so the transport is still the tunnel's default and not cellular,
    // and the loss of cellular data is turned away at once. The loss of Wi-Fi passes that check,
    // but then finds no requested family. Both answers are false, for different reasons, which the
    // log lines below tell apart.
    EXPECT_FALSE(fContext->deactivateDataContext_sync(
        kDataProtocolFamilyAny, DataContextDeactivateReason::kDataContextDeactivateNoData, "test"));
    EXPECT_FALSE(fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                                      DataContextDeactivateReason::kDataContextDeactivateNoWiFi,
                                                      "test"));  // nothing requested
  });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:0:deactivateDataContext"),
            (std::vector<std::string>{"for kDataProtocolFamilyAny reason kDataContextDeactivateNoData",
                                      "we are not using cell, no need to drop due to no Data",
                                      "for kDataProtocolFamilyAny reason kDataContextDeactivateNoWiFi",
                                      "kDataProtocolFamilyIPv4v6 is already down"}));
}

TEST_F(TechContext, SeedZeroActsAsOneAndTheSameSeedGivesTheSameIdentifier) {
  uint8_t zero[8], one[8], again[8], other[8];
  TechDataContextImpl::randomInterfaceId(0, zero);
  TechDataContextImpl::randomInterfaceId(1, one);
  // 2147483647 is the modulus itself, so it is reduced to 0 and then treated like 1. Seed 7 is the
  // counter-check that the identifier does depend on the seed.
  TechDataContextImpl::randomInterfaceId(2147483647u, again);  // 0 after the modulus
  TechDataContextImpl::randomInterfaceId(7, other);
  EXPECT_EQ(std::vector<uint8_t>(zero, zero + 8), std::vector<uint8_t>(one, one + 8));
  EXPECT_EQ(std::vector<uint8_t>(again, again + 8), std::vector<uint8_t>(one, one + 8));
  EXPECT_NE(std::vector<uint8_t>(other, other + 8), std::vector<uint8_t>(one, one + 8));
}

// ---- Activation through the tunnel ------------------------------------------------------------

std::string plistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}
// One entry of a configuration request: item("AssignedIPv4DNS") gives a dictionary whose "Name" is
// that text. The names match the ones the scripted answers use.
std::string item(const std::string& name) { return "<dict><key>Name</key><string>" + name + "</string></dict>"; }

// Settings that force the Wi-Fi transport; they keep the proxy lists they are handed and answer
// the application type a test sets.
class WifiSettings : public wdtest::data::TestSettings {
 public:
  using TestSettings::TestSettings;
  // The preference is reported as forced, so checkActivation has no other transport to turn to:
  // with Wi-Fi preferred and no Wi-Fi link, it answers -5. The pointer may be null.
  DataContextType getContextTypePreference(bool* forced) override {
    if (forced) *forced = true;
    return fPreferred;
  }
  uint32_t getIRatAppType() override { return fAppType ? *fAppType : TestSettings::getIRatAppType(); }
  void updateProxy(TsDictionaryRef proxies) override {
    // A dictionary without "PCSCF" gives a null array; the loop is skipped and an empty list is
    // recorded. fProxies therefore tells "called without proxies" (one empty list) from "not
    // called" (no list at all), and the proxy test relies on this.
    std::vector<std::string> list;
    TsArrayRef array = static_cast<TsArrayRef>(TsDictionaryGetValueForKey(proxies, "PCSCF"));
    for (TsIndex i = 0; array && i < TsArrayGetCount(array); ++i)
      list.emplace_back(TsStringGetView(static_cast<TsStringRef>(TsArrayGetValueAtIndex(array, i))));
    fProxies.push_back(list);
    TestSettings::updateProxy(proxies);
  }
  DataContextType fPreferred = kDataContextTech;
  // Unset means that the base class answers, which the session test counts as voice for these IMS
  // settings.
  std::optional<uint32_t> fAppType;
  std::vector<std::vector<std::string>> fProxies;
};

// The context with the keep-alive probe's flag at hand, which only a sent probe sets.
class ProbedContext : public TechDataContextImpl {
 public:
  using TechDataContextImpl::TechDataContextImpl;
  // The flag belongs to the context's queue, so call this through run. It lets a test pretend that
  // a probe was sent without waiting for one.
  void markProbeOutstanding() { fWaitingForKeepAliveReponse = true; }
};

// A context on the scripted tunnel with a "default_tech" whose ePDG is a literal address; the
// settings hold the context and Wi-Fi is up on "wlan1".
class TechActivation : public ::testing::Test {
 protected:
  // The order matters: the carrier values and the default settings file are in place before the
  // context is made, the settings need the context, and the context takes the settings only inside
  // run. Its index is 1, so collocation 1 and "pdp_ip1" belong to it, while the backend's first
  // interface is "ipsec0".
  void SetUp() override {
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;
    bindCarrierSettings(&fCarrier);
    writeDefaults();
    fFake = nethrel::testing::useScriptedBackend();
    fDriver = std::make_shared<FakeDriver>(fCollocations.parent());
    radio().fService.fPolicy->fAllowed = true;
    packet_data_standins::testing::clear();
    fContext = std::make_unique<ProbedContext>(1, *fDriver);
    auto apn = wdtest::data::apnNamed("ims");
    // A bit mask of families: 1 is IPv4, 2 is IPv6, 3 is both. Tests that need IPv6 replace the
    // APN.
    apn->fAllowedProtocolMask = 1;
    fSettings = std::make_shared<WifiSettings>(*fContext, "tech", 1, kDataContextTech, apn);
    fConnection.fMask = 1u << kDataConnectionIM;
    fSettings->registerObserver(&fConnection);
    // Turns the first final report of an activation into a future the test can wait on. Both texts
    // are needed, since "tech activate fail" does not contain "tech active". "tech deactivated"
    // and "tech no effect" match neither. fDone guards the promise, because a second set_value on
    // it would throw.
    fCollocations[1].fOnCall = [this](const std::string& call) {
      if (call.find("tech active") != std::string::npos || call.find("tech activate fail") != std::string::npos) {
        if (!fDone) {
          fDone = true;
          fOutcome.set_value(call);
        }
      }
    };
    // Wi-Fi is announced before startUsing so that the interface is made for "wlan1", the link
    // that the online test later expects as its delegate.
    run([&] {
      fContext->grabDataContext(fSettings);
      fContext->handleWifiAvailable(true, {"wlan1"});
      ASSERT_TRUE(fContext->startUsing());
    });
  }
  void TearDown() override {
    // The context goes first, on its queue, while the settings, the observer, the collocation hook
    // and the backend it works with still exist. The hook captures this fixture and is taken off
    // afterwards.
    run([&] { fContext.reset(); });
    fCollocations[1].fOnCall = nullptr;
    fSettings->unregisterObserver(&fConnection);
    fSettings.reset();
    nethrel::setExtensionBackend(nullptr);
    bindCarrierSettings(nullptr);
    // The product configuration is shared by the process, and some tests change it, so the value
    // saved in SetUp is put back.
    getProductConfiguration().fIsPhoneClass = fWasPhone;
  }
  // Writes the files the context reads its settings from, under the temporary root. Each call
  // overwrites them from the current fields, so a test that changes fLocalIdentifier,
  // fRemoteAddress or fIkeExtra must call it again before activating or checking.
  void writeDefaults() {
    const std::string folder = fRoot("/System/Library/PrivateFrameworks/Halvessa.framework");
    std::filesystem::create_directories(folder + "/Support");
    std::ofstream(folder + "/Info.plist")
        << plistText("<key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string>");
    const std::string selector4 =
        "<dict><key>TSProtocol</key><integer>0</integer><key>TSType</key><string>IPv4</string>"
        "<key>TSStartAddress</key><string>0.0.0.0</string></dict>";
    // An empty fLocalIdentifier leaves the key out altogether, which is how the missing-identifier
    // case is made. The request and selector keys ending in v4 and v6 hold the parts that belong
    // to one family, while the lists without a suffix stay empty.
    std::ofstream(folder + "/Support/default_tech.plist") << plistText(
        "<key>IKE</key><dict>" + (fLocalIdentifier.empty() ? "" : "<key>LocalIdentifier</key><string>" + fLocalIdentifier + "</string>") +
        "<key>RemoteAddress</key><string>" + fRemoteAddress + "</string>" + fIkeExtra +
        "<key>ConfigurationAttributeRequest</key><array/></dict>"
        "<key>ChildSAs</key><dict><key>FirstChild</key><dict><key>TrafficSelectorsLocal</key><array/>"
        "<key>TrafficSelectorsRemote</key><array/></dict></dict>"
        "<key>ConfigurationAttributeRequestv4</key><array>" +
        item("AssignedIPv4Address") + item("AssignedIPv4DNS") + "</array><key>TrafficSelectorsv4</key>" + selector4 +
        "<key>ConfigurationAttributeRequestv6</key><array>" + item("AssignedIPv6Address") +
        "</array><key>TrafficSelectorsv6</key><dict><key>TSProtocol</key><integer>0</integer><key>TSType</key>"
        "<string>IPv6</string><key>TSStartAddress</key><string>::</string></dict>");
  }
  void run(const std::function<void()>& work) { fContext ? fContext->getQueue()->sync(work) : work(); }
  // The carrier's "TechSettings", from the body of a plist dictionary.
  void setCarrierTech(const std::string& body) {
    // An empty body gives an empty dictionary, which clears what an earlier case has set.
    const std::string text = plistText(body);
    fCarrier.set("TechSettings",
                 TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr));
  }
  // IPv4 through the good script, until "tech active".
  void activateOnline() {
    // Promise and flag are renewed before the start, so that a loop can activate repeatedly. The
    // assertions in here leave only this function; callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    fOutcome = {};
    fDone = false;
    fFake->setStartScript(goodScript());
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)") << dumpLog();
  }
  std::string dumpLog() const {
    std::string out;
    for (const auto& l : fLog->lines()) out += l.name + ": " + l.text + "\n";
    return out;
  }
  // The collocation's first "tech active" or "tech activate fail".
  std::string outcome() { return fOutcome.get_future().get(); }
  std::vector<nethrel::testing::Notification> goodScript() const {
    using namespace nethrel::testing;
    // The four notifications that a complete set-up needs: the IKE SA (id 0) is connected, its
    // configuration assigns the addresses, the first child SA (id 1) gets its selectors, and that
    // child is connected. Tests replace script[1] and script[2] by position, so keep this order.
    return {status(0, nethrel::kNthNotifyStatusConnected),
            ikeConfiguration({{"AssignedIPv4Address", "10.0.0.2", ""},
                              {"AssignedIPv4DNS", "10.0.0.53", ""},
                              {"AssignedPCSCFIPv4", "10.9.9.9", ""}}),
            childConfiguration(1, {"IPv4 0.0.0.0 255.255.255.255"}, {"IPv4 0.0.0.0 255.255.255.255"}),
            status(1, nethrel::kNthNotifyStatusConnected)};
  }
  // IPv6 alone on a tunnel that assigns 2001:db8:1:2::99/64, activated as far as the
  // configuration timer that waits for the IPv6 service.
  void activateIPv6Alone() {
    // Mask 2 lets the settings pass IPv6 only. The APN has to be replaced before the activation.
    auto apn = wdtest::data::apnNamed("ims");
    apn->fAllowedProtocolMask = 2;
    fSettings->setAPN(apn);
    using namespace nethrel::testing;
    // The second address of the configuration is the prefix mask: four groups of ffff are 64 bits.
    // Neither DNS nor P-CSCF addresses are assigned.
    fFake->setStartScript({status(0, nethrel::kNthNotifyStatusConnected),
                           ikeConfiguration({{"AssignedIPv6Address", "2001:db8:1:2::99", "ffff:ffff:ffff:ffff::"}}),
                           childConfiguration(1, {"IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
                                              {"IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}),
                           status(1, nethrel::kNthNotifyStatusConnected)});
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv6, "test", "", false)); });
    // The timer is made on the queue some time after the activation call returns. Callers install
    // a test clock and then advance it, which would miss a timer that does not exist yet.
    ASSERT_TRUE(fLog->waitFor("Timer:IPv6 Configuration timer created interval 10000")) << dumpLog();
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeCarrierSettings fCarrier;
  ScopedCollocations fCollocations{2};
  wdtest::ScopedLogCapture fLog;
  std::shared_ptr<nethrel::testing::ScriptedBackend> fFake;
  std::shared_ptr<FakeDriver> fDriver;
  std::unique_ptr<ProbedContext> fContext;
  std::shared_ptr<WifiSettings> fSettings;
  // The observer receives its events on this queue and not on the context's, so a test must sync
  // it before reading them.
  dispatch::QueueRef fConnectionQueue = dispatch::createSerialQueue("test.ims");
  wdtest::data::RecordingSettingsObserver fConnection{"IMS", kDataConnectionIM, fConnectionQueue};
  // Renewed for each further activation in a test: outcome() takes the future, which a promise
  // gives out only once, and blocks until the hook has set the value.
  std::promise<std::string> fOutcome;
  bool fDone = false;
  bool fWasPhone = false;
  std::string fLocalIdentifier = "user@lab";
  std::string fRemoteAddress = "192.0.2.1";
  std::string fIkeExtra;  // further keys of the "IKE" dictionary, as plist text
};

TEST_F(TechActivation, IPv4GoesOnlineWithTheAssignedAddressAndItsPolicies) {
  fFake->setStartScript(goodScript());
  bool answer = false;
  run([&] { answer = fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "detail", false); });
  ASSERT_TRUE(answer) << dumpLog();
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnected);
    EXPECT_EQ(fContext->getIPAddress(kDataProtocolFamilyIPv4).toString(), "10.0.0.2");
    EXPECT_EQ(fContext->getDNS1Address(kDataProtocolFamilyIPv4).toString(), "10.0.0.53");
    EXPECT_EQ(fContext->getPCSCFAddresses(), (std::vector<std::string>{"10.9.9.9"}));
  });
  // Each count of one also means that the step did not run twice, although four notifications
  // arrive and each could complete the set-up.
  EXPECT_EQ(fLog->count("All Conditions met, install ChildSA Policies, and configure pdp_ip1"), 1u);
  EXPECT_EQ(fLog->count("NthIPSecIKEStartConnection ikeChildId=0x0001"), 1u);
  EXPECT_EQ(fDriver->fCalls.back(), "contextActivated");
  EXPECT_EQ(fLog->count("1 Proxies. Posting event"), 1u);  // the IMS connection's P-CSCF
  EXPECT_EQ(fLog->count("NthVirtualInterfaceSetDNSServers with dnses 10.0.0.53."), 1u);
  const auto policies = fFake->appliedPolicies("NthIPSecIKE Child");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Two policies: one exempts traffic to the ePDG's own address from the tunnel, so that the
  // tunnel's packets are not sent into the tunnel again, and one sends the rest through "ipsec0".
  // The exempting one has the lower order number, 10 against 100.
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(policies[0].order, 10u);
  ASSERT_EQ(policies[0].conditionFields.size(), 1u);
  EXPECT_EQ(policies[0].conditionFields[0], (Fields{{"ConditionType", "RemoteAddressSubnet"}, {"Address", "192.0.2.1"}}));
  EXPECT_EQ(policies[0].result, (Fields{{"Result", "Skip"}, {"SkipOrder", "0"}}));
  EXPECT_EQ(policies[1].order, 100u);
  ASSERT_EQ(policies[1].conditionFields.size(), 1u);
  // No "InternalInterface": the local selector's start address.
  EXPECT_EQ(policies[1].conditionFields[0], (Fields{{"ConditionType", "LocalAddressSubnet"}, {"Address", "0.0.0.0"}}));
  EXPECT_EQ(policies[1].result, (Fields{{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec0"}}));
}

TEST_F(TechActivation, ASessionRefusedGives504AndAnErrorPerRequestedFamily) {
  // The refusal hits the next session creation only. The call itself answers false at once, but
  // the error report is posted to the queue, hence the empty run before the status is read.
  fFake->refuseNext(nethrel::testing::TunnelOp::kCreateSession);
  bool answer = true;
  run([&] { answer = fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "detail", false); });
  EXPECT_FALSE(answer);
  run([&] {});  // the queued report has run
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusSetupFailure);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("NthIPSecIKECreateSession failed"), 1u);
  EXPECT_EQ(fLog->count("Reporting error since we are done with this context"), 1u);
  EXPECT_EQ(fLog->textsOf("DATA:Collocation_NoBB:1:postPdpContextActivateError").empty(), false);
}

TEST_F(TechActivation, ASettingsFailureReportsAnActivationErrorWith507) {
  // With the file gone the context has no settings for the tunnel and fails before it creates a
  // session, as the empty list of session configurations shows. The driver is still told that the
  // context has ended, so its bookkeeping stays balanced.
  std::filesystem::remove(fRoot("/System/Library/PrivateFrameworks/Halvessa.framework/Support/default_tech.plist"));
  run([&] { EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getContextMetricInfo(kDataProtocolFamilyIPv4).fStatusCode,
              kNthIPSecNotifyIKEAppStatusFailedToSetting);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("activate failed ----- { fPdpId=1, errCode=-3"), 1u) << dumpLog();
  EXPECT_TRUE(fFake->sessionConfigurations().empty());
  EXPECT_EQ(fDriver->fCalls.back(), "contextDeactivated");
}

// When the data settings start a fallback activation, the context reports nothing further.
TEST_F(TechActivation, AFallbackActivationTakesTheFailureOver) {
  struct Case {
    bool fallback;
    size_t errors;  // activation errors posted at the collocation
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.fallback);
    // Log, collocation record and driver record are cleared in each round, because the counts
    // below are meant for a single activation.
    fLog->clear();
    fCollocations[1].fCalls.clear();
    fDriver->fCalls.clear();
    fFake->refuseNext(nethrel::testing::TunnelOp::kCreateSession);
    run([&] {
      EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
      // Set inside the same block, after the activation has returned: the report is queued and
      // runs only when this block ends, so it is the only step that sees the flag. It is taken
      // back once the empty run has let the report finish.
      fConnection.fAffected = c.fallback;  // only the failure's report asks
    });
    run([&] {});  // the queued report has run
    fConnection.fAffected = false;
    EXPECT_EQ(fLog->count("Reporting error since we are done with this context"), 1u);
    EXPECT_EQ(fLog->count("A fallback activation has been triggered"), c.fallback ? 1u : 0u);
    EXPECT_EQ(fLog->count("activate failed ----- { fPdpId=1"), c.errors) << dumpLog();
    const bool failPosted = std::count(fCollocations[1].fCalls.begin(), fCollocations[1].fCalls.end(),
                                       "postPdpContextStateChangeNotification(tech activate fail, true, false)") == 1;
    // Exactly one side reports. Without a fallback, the failure is posted and the driver hears
    // "contextDeactivated"; with one, neither happens, since the context is still needed.
    EXPECT_EQ(failPosted, !c.fallback);
    EXPECT_EQ(std::count(fDriver->fCalls.begin(), fDriver->fCalls.end(), "contextDeactivated"), c.fallback ? 0 : 1);
  }
}

TEST_F(TechActivation, StartingNeedsTheInterfaceAndNoSessionYet) {
  fContext->stopUsing();
  // Confirms that the posted release has run. Otherwise the activation could still find the
  // interface.
  run([&] { EXPECT_EQ(fContext->getIPSecInterfaceName(), ""); });
  run([&] { EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  EXPECT_EQ(fLog->count("No IPSec Interface created, failed"), 1u);
  run([&] { EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusSetupFailure); });
  EXPECT_TRUE(fFake->sessionConfigurations().empty());
  run([&] {
    ASSERT_TRUE(fContext->startUsing());
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    // No start script is set, so the session from the line above is still connecting. A second
    // start is refused without touching that session, and the backend has seen one configuration
    // only.
    EXPECT_FALSE(fContext->startIPSecConnection_sync());
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnecting);  // the running session is kept
  });
  EXPECT_EQ(fLog->count("Seems IPSec is under connection, failed"), 1u);
  EXPECT_EQ(fFake->sessionConfigurations().size(), 1u);
}

// The session's configuration: "InitialContact" as the driver answers for the first activation,
// and the voice traffic class for voice settings (the IMS connection's are, unless set otherwise).
TEST_F(TechActivation, TheSessionStartsWithTheInitialContactAndTheVoiceTrafficClass) {
  struct Case {
    bool first;
    std::optional<uint32_t> appType;
    bool voice;
  };
  // Unset stands for the answer of the settings themselves. Application type 1 counts as voice, 2
  // and "none" do not. The "first" column changes independently of the type, which shows that the
  // two settings do not affect each other.
  const Case cases[] = {{true, std::nullopt, true}, {false, std::nullopt, true}, {true, 1u, true},
                        {false, 2u, false}, {true, kiRatAppTypeNone, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " " << (c.appType ? int(*c.appType) : -1));
    fLog->clear();
    fFake->clearCalls();
    fDriver->fFirstActivation = c.first;
    fSettings->fAppType = c.appType;
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    const auto configurations = fFake->sessionConfigurations();
    ASSERT_FALSE(configurations.empty());
    // Compares pointers, which is enough because the two booleans are shared constants.
    EXPECT_EQ(TsDictionaryGetValueForKey(configurations.back().first.get(), "InitialContact"),
              c.first ? kTsBooleanTrue : kTsBooleanFalse);
    EXPECT_EQ(fLog->count("Set traffic class to voice"), c.voice ? 1u : 0u);
    const auto texts = fFake->callTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "set-traffic-class ipsec0 800"), c.voice ? 1 : 0);
    // Takes the session down so that the next case can start one. The end arrives through the
    // queue, so the status is checked in a second run and not in this one.
    run([&] {
      fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                           DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
    });
    run([&] { ASSERT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  }
}

// Online, the interface gets the delegate, the addresses, the DNS servers, the rank and the
// ad-hoc service, in that order.
TEST_F(TechActivation, OnlineConfiguresTheInterfaceInOrder) {
  ASSERT_NO_FATAL_FAILURE(activateOnline());
  std::vector<std::string> configuration;
  // Picks the five configuring operations in the order of the calls. Others, such as the creation
  // of the interface, are left out, so additional operations do not break the test.
  for (const auto& text : fFake->callTexts())
    for (const char* op : {"set-delegate", "add-address", "set-dns", "set-rank-never", "update-ad-hoc-service"})
      if (text.rfind(op, 0) == 0) configuration.push_back(text);
  EXPECT_EQ(configuration, (std::vector<std::string>{"set-delegate ipsec0 wlan1", "add-address ipsec0 10.0.0.2/32",
                                                     "set-dns ipsec0 10.0.0.53", "set-rank-never ipsec0",
                                                     "update-ad-hoc-service ipsec0"}));
}

// A tear-down takes the DNS servers off the interface with its addresses before it publishes it.
TEST_F(TechActivation, ATearDownClearsTheAddressesAndDNSServersOfTheInterface) {
  ASSERT_NO_FATAL_FAILURE(activateOnline());
  // Cleared after the tunnel is online, so the list below holds only what the tear-down does.
  fFake->clearCalls();
  run([&] {
    EXPECT_TRUE(fContext->deactivateDataContext_sync(kDataProtocolFamilyIPv4,
                                                     DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                                                     "test"));
  });
  run([&] { ASSERT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  std::vector<std::string> interfaceCalls;
  // Keeps calls that name the interface, but not releases. "set-dns ipsec0" without an address is
  // the call that empties the server list.
  for (const auto& text : fFake->callTexts())
    if (text.find(" ipsec0") != std::string::npos && text.rfind("release", 0) != 0) interfaceCalls.push_back(text);
  EXPECT_EQ(interfaceCalls, (std::vector<std::string>{"remove-all-addresses ipsec0", "set-dns ipsec0",
                                                      "update-ad-hoc-service ipsec0"}));
}

// A server that stopped answering a sent probe makes the keep-alive interval shorter; any other
// end of the tunnel leaves it.
TEST_F(TechActivation, AServerThatStoppedAnsweringAProbeShrinksTheKeepAliveInterval) {
  struct Case {
    const char* name;
    bool probe;
    int32_t reason;
    bool shrinks;
  };
  // Both parts are needed: an outstanding probe and reason 2001. The other two cases each take one
  // part away, with 2000 as a neighbouring reason that must not count.
  const Case cases[] = {{"probe outstanding, stopped responding", true, 2001, true},
                        {"no probe", false, 2001, false},
                        {"probe outstanding, no response at all", true, 2000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(activateOnline());
    EXPECT_EQ(keepAliveCalls(), (std::vector<std::string>{"startKeepAlive(1)"}));
    // Removes the start from the record, so that the list compared below holds only what the
    // disconnect causes.
    packet_data_standins::testing::clear();
    if (c.probe) run([&] { fContext->markProbeOutstanding(); });
    ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusDisconnected, c.reason)));
    run([&] {
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
      EXPECT_EQ(fContext->getStatusReason(), c.reason);
    });
    std::vector<std::string> expected = {"stopKeepAlive(1)"};
    // The interval is shortened before the keep-alive is stopped, so the expected call goes in
    // front.
    if (c.shrinks) expected.insert(expected.begin(), "shrinkKeepAliveInterval(1)");
    EXPECT_EQ(keepAliveCalls(), expected);
    packet_data_standins::testing::clear();
  }
}

// A live tunnel's network disconnect tells the settings (6, 38) and ends the context, unless the
// collocation takes the families over: then the context waits for the handover's outcome.
TEST_F(TechActivation, ANetworkDisconnectStopsWhenTheCollocationTakesItOver) {
  // The order of the two values matters. The taken-over case leaves the context connected, so an
  // activation after it would meet a live tunnel; it has to come last.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    ASSERT_NO_FATAL_FAILURE(activateOnline());
    fCollocations[1].fTakesNetworkDisconnect = taken;
    fCollocations[1].fCalls.clear();
    fConnection.fCalls.clear();
    ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusDisconnected, 2000)));
    run([&] { EXPECT_EQ(fContext->getStatus(), taken ? kTechStatusConnected : kTechStatusInvalid); });
    // The observer's events are delivered on their own queue. This empty sync waits for them
    // before they are read.
    fConnectionQueue->sync([] {});
    const auto events = fConnection.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "networkDisconnect(1, 6, 38)"), 1) << ::testing::PrintToString(events);
    // Exactly one side gets the families: either the collocation is offered the disconnect and
    // keeps it, or the deactivation is posted.
    EXPECT_EQ(fCollocations[1].fCalls,
              taken ? std::vector<std::string>{"handleDataContextNetworkDisconnect(kDataProtocolFamilyIPv4)"}
                    : std::vector<std::string>{"postPdpContextStateChangeNotification(tech deactivated, true, false)"});
  }
  fCollocations[1].fTakesNetworkDisconnect = false;
}

// Over cellular a lost Wi-Fi does not drop the tunnel, over Wi-Fi a lost cellular data path does
// not; the other reason drops it.
TEST_F(TechActivation, DeactivationKeepsATunnelWhoseTransportIsNotTheOneLost) {
  // Without this carrier key the tunnel may not use cellular, and the two cellular cases could not
  // be set up.
  setCarrierTech("<key>SupportOverCell</key><true/>");
  struct Case {
    DataContextType transport;
    DataContextDeactivateReason reason;
    bool answer;
    const char* line;  // or null
  };
  using R = DataContextDeactivateReason;
  const Case cases[] = {
      {kDataContextBB, R::kDataContextDeactivateNoWiFi, false, "we are using cell, no need to drop due to no WiFI"},
      {kDataContextBB, R::kDataContextDeactivateNoData, true, nullptr},
      {kDataContextTech, R::kDataContextDeactivateNoData, false, "we are not using cell, no need to drop due to no Data"},
      {kDataContextTech, R::kDataContextDeactivateNoWiFi, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << asString(c.transport) << " " << asString(c.reason));
    fSettings->fPreferred = c.transport;
    fLog->clear();
    run([&] {
      ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
      ASSERT_EQ(fContext->getTransportType(), c.transport);
      EXPECT_EQ(fContext->deactivateDataContext_sync(kDataProtocolFamilyIPv4, c.reason, "test"), c.answer);
      // A refused deactivation leaves the request as it was, mask 1 for IPv4. An accepted one
      // clears it to 0.
      EXPECT_EQ(fContext->getRequestedFamilies(), c.answer ? 0u : 1u);
    });
    const auto lines = fLog->textsOf("DATA:TechContext:1:deactivateDataContext");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line ? c.line : ""), c.line ? 1 : 0);
    run([&] {
      // Ends the tunnel in the cases that kept it. The data-settings reason is tied to neither
      // transport, so it works for both.
      fContext->deactivateDataContext_sync(kDataProtocolFamilyIPv4,
                                           DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
    });
    run([&] { ASSERT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  }
}

// With "InternalInterface" the tunnel policies bind to that interface, "$pdp" naming the tunnel's
// own link; one policy per local and remote selector of the same type and protocol.
TEST_F(TechActivation, AnInternalInterfaceBindsTheTunnelPoliciesToTheTunnelsLink) {
  getProductConfiguration().fIsPhoneClass = false;
  // Both lines are needed: the field alone changes nothing until the settings file is written
  // again.
  fIkeExtra = "<key>InternalInterface</key><string>$pdp</string>";
  writeDefaults();
  using namespace nethrel::testing;
  fFake->setStartScript(
      {status(0, nethrel::kNthNotifyStatusConnected), ikeConfiguration({{"AssignedIPv4Address", "10.0.0.2", ""}}),
       childConfiguration(1, {"IPv4 0.0.0.0 255.255.255.255 0", "IPv6 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 0"},
                          {"IPv4 10.0.0.0 10.0.0.255 17", "IPv4 0.0.0.0 255.255.255.255 0", "IPv6 :: :: 0"}),
       status(1, nethrel::kNthNotifyStatusConnected)});
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)") << dumpLog();
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const auto policies = fFake->appliedPolicies("NthIPSecIKE Child");
  ASSERT_EQ(policies.size(), 3u);
  EXPECT_EQ(policies[0].order, 10u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(policies[i].order, 100u);
    ASSERT_EQ(policies[i].conditionFields.size(), 1u);
    EXPECT_EQ(policies[i].conditionFields[0], (Fields{{"ConditionType", "BoundInterface"}, {"InterfaceName", "ipsec0"}}));
    EXPECT_EQ(policies[i].result, (Fields{{"Result", "IPTunnel"}, {"TunnelInterface", "ipsec0"}}));
  }
  EXPECT_EQ(fLog->count("NthPolicy to add: policySession "), 3u);
  EXPECT_EQ(fLog->count("\tconditionsArray: "), 3u);
  EXPECT_EQ(fLog->count("\tresultDictionary: "), 3u);
}

// Selectors that make no policy fail the set-up as an unconfigured interface.
TEST_F(TechActivation, ChildSelectorsThatMakeNoPolicyFailTheSetUpWith503) {
  const std::string selector =
      "<dict><key>TSType</key><string>IPv4</string><key>TSStartAddress</key><string>0.0.0.0</string></dict>";
  struct Case {
    const char* name;
    std::string body;  // of the child SA's configuration
    const char* line;
  };
  // Each body breaks one side of the pair: the remote list is missing, it is a string and not an
  // array, or the local list is empty. The first two give the same message, while an empty list
  // has its own.
  const Case cases[] = {
      {"no remote selectors", "<key>TrafficSelectorsLocal</key><array>" + selector + "</array>",
       "No Local or Remote Traffic Selectors"},
      {"remote selectors not an array",
       "<key>TrafficSelectorsLocal</key><array>" + selector +
           "</array><key>TrafficSelectorsRemote</key><string>any</string>",
       "No Local or Remote Traffic Selectors"},
      {"no local selector",
       "<key>TrafficSelectorsLocal</key><array/><key>TrafficSelectorsRemote</key><array>" + selector + "</array>",
       "Empty Local or Remote Traffic Selectors dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fOutcome = {};
    fDone = false;
    fLog->clear();
    const std::string text = plistText(c.body);
    auto data = hvu::ts::TsSharedRef<TsTypeRef>::adopt(
        TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr));
    ASSERT_TRUE(data);
    auto script = goodScript();
    // Position 2 of the good script is the child SA's configuration. The other three notifications
    // stay, so all conditions are met and the failure comes from installing the policies and not
    // from an incomplete set-up.
    script[2] = nethrel::testing::Notification{1, nethrel::kNthNotifyConfiguration, data};
    fFake->setStartScript(script);
    // The answer is true although the set-up fails: the session does start, and the selectors
    // arrive only later. The failure is reported through the collocation.
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
    EXPECT_EQ(fLog->count(c.line), 1u) << dumpLog();
    EXPECT_EQ(fLog->count("installFirstChildSAPolicies for ikeChildId=0x0001 failed"), 1u);
    run([&] { EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailToConfigInterface); });
  }
}

TEST_F(TechActivation, PoliciesNeedTheChildSelectors) {
  run([&] {
    // Without a start script no child configuration has arrived, so the direct call finds no
    // selectors. It must refuse and leave the backend without policies.
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    EXPECT_FALSE(fContext->installFirstChildSAPolicies_sync());
  });
  EXPECT_EQ(fLog->count("No Traffic Selectors dictionary"), 1u);
  EXPECT_TRUE(fFake->appliedPolicies("NthIPSecIKE Child").empty());
}

// The proxy list of the IMS settings: the ePDG's, else an override of the telephony preferences,
// replaced by the daemon's "PCSCFAddress" preference; the preferences count on internal builds only.
TEST_F(TechActivation, TheProxiesComeFromTheePDGOrTheOverridesOfAnInternalBuild) {
  struct Case {
    const char* name;
    bool internal;
    bool assigned;        // the ePDG assigns 10.9.9.9
    const char* telephony;  // the telephony preference "pcscf", or null
    const char* daemon;     // the daemon's "PCSCFAddress", or null
    std::vector<std::string> proxies;  // handed to the settings; none when empty
    const char* line;
  };
  const Case cases[] = {
      {"assigned", false, true, nullptr, nullptr, {"10.9.9.9"}, "1 Proxies. Posting event"},
      {"none", false, false, nullptr, nullptr, {}, "No proxy address found"},
      {"substitute on a customer build", false, true, nullptr, "10.8.8.8", {"10.9.9.9"}, "1 Proxies. Posting event"},
      {"substitute on an internal build", true, true, nullptr, "10.8.8.8", {"10.8.8.8"},
       "PCSCF address substituted with 10.8.8.8"},
      {"override on an internal build", true, true, "10.7.7.7", nullptr, {"10.7.7.7"},
       "We have override pcscf address '10.7.7.7', using it"},
  };
  // A null value is passed on as null, for a preference that is to be absent. Each round sets both
  // preferences, so nothing from the previous case stays behind.
  auto preference = [](const char* domain, const char* key, const char* value) {
    auto text = hvu::ts::TsSharedRef<TsStringRef>::adopt(value ? TsStringCreateWithCString(value) : nullptr);
    ASSERT_TRUE(setPreferenceValue(TsStringGetConstant(domain), TsStringGetConstant(key), text.get()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The description has to be rewritten before the two resets, and both come before the
    // activation that asks for the build type.
    wdtest::writeDeviceDescription(fRoot, c.internal ? "<key>InternalBuild</key><true/>" : "");
    quiddle::testing::reset();
    build_type::testing::reset();
    preference(kTelephonyPreferencesDomain, "pcscf", c.telephony);
    preference("com.vorlane.wendmire", "PCSCFAddress", c.daemon);
    fSettings->fProxies.clear();
    fLog->clear();
    fOutcome = {};
    fDone = false;
    auto script = goodScript();
    if (!c.assigned) script[1] = nethrel::testing::ikeConfiguration({{"AssignedIPv4Address", "10.0.0.2", ""}});
    fFake->setStartScript(script);
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)") << dumpLog();
    EXPECT_EQ(fLog->count(c.line), 1u) << dumpLog();
    run([&] {
      // "No proxies" means that the settings were not called at all. An outer list holding one
      // empty list would fail the comparison.
      EXPECT_EQ(fSettings->fProxies,
                c.proxies.empty() ? std::vector<std::vector<std::string>>{}
                                  : std::vector<std::vector<std::string>>{c.proxies});
      fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                           DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
    });
    run([&] { ASSERT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  }
  // Preferences and build type are not owned by the fixture. They are put back here so that later
  // tests do not find an override.
  preference(kTelephonyPreferencesDomain, "pcscf", nullptr);
  preference("com.vorlane.wendmire", "PCSCFAddress", nullptr);
  quiddle::testing::reset();
  build_type::testing::reset();
}

// The collocation names the tunnel's link by the context's interface while there is one.
TEST_F(TechActivation, TheCollocationNamesTheContextsInterface) {
  getProductConfiguration().fIsPhoneClass = false;
  run([&] {
    ASSERT_EQ(fContext->getIPSecInterfaceName(), "ipsec0");
    EXPECT_EQ(fCollocations[1].getInterfaceName(), "ipsec0");
  });
  fContext->stopUsing();
  // Once the context has no interface, the collocation falls back to a name of its own, "ipsec1"
  // for this index. The backend had named the context's interface "ipsec0", so the two answers can
  // be told apart.
  run([&] { EXPECT_EQ(fCollocations[1].getInterfaceName(), "ipsec1"); });
}

// A refused interface configuration black-holes traffic: the context reports the failure with 503
// and leaves no family online instead of posting "tech active".
TEST_F(TechActivation, ARefusedInterfaceConfigurationFailsWith503AndNothingOnline) {
  using nethrel::testing::TunnelOp;
  // One operation from each stage of the configuration: address, DNS servers and policies. A
  // refusal at any of them must undo the stages before it, which is why the flags of both families
  // are checked.
  const TunnelOp refused[] = {TunnelOp::kAddAddress, TunnelOp::kSetDNSServers, TunnelOp::kApplyPolicies};
  for (TunnelOp op : refused) {
    SCOPED_TRACE(nethrel::testing::tunnelOpName(op));
    fOutcome = {};
    fDone = false;
    fFake->setStartScript(goodScript());
    // The refusal applies once, to the first call of this kind, so the next round starts with a
    // working backend again.
    fFake->refuseNext(op);
    fCollocations[1].fCalls.clear();
    // True, because the session itself starts; the refused operation comes only after the scripted
    // notifications have been handled.
    run([&] { EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
    run([&] {
      EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailToConfigInterface);
      EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
      EXPECT_FALSE(fContext->fIsActivatedV4);
      EXPECT_FALSE(fContext->fIsActivatedV6);
    });
    for (const auto& call : fCollocations[1].fCalls) EXPECT_EQ(call.find("tech active"), std::string::npos) << call;
  }
}

TEST_F(TechActivation, ActivatingTwiceWhileConnectingOnlyWidensTheRequestedFamilies) {
  // No script: the session stays connecting.
  run([&] {
    EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnecting);
    // While a session is connecting, a further request only joins it. One session configuration in
    // the backend shows that no second session was made.
    EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "again", "", false));
    EXPECT_EQ(fContext->getRequestedFamilies(), 1u);
  });
  EXPECT_EQ(fFake->sessionConfigurations().size(), 1u);
  EXPECT_EQ(fLog->count("in kNthIPSecNotifyIKEStatusConnecting fIPFamilyRequested changed to kDataProtocolFamilyIPv4"),
            1u);
}

TEST_F(TechActivation, StillDisconnectingRefusesAndSettingsFailureGives507) {
  run([&] {
    // The status is forced, with no session behind it. It has to be put back to invalid, or the
    // second half of the test would be refused for the same reason and would not reach the
    // settings.
    fContext->setStatus_sync(kTechStatusDisconnecting);
    EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    fContext->setStatus_sync(kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("Still in disconnecting"), 1u);
  std::filesystem::remove(fRoot("/System/Library/PrivateFrameworks/Halvessa.framework/Support/default_tech.plist"));
  run([&] { EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  run([&] { EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailedToSetting); });
  EXPECT_EQ(fLog->count("TechDataContext::getSettings failed"), 1u);
  EXPECT_EQ(fLog->count("Reporting error since we are done with this context"), 1u);
}

TEST_F(TechActivation, DeactivatingTheLastFamilyTakesTheTunnelDownAndReportsIt) {
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  fCollocations[1].fCalls.clear();
  run([&] {
    EXPECT_TRUE(fContext->deactivateDataContext_sync(kDataProtocolFamilyIPv4,
                                                     DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                                                     "test"));
    // Read in the same block as the deactivation: the session has been asked to end, but its
    // answer is still behind this block in the queue. The next run finds the status invalid, with
    // reason 1000, which the printer names as requested by the user.
    EXPECT_EQ(fContext->getStatus(), kTechStatusDisconnecting);
  });
  run([&] {
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
    EXPECT_EQ(fContext->getStatusReason(), 1000);
  });
  EXPECT_EQ(fCollocations[1].fCalls,
            (std::vector<std::string>{"postPdpContextStateChangeNotification(tech deactivated, true, false)"}));
  EXPECT_EQ(fLog->count("fIPFamilyRequested changed to  kDataProtocolFamilyAny"), 1u);
  EXPECT_TRUE(fFake->appliedPolicies("NthIPSecIKE Child").empty());
}

TEST_F(TechActivation, NotificationsOfNoOrAnotherSessionOrChildAreIgnored) {
  run([&] {
    // Delivered before there is a session at all. It must be dropped, and the activation right
    // after it must still succeed.
    fContext->TechDataContextCallback_sync(nullptr, 0, nethrel::kNthNotifyStatusConnected, nullptr);
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
  });
  EXPECT_EQ(fLog->count("fSessionRef is empty, ignoring the notification"), 1u);
  run([&] {
    // The address of a local variable serves as another session's identity. It is only compared,
    // so the cast pointer is not followed.
    int other = 0;
    fContext->TechDataContextCallback_sync(reinterpret_cast<nethrel::NthIPSecIKESession*>(&other), 0,
                                           nethrel::kNthNotifyStatusConnected, nullptr);
  });
  EXPECT_EQ(fLog->count("did not match. Invalid notification"), 1u);
  // Id 7 belongs neither to the IKE SA (0) nor to the first child (1). It is logged and sets no
  // condition bit.
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(7, nethrel::kNthNotifyStatusConnected)));
  // Twice the IKE SA's "connected": one condition bit.
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
  // The value 2 is the single bit of the IKE SA's "connected". The repeated notification sets the
  // same bit again, and the foreign session and child 7 have added nothing.
  run([&] { EXPECT_EQ(fContext->getConnectedConditions(), 2u); });
  EXPECT_EQ(fLog->count("TechDataContext::TechDataContextCallback: Can't find the specific ChildSA, type=0x1103"), 1u);
}

TEST_F(TechActivation, AConfigurationWithoutAddressSetsNoBitButKeepsTheProxies) {
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_TRUE(fFake->notify(nethrel::testing::ikeConfiguration({{"AssignedPCSCFIPv4", "10.9.9.9", ""},
                                                                {"AssignedIPv4DNS", "10.0.0.1", ""},
                                                                {"AssignedIPv4DNS", "10.0.0.2", ""},
                                                                {"AssignedIPv4DNS", "10.0.0.3", ""},
                                                                {"Odd", "1.1.1.1", ""}})));
  run([&] {
    // No bit for the configuration, since it assigns no address for the requested family. The
    // context goes on connecting and may still get a complete configuration, and the proxy it has
    // read is kept.
    EXPECT_EQ(fContext->getConnectedConditions(), 0u);
    EXPECT_EQ(fContext->getStatus(), kTechStatusConnecting);
    EXPECT_EQ(fContext->getRequestedFamilies(), 1u);
    EXPECT_EQ(fContext->getPCSCFAddresses(), (std::vector<std::string>{"10.9.9.9"}));
  });
  EXPECT_EQ(fLog->count("added IPv4 pcscf 10.9.9.9"), 1u);
  // Items are counted from 0, so the fifth entry is item 4. An unrecognised name is logged and
  // does not spoil the entries before it.
  EXPECT_EQ(fLog->count("got unrecognized name Odd in item 4 in config Array"), 1u);
}

// Seed 0 is treated as 1, so the identifier the context makes can be computed in the test with
// seed 1.
uint32_t fixedSeed() { return 0; }

// IPv6 alone goes online once: at the 10-second configuration timer or at the IPv6 service,
// whichever comes first; the address keeps its upper 64 bits and gets the seeded identifier.
TEST_F(TechActivation, IPv6GoesOnlineOnceAtTheConfigurationTimer) {
  // The test clock is installed before the activation so that the configuration timer is made on
  // it. Time then moves only by the advance calls.
  auto clock = dispatch::TestClock::install();
  TechDataContextImpl::setSeedSource(&fixedSeed);
  ASSERT_NO_FATAL_FAILURE(activateIPv6Alone());
  // Stops one millisecond short of the interval to show that nothing is reported early; the next
  // millisecond fires the timer. fDone is read on the queue, where the hook sets it.
  clock->advance(std::chrono::milliseconds(9999));
  run([&] { EXPECT_FALSE(fDone); });
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  EXPECT_EQ(fLog->count("fIPv6ConfigTimer timer fired"), 1u);
  // The service comes up after the timer has already finished the set-up. Its address is ignored
  // and no second "tech active" is posted.
  run([&] { fContext->ipv6ServiceUp_sync(IPAddress("2001:db8:1:2::5")); });
  EXPECT_EQ(fLog->count("IPv6 has configured or fIPv6ConfigTimer has been triggered already"), 1u);
  run([&] {
    EXPECT_EQ(std::count(fCollocations[1].fCalls.begin(), fCollocations[1].fCalls.end(),
                         "postPdpContextStateChangeNotification(tech active, true, false)"),
              1);
  });
  uint8_t id[8];
  TechDataContextImpl::randomInterfaceId(1, id);
  // Builds the expected address from the prefix in bytes 0 to 7 and the seeded identifier in bytes
  // 8 to 15. The assigned 2001:db8:1:2::99 thus keeps its network part and loses its ending
  // "::99".
  IPAddress expected("2001:db8:1:2::");
  uint8_t bytes[16];
  std::copy(expected.bytes(), expected.bytes() + 16, bytes);
  std::copy(id, id + 8, bytes + 8);
  expected.setIPv6Bytes(bytes, 16);
  run([&] { EXPECT_EQ(fContext->getIPAddress(kDataProtocolFamilyIPv6), expected); });
  EXPECT_EQ(fLog->count("Original IPv6 address is 2001:db8:1:2::99"), 1u) << dumpLog();
  // The seed source is a static setting of the class, so it is taken back for later tests.
  TechDataContextImpl::setSeedSource(nullptr);
}

// Over cellular the tunnel waits for the Internet context; the wait ends after 30 seconds as an
// activation failure.
TEST_F(TechActivation, TheWaitForTheCellularInternetContextEndsAfterThirtySeconds) {
  auto clock = dispatch::TestClock::install();
  fCarrier.set("TechSettings", [] {
    const std::string text = plistText("<key>SupportOverCell</key><true/>");
    return TsPropertyListCreateWithBytes(text.data(), text.size(), kTsPropertyListImmutable, nullptr, nullptr);
  }());
  // The wait exists only on the cellular path, so the carrier must allow cellular, the settings
  // must prefer it, and the driver must ask for the wait. The activation answers true while it is
  // waiting.
  fSettings->fPreferred = kDataContextBB;
  fDriver->fWaitForInternet = true;
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  run([&] { EXPECT_EQ(fContext->getTransportType(), kDataContextBB); });
  // The timer must exist before the clock is moved; otherwise the 30 seconds would pass unnoticed
  // and outcome() would block.
  ASSERT_TRUE(fLog->waitFor("Timer:Internet wait timer created interval 30000")) << dumpLog();
  clock->advance(std::chrono::milliseconds(30000));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), 511);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  // The wait comes before the session, so a timeout leaves nothing to tear down in the backend.
  EXPECT_TRUE(fFake->sessionConfigurations().empty());
}

// The facade is built from functions without arguments, so the home MCC of a case is passed
// through this variable. The test sets it anew for each case.
std::string gHomeMcc;
std::string homeMcc() { return gHomeMcc; }
std::string noMnc() { return ""; }
const SubscriberMccFacade kSubscriber{homeMcc, noMnc, homeMcc};

TEST_F(TechActivation, CanActivateAnswersTheFirstRuleThatRefuses) {
  // The device is in Germany (the mobile helper's country code); the home MCC says where home is.
  wdtest::CivicHelper helper;
  ASSERT_TRUE(helper.listening());
  // The country comes as an ISO code, while home is an MCC. The bundle written below links the
  // two, "de" to 262 and "us" to 310, so a home MCC of 262 means at home and 310 means abroad.
  helper.setCountryAnswer("DE", 0);
  const std::string bundle = fRoot("/var/mobile/Library/CarrierDefault.bundle");
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle + "/ISO2MCC.plist") << plistText("<key>de</key><array><string>262</string></array>"
                                                        "<key>us</key><array><string>310</string></array>");
  // Makes the cache take up the bundle just written. Without it the country code could not be
  // turned into an MCC, and the roaming cases would prove nothing.
  IsoMccCache::instance().onDefaultBundleChanged(kBundleChangeTypeUnknown);
  bindSubscriberMccFacade(&kSubscriber);
  auto status = [this](uint32_t value) { run([&] { fContext->setStatus_sync(value); }); };
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int32_t code;
    const char* line;  // logged by canActivate, or null
  };
  // Each case starts from a state that allows activation and changes just what it names. The SIM
  // cases show that readiness counts only if the identifier contains "$imsi": with "user@lab" an
  // unready SIM still gives 0.
  const Case cases[] = {
      {"allowed", [] {}, 0, nullptr},
      {"no LocalIdentifier",
       [this] {
         fDriver->fSimReady = false;
         fLocalIdentifier.clear();
       },
       -8, "Cannot find LocalIdentifier.\n"},
      {"SIM not ready for $imsi",
       [this] {
         fDriver->fSimReady = false;
         fLocalIdentifier = "0$imsi@lab";
       },
       -1, "IMSI is not ready yet"},
      {"SIM not ready, no token", [this] { fDriver->fSimReady = false; }, 0, nullptr},
      {"no IMPI user for $impi_user",
       [this] {
         fDriver->fImpiUser = false;
         fLocalIdentifier = "$impi_user@lab";
       },
       -1, "IMPI is not ready yet"},
      {"forced Wi-Fi without Wi-Fi",
       [this] { run([&] { fContext->handleWifiAvailable(false, {}); }); }, -5, nullptr},
      {"no transport", [this] { fSettings->fPreferred = kDataContextUnknown; }, -1, nullptr},
      {"cellular disallowed",
       [this] {
         // The three cellular cases separate permission from state: a disallowed transport gives
         // -1, while a permitted one passes on the driver's connection state, -3 when down and 0
         // when up.
         fSettings->fPreferred = kDataContextBB;
         fDriver->fOverCellular = false;
       },
       -1, nullptr},
      {"cellular Internet down",
       [this] {
         fSettings->fPreferred = kDataContextBB;
         fDriver->fInternetState = -3;
       },
       -3, nullptr},
      {"cellular Internet up",
       [this] { fSettings->fPreferred = kDataContextBB; }, 0, nullptr},
      {"policy refuses", [] { radio().fService.fPolicy->fAllowed = false; }, -1, "Policy not allowed"},
      {"policy refuses while connecting",
       [&] {
         // The policy decides about new tunnels only. While connecting, connected or reasserting
         // there is a tunnel already, and the answer stays 0; disconnecting does not count as
         // having one, so the refusal applies.
         radio().fService.fPolicy->fAllowed = false;
         status(kTechStatusConnecting);
       },
       0, nullptr},
      {"policy refuses while connected",
       [&] {
         radio().fService.fPolicy->fAllowed = false;
         status(kTechStatusConnected);
       },
       0, nullptr},
      {"policy refuses while reasserting",
       [&] {
         radio().fService.fPolicy->fAllowed = false;
         status(kTechStatusReasserting);
       },
       0, nullptr},
      {"policy refuses while disconnecting",
       [&] {
         radio().fService.fPolicy->fAllowed = false;
         status(kTechStatusDisconnecting);
       },
       -1, "Policy not allowed"},
      {"abroad without Wi-Fi calling in roaming",
       [&] {
         // Only an explicit false refuses, and only abroad. The plain "allowed" case runs with
         // home 310 as well, hence abroad, but without the key, and it passes.
         setCarrierTech("<key>WifiCallingAllowedInRoaming</key><false/>");
         gHomeMcc = "310";
       },
       -2, nullptr},
      {"at home without Wi-Fi calling in roaming",
       [&] {
         setCarrierTech("<key>WifiCallingAllowedInRoaming</key><false/>");
         gHomeMcc = "262";
       },
       0, nullptr},
      {"abroad with Wi-Fi calling in roaming",
       [&] {
         setCarrierTech("<key>WifiCallingAllowedInRoaming</key><true/>");
         gHomeMcc = "310";
       },
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case may have changed, before setUp applies its own change. A new
    // case that touches further state needs its reset here.
    fDriver->fSimReady = fDriver->fImpiUser = fDriver->fOverCellular = true;
    fDriver->fInternetState = 0;
    fSettings->fPreferred = kDataContextTech;
    fLocalIdentifier = "user@lab";
    radio().fService.fPolicy->fAllowed = true;
    status(kTechStatusInvalid);
    setCarrierTech("");
    gHomeMcc = "310";
    run([&] { fContext->handleWifiAvailable(true, {"wlan1"}); });
    c.setUp();
    // Written after setUp, since a case may have changed the identifier, which takes effect only
    // through the file. The log is cleared last, so that only the lines of the check itself are
    // compared.
    writeDefaults();
    fLog->clear();
    ZIVError code = kNoError;
    run([&] { code = fContext->checkActivation(fSettings); });
    EXPECT_EQ(static_cast<int32_t>(code), c.code);
    const auto lines = fLog->textsOf("DATA:TechContext:1:canActivate");
    if (c.line) {
      EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
    } else {
      // lines.front() is evaluated only if the expectation fails, and then the list is not empty.
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
  // The last cases leave a forced status and a bound facade behind. Both are taken back before the
  // context is destroyed and other tests run.
  status(kTechStatusInvalid);
  bindSubscriberMccFacade(nullptr);
}

TEST_F(TechActivation, AnePDGNameWaitsForItsResolutionAndAFailedOneGives505) {
  fRemoteAddress = "epdg.lab";
  // A name in place of the literal address makes the context ask the driver, so the file must be
  // written again with the new address first.
  writeDefaults();
  fDriver->fResolving = true;
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_TRUE(fFake->sessionConfigurations().empty());
  // An empty result stands for a failed resolution. The call comes from the test's thread and not
  // through run; outcome() waits until it has taken effect.
  fContext->handleePDGResolved("");
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] { EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusNameResolveFailure); });
  EXPECT_EQ(fLog->count("Failed to resolve DNS name for ePDG epdg.lab"), 1u);
  EXPECT_EQ(std::count(fDriver->fCalls.begin(), fDriver->fCalls.end(), "getResolvedAddress(epdg.lab)"), 1);
}

TEST_F(TechActivation, ALiteralePDGAsksNoResolutionAndAGoneHelperFailsTheSetUp) {
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_EQ(std::count_if(fDriver->fCalls.begin(), fDriver->fCalls.end(),
                          [](const std::string& c) { return c.rfind("getResolvedAddress", 0) == 0; }),
            0);
  // The reason sent with the notification, 3000, is kept as the status reason and is not replaced
  // by one of the context's own codes.
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyServiceGone, 3000)));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] { EXPECT_EQ(fContext->getStatusReason(), 3000); });
  EXPECT_EQ(fLog->count("IPSec helper is gone\n."), 1u);
  // The session's service is gone: the context does not end the session itself.
  for (const auto& call : fFake->callTexts()) EXPECT_NE(call.rfind("invalidate ", 0), 0u) << call;
}

TEST_F(TechActivation, BothFamiliesOnATunnelWithOnlyIPv4AreTrueUnlessIPv6IsRequired) {
  auto apn = wdtest::data::apnNamed("ims");
  apn->fAllowedProtocolMask = 3;  // the settings let both through
  fSettings->setAPN(apn);
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  fCollocations[1].fCalls.clear();
  fLog->clear();
  // The tunnel has IPv4 only, and a live tunnel does not gain a family. The request still counts
  // as met in part: the answer is true, and the collocation hears "no effect" and no second "tech
  // active".
  run([&] { EXPECT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4v6, "more", "", false)); });
  EXPECT_EQ(fCollocations[1].fCalls,
            (std::vector<std::string>{"postPdpContextStateChangeNotification(tech no effect, false, false)"}));
  EXPECT_EQ(fLog->count("part of the requested ipFamily kDataProtocolFamilyIPv4v6 is already conneted "
                        "kDataProtocolFamilyIPv4"),
            1u)
      << dumpLog();
  // An IPv6 requirement left from an earlier request makes the same request fail.
  run([&] {
    // With the requirement set, the same request can no longer be met by IPv4 alone, so it turns
    // from true to false.
    fContext->setIPv6RequiredForTesting();
    EXPECT_FALSE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4v6, "more", "", false));
  });
  EXPECT_EQ(fLog->count("kDataProtocolFamilyIPv6 is not supported, activation failed"), 1u);
}

TEST_F(TechActivation, DeactivatingWhileConnectingAborts) {
  run([&] {
    ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false));
    // Both calls are in one block and no script is set, so the deactivation meets a session that
    // is still connecting. This takes the abort path, as there is no online family to report as
    // deactivated.
    EXPECT_TRUE(fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                                     DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                                                     "test"));
  });
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  EXPECT_EQ(fLog->textsOf("DATA:TechContext:1:handleDataContextIPAborted"),
            (std::vector<std::string>{"Done with this context"}));
  EXPECT_EQ(fDriver->fCalls.back(), "contextDeactivated");
}

TEST_F(TechActivation, AConnectedStatusEndsAMobikeHandover) {
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  // Puts the online tunnel into the handover state by hand. The "connected" that follows must only
  // restore the status: the set-up line is still counted once, from the activation, so policies
  // and addresses are not installed again.
  run([&] { fContext->setStatus_sync(kTechStatusReasserting); });
  ASSERT_TRUE(fFake->notify(nethrel::testing::status(0, nethrel::kNthNotifyStatusConnected)));
  run([&] { EXPECT_EQ(fContext->getStatus(), kTechStatusConnected); });
  EXPECT_EQ(fLog->count("Back to connected from MOBIKE handover."), 1u);
  EXPECT_EQ(fLog->count("All Conditions met, install ChildSA Policies, and configure pdp_ip1"), 1u);
}

TEST_F(TechActivation, TheFourConditionsInEveryOrderCompleteTheSetUpOnce) {
  // Starts sorted, since next_permutation goes through all orders only from the sorted one and
  // then returns false. Four elements give 4 * 3 * 2 * 1 = 24 rounds, which the final count
  // confirms.
  std::vector<size_t> order = {0, 1, 2, 3};
  size_t completions = 0;
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    const auto script = goodScript();
    std::vector<nethrel::testing::Notification> shuffled;
    for (size_t i : order) shuffled.push_back(script[i]);
    // Repeats the notification that completed the set-up, so it arrives when all conditions are
    // already met. For the order {0, 1, 2, 3} that is the child's "connected".
    shuffled.push_back(script[order.back()]);  // a repeat runs nothing twice
    fFake->setStartScript(shuffled);
    fOutcome = {};
    fDone = false;
    run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
    ASSERT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
    ++completions;
    run([&] {});  // the repeated notification has been delivered
    // The log is not cleared between rounds, so the count must grow by exactly one each time. The
    // empty run before it makes sure that the repeated notification has been handled and had its
    // chance to add a second line.
    EXPECT_EQ(fLog->count("All Conditions met, install ChildSA Policies, and configure pdp_ip1"), completions);
    run([&] {
      fContext->deactivateDataContext_sync(kDataProtocolFamilyAny,
                                           DataContextDeactivateReason::kDataContextDeactivateDataSettings, "test");
    });
    run([&] { ASSERT_EQ(fContext->getStatus(), kTechStatusInvalid); });
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(completions, 24u);
}

TEST_F(TechActivation, ARefusedBringOnlineFailsWith503) {
  // The tunnel itself succeeds here, and the error comes from the collocation when the family is
  // brought online. The context must treat it like a refused interface configuration and end the
  // tunnel.
  fCollocations[1].fBringOnlineError = kRadioFailure;
  fFake->setStartScript(goodScript());
  run([&] { ASSERT_TRUE(fContext->activateDataContext_sync(kDataProtocolFamilyIPv4, "test", "", false)); });
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech activate fail, true, false)");
  run([&] {
    EXPECT_EQ(fContext->getStatusReason(), kNthIPSecNotifyIKEAppStatusFailToConfigInterface);
    EXPECT_EQ(fContext->getStatus(), kTechStatusInvalid);
  });
  EXPECT_EQ(fLog->count("Error bringing interface online for kDataProtocolFamilyIPv4"), 1u);
  fCollocations[1].fBringOnlineError = kNoError;
}

TEST_F(TechActivation, IPv6GoesOnlineOnceAtTheIPv6ServiceBeforeTheTimer) {
  auto clock = dispatch::TestClock::install();
  ASSERT_NO_FATAL_FAILURE(activateIPv6Alone());
  // Called without run, unlike ipv6ServiceUp_sync in the timer test, so this also covers the way
  // from another thread onto the queue.
  fContext->ipv6ServiceUp(IPAddress("2001:db8:1:2::5"));
  EXPECT_EQ(outcome(), "postPdpContextStateChangeNotification(tech active, true, false)");
  EXPECT_EQ(fLog->count("IPv6 Interface is up with address 2001:db8:1:2::5"), 1u);
  // Moves past the whole interval to show that the timer was cancelled and not merely late. The
  // address stays the one the service reported, ending in "::5", with no seeded identifier in it.
  clock->advance(std::chrono::milliseconds(10000));
  run([&] { EXPECT_EQ(fContext->getIPAddress(kDataProtocolFamilyIPv6), IPAddress("2001:db8:1:2::5")); });
  EXPECT_EQ(fLog->count("fIPv6ConfigTimer timer fired"), 0u);
}

}  // namespace
