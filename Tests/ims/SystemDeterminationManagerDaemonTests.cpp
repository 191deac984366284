// A private IMS registration manager against the fake IMS daemon, a separate process on a real
// connection, with the in-process REST and request servers, the fake radio module, recording
// connectivity helpers in both slots, the relay stand-in for the IMS configuration and the real
// named events. The timer cases run on virtual time without the servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/PhoneNumberEvents.h"
#include "Source/Events/SimInfoEvents.h"
#include "Source/Events/SimRefreshEvents.h"
#include "Source/Events/SubscriberEvents.h"
#include "Source/Events/SmsEvents.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/ProductConfiguration.h"
#include "Source/ServiceManager.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/FakeSipvale.h"
#include "Tests/ims/HelperTestSupport.h"
#include "Tests/ims/ImsTestSupport.h"
#include "Tests/ims/ManagerDaemonFixture.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesStandIn.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using wdtest::FakeRadioModule;

// The IMS configuration value at `path`, as the relay answers it on this device.
void setConfig(PhoneServicesStandIn& relay, const std::vector<std::string>& path, TsTypeRef value) {
  relay.setIMSConfigValue(path, value);
}

// The manager's parts with the spies on the daemon's life, the feature and the subscription
// change beside the shared ones.
class Parts : public imstest::ManagerParts {
 public:
  // Each spied event leaves its name and arguments in `fired`, for example "ImsFeatureChanged 0
  // 3", so a test can wait for it or count it.
  Parts() {
    spy(event::ImsFeatureChanged, "ImsFeatureChanged");
    spy(event::daemonReady, "daemonReady");
    spy(event::daemonCrashed, "daemonCrashed");
    spy(event::dropIMSPackets, "dropIMSPackets");
    spy(event::ProceedWithSubscriptionChange, "ProceedWithSubscriptionChange");
  }
};

using imstest::CoreCapabilities;
using imstest::PropertyWatch;

// The shared daemon fixture with this file's Parts. The sink is made after the base has set up and
// collects the events sent to clients.
class ManagerTest : public imstest::ManagerDaemonTest<Parts> {
 protected:
  void SetUp() override {
    ManagerDaemonTest::SetUp();
    fSink = std::make_unique<wdtest::FakeClientEventSink>();
  }
};

TEST_F(ManagerTest, TheDaemonsLifeResetsSubscribesOnceAndTheCrashLowersTheMask) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  EXPECT_TRUE(waitLine("Telephony daemon is ready"));
  // The logging state (off), the reset, the six subscriptions, then the TTY mode.
  vemo::dict logging = sipvale.nextRequest("kSetLoggingEnabled");
  ASSERT_TRUE(logging);
  EXPECT_FALSE(logging.get_value("kLoggingEnable").boolValue());
  ASSERT_TRUE(sipvale.nextRequest("kResetState"));
  std::vector<int64_t> subscribed;
  for (int i = 0; i < 6; ++i) {
    vemo::dict s = sipvale.nextMessage();
    ASSERT_TRUE(s);
    EXPECT_EQ(s.getString("request"), "kSubscribeForNotification");
    subscribed.push_back(s.getInt64("kEventKey"));
  }
  // The later tests push some of these keys back as events: 11 for an active registration, 12 and
  // 13 for a terminated one, 18 for normal mode and 20 for a PDN reset.
  EXPECT_THAT(subscribed, ElementsAre(11, 12, 13, 4, 18, 20));
  vemo::dict tty = sipvale.nextMessage();
  ASSERT_TRUE(tty);
  EXPECT_EQ(tty.getString("request"), "kSetTTYMode");
  EXPECT_TRUE(imstest::sameValue(tty.get_value("kTTYModeInfo"), imstest::json(R"({"kCallTTYEnabled":false})")));
  // The policy is used on the manager's queue, so its bits are read there too and not from the
  // test thread.
  fParts->onQueue([&] { EXPECT_TRUE(fParts->policy().hasBit(kRegMaskDaemon)); });
  EXPECT_EQ(fParts->fired.count("daemonReady"), 1u);

  // A second ready subscribes nothing: after its logging state comes the TTY mode.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":1})"));
  ASSERT_TRUE(fParts->fired.waitFor("clientReady", 2));
  EXPECT_TRUE(sipvale.nextRequest("kSetLoggingEnabled"));
  vemo::dict next = sipvale.nextMessage();
  ASSERT_TRUE(next);
  EXPECT_EQ(next.getString("request"), "kSetTTYMode");

  // The daemon's normal mode sets Allowed once it was cleared; a PDN reset brings IMS down.
  fParts->m().setRegMaskBitForTesting(kRegMaskAllowed, false);
  // Gives the bring-down a PDN to take down: without DataContext the policy would not ask for it,
  // and without a current helper nobody would receive the request.
  fParts->m().setRegMaskBitForTesting(kRegMaskDataContext, true);
  fParts->useHelper(SystemDeterminationManager::HelperHv);
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":18})"));
  ASSERT_TRUE(waitLine("handleRegistrationModeNormal"));
  fParts->onQueue([&] { EXPECT_TRUE(fParts->policy().hasBit(kRegMaskAllowed)); });
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":20})"));
  ASSERT_TRUE(fParts->cellular->record.waitFor("cellular deactivatePDN"));
  EXPECT_EQ(count("Initiating IMS bring down procedure: Force ? 1"), 1u);

  // Losing the connection counts as a crash of the daemon. Its bit is cleared on the manager's
  // queue some time later, hence the wait for "OnRegMaskDown" before looking.
  ASSERT_TRUE(sipvale.drop());
  ASSERT_TRUE(fParts->fired.waitFor("daemonCrashed"));
  ASSERT_TRUE(waitLine("OnRegMaskDown"));
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().hasBit(kRegMaskDaemon)); });
  EXPECT_EQ(count("Telephony daemon crashed"), 1u);
}

TEST_F(ManagerTest, ARegistrationIsRecordedPublishedAndReportedThenShutdownWaitsForTheDeregistration) {
  // Watches before the manager exists, so that the first published state, not registered, is seen
  // as well.
  PropertyWatch state(rest::paths::kImsRegistrationState);
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  ASSERT_TRUE(state.waitFor(rest::to_vemo(rest::IMSRegistrationRestState{false, 0, false})));
  fParts->useHelper(SystemDeterminationManager::HelperHv);
  fParts->qualify();
  fParts->onQueue([&] { fParts->m().OnRegMaskUp(); });
  vemo::dict reg = sipvale.nextRequest("kRegSendInfo");
  ASSERT_TRUE(reg);
  // Voice is 1 in the manager and 2 on the wire; the same 2 comes back in the event below and is
  // turned into 1 again.
  EXPECT_EQ(vemo::dict(reg.get_value("kRegSendInfo")).getInt64("kRegServicesMask"), 2);
  // 100 seconds is the value used when no preference sets another one.
  EXPECT_TRUE(waitLine("Starting registration threshold timer : 100 seconds"));

  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
  ASSERT_TRUE(fParts->fired.waitFor("registrationStateChanged 1 1 0"));
  EXPECT_TRUE(state.waitFor(rest::to_vemo(rest::IMSRegistrationRestState{true, 1, false})));
  EXPECT_TRUE(waitLine("UE is Registered for Voice on kLTE"));
  // 17 is the number of the IMS connection, the same one whose mask, 1 << 17 = 131072, appears in
  // the QoS reports.
  EXPECT_TRUE(Parts::radio().record.waitFor("setConnectionDeactivateDelay 17 true"));
  EXPECT_TRUE(Parts::radio().record.waitFor("updateImsStatus 0 14 1"));
  // Each variable starts with a value that differs from the expected answer where that is
  // possible, so a call that wrote nothing would fail the checks.
  bool registered = false, onIWLan = true;
  uint64_t services = 0;
  uint32_t transport = 0;
  fParts->m().isAPRegistered(registered, services, onIWLan, transport, true);
  EXPECT_TRUE(registered);
  EXPECT_EQ(services, kServiceVoice);
  EXPECT_FALSE(onIWLan);

  // Shutdown while registered: the stage stays open until the termination.
  auto notify = dispatch::Group::create(), gate = dispatch::Group::create(), perform = dispatch::Group::create();
  {
    // The groups object lives only in this block. Once it is gone, `perform` stays occupied only
    // if the manager has kept a hold on the stage.
    ShutdownStageGroups groups(notify, gate, perform);
    fParts->m().shutdown(kShutdownBegin, groups);
  }
  ASSERT_TRUE(sipvale.nextRequest("kRegDeRegister"));
  // An empty block works as a barrier: when it returns, what was queued on the manager before it
  // has run.
  fParts->onQueue([] {});
  EXPECT_TRUE(waitLine("Holding off ShutDown for deregistration"));
  EXPECT_FALSE(perform->isEmpty());
  // The termination is what ends the hold; after it the shutdown stage empties and the PDN is
  // taken down.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":0}})"));
  EXPECT_TRUE(perform->wait(20s));
  EXPECT_TRUE(fParts->cellular->record.waitFor("cellular deactivatePDN"));
  EXPECT_TRUE(waitLine("Letting ShutDown continue"));
  EXPECT_TRUE(state.waitFor(rest::to_vemo(rest::IMSRegistrationRestState{false, 0, false})));
}

TEST_F(ManagerTest, ShutdownNotRegisteredCompletesAtOnceAndACrashLetsAHeldOneGo) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  {
    auto notify = dispatch::Group::create(), gate = dispatch::Group::create(), perform = dispatch::Group::create();
    {
      ShutdownStageGroups groups(notify, gate, perform);
      fParts->m().shutdown(kShutdownBegin, groups);
    }
    // With nothing registered no hold is taken, so the stage empties without a word from the
    // daemon.
    EXPECT_TRUE(perform->wait(20s));
    EXPECT_TRUE(waitLine("We are shutting down"));
    fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().hasBit(kRegMaskPower)); });
    EXPECT_EQ(count("Holding off ShutDown for deregistration"), 0u);
  }

  // Registered again, then a crash while shutdown is held.
  fParts->qualify();
  fParts->onQueue([&] { fParts->m().OnRegMaskUp(); });
  ASSERT_TRUE(sipvale.nextRequest("kRegSendInfo"));
  auto notify = dispatch::Group::create(), gate = dispatch::Group::create(), perform = dispatch::Group::create();
  {
    ShutdownStageGroups groups(notify, gate, perform);
    fParts->m().shutdown(kShutdownBegin, groups);
  }
  // No confirming event was pushed for this registration. The outstanding request is already
  // enough for a de-registration to be sent and the shutdown to be held.
  ASSERT_TRUE(sipvale.nextRequest("kRegDeRegister"));
  fParts->onQueue([] {});
  EXPECT_FALSE(perform->isEmpty());
  // With the daemon gone no termination can arrive any more, so the crash itself has to release
  // the stage.
  sipvale.kill();
  EXPECT_TRUE(perform->wait(20s));
  EXPECT_TRUE(waitLine("Telephony daemon crashed"));
  EXPECT_TRUE(waitLine("Letting ShutDown continue"));
}

TEST_F(ManagerTest, TerminationsActOnTheRadioTheCountryAndThePackets) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  // No registration came before this: the reason alone is enough to reset the baseband.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":4}})"));
  EXPECT_TRUE(Parts::radio().record.waitFor("reset Resetting baseband due to Media QMI requests timing out"));

  fParts->useHelper(SystemDeterminationManager::HelperWifi);
  // Turns the feature on for Wi-Fi only, masks 0 and 3, so that losing the country below leaves no
  // service at all.
  fParts->m().setVoWiFiSupported(true);
  ASSERT_TRUE(fParts->fired.waitFor("ImsFeatureChanged 0 3"));
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":13,"kEventDictKey":{"kRegFailureReason":5}})"));
  ASSERT_TRUE(waitLine("fDisabledCountry set to "));
  EXPECT_TRUE(waitLine("No WiFi support in country of origination"));
  // The Wi-Fi mask drops to 0: the feature goes off with no other service.
  EXPECT_TRUE(waitLine("IMS Feature is turned OFF"));
  EXPECT_TRUE(fParts->fired.waitFor("ImsFeatureChanged 0 0"));

  // A SIP error of 408 is what turns flushPackets on. The fields left out take their defaults,
  // retryAfter -1 and networkAware 0, as the log line shows.
  ASSERT_TRUE(sipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":0,"kRegSipError":408}})"));
  EXPECT_TRUE(fParts->fired.waitFor("dropIMSPackets"));
  EXPECT_TRUE(waitLine("handleRegistrationTerminated: Reason - Normal, retryAfter = -1, networkAware = 0, flushPackets = 1"));
}

TEST_F(ManagerTest, WithoutAClientTheRequestReportsNotRegistered) {
  // Makes the manager without connecting it to a daemon, so the mask can qualify while there is no
  // client to send through.
  fParts->make();
  fParts->qualify();
  fParts->onQueue([&] { fParts->m().OnRegMaskUp(); });
  EXPECT_TRUE(waitLine("Client not valid"));
  // 14 is kLTE and 0 the services: the baseband learns at once that IMS offers nothing, without
  // waiting for a timer.
  EXPECT_TRUE(Parts::radio().record.waitFor("updateImsStatus 0 14 0"));
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().attempted().fRegistered); });
}

// Turning the feature on makes the client, sets Enabled, resets the masks, persists the flag and
// tells clients the call capabilities; no helper keeps it off.
TEST_F(ManagerTest, TheFeatureSwitchMakesTheClientAndIsAnnounced) {
  wdtest::FakeSipvale sipvale;
  // The daemon is running, but the manager gets no client from that alone; the feature switch has
  // to make it.
  ASSERT_TRUE(sipvale.ready());
  fParts->make();
  // Support is there but no helper yet, so the evaluation leaves the feature off and makes no
  // client.
  fParts->m().setVoWiFiSupported(true);
  ASSERT_TRUE(waitLine("IMS Feature is already OFF"));
  EXPECT_EQ(count("Got a successful client"), 0u);

  fParts->useHelper(SystemDeterminationManager::HelperWifi);
  fParts->m().setVoWiFiSupported(true);
  ASSERT_TRUE(waitLine("IMS Feature is turned ON"));
  EXPECT_TRUE(waitLine("IMS Feature: ON, VoLTE User pref: 0, VoLTE Network support: 0, VoWiFi Feature support: 1, "
                       "VoWiFi Supported in country of origination: 1, SMS: 0"));
  EXPECT_TRUE(waitLine("Got a successful client"));
  EXPECT_TRUE(fParts->wifi->record.waitFor("wifi resetServiceMasks"));
  EXPECT_TRUE(fParts->fired.waitFor("ImsFeatureChanged 0 3"));
  fParts->onQueue([&] { EXPECT_TRUE(fParts->policy().hasBit(kRegMaskEnabled)); });
  uint8_t stored = 0;
  EXPECT_TRUE(ZIVPersistentProperties::instance()->getPersistentHexByte(SystemDeterminationManager::kFeatureEnableKey,
                                                                         stored));
  EXPECT_EQ(stored, 1u);
  ASSERT_TRUE(fSink->waitFor(1));
  // Other events may reach the sink too, so the one for the capabilities is searched for instead
  // of being expected first.
  const auto events = fSink->events();
  const auto capabilities = std::find_if(events.begin(), events.end(), [](const auto& e) {
    return e.event == kHvEventCallCapabilitiesChanged;
  });
  ASSERT_NE(capabilities, events.end());
  EXPECT_TRUE(imstest::sameValue(capabilities->data,
                                 imstest::json(std::string(R"({")") + kHvCapabilityAgent + R"(":{")" +
                                               kHvCapabilityStatus + R"(":false}})")));

  // The relay switched on twice: the second changes nothing but applies the feature state again.
  fParts->m().setKeswoldServiceEnabled(true);
  // Shows that the switch reached the daemon; the repeated call below logs no second "Keswold
  // feature is ON".
  ASSERT_TRUE(sipvale.nextRequest("kSetKeswoldEnabled"));
  // The second argument is the occurrence to wait for. One evaluation follows each call, including
  // the one that changes nothing.
  ASSERT_TRUE(waitLine("IMS Feature is already ON", 1));
  fParts->m().setKeswoldServiceEnabled(true);
  ASSERT_TRUE(waitLine("IMS Feature is already ON", 2));
  fParts->onQueue([] {});
  EXPECT_EQ(count("Keswold feature is ON"), 1u);
  // SimFiles and MSISDNPresent were set before the evaluation.
  const auto all = lines();
  const size_t simFiles = position(all, "RegMasks[SimFiles]");
  const size_t msisdn = position(all, "RegMasks[MSISDNPresent]");
  const size_t up = position(all, "OnRegMaskUp: IMSRegistered[0] qualifiedToBringupPDN[0] qualifiedToRegister[0]");
  EXPECT_LT(simFiles, msisdn);
  EXPECT_LT(msisdn, up);
  // The last link of the chain: it shows that the evaluation line was really found, and since the
  // two others come before it, that they were found too.
  EXPECT_LT(up, all.size());
}

TEST_F(ManagerTest, TheStoredHelperTypeIsTakenAtBootstrapAndASwitchStopsAndStartsHelpers) {
  // 1 is HelperWifi and 0 HelperHv. The value has to be stored before make(), because it is read
  // while the manager starts.
  ASSERT_TRUE(ZIVPersistentProperties::instance()->setHexValue(SystemDeterminationManager::kHelperTypeKey, 1u));
  fParts->make();
  EXPECT_TRUE(waitLine("Retrieved value for SystemDeterminationManager::ConnectivityHelperType with value HelperWifi"));
  EXPECT_THAT(fParts->wifi->record.calls(), ElementsAre("wifi start"));

  // The bit describes the connection of the helper in use, so the switch has to clear it; the
  // check below shows that the old helper's state does not carry over.
  fParts->m().setRegMaskBitForTesting(kRegMaskConnectivity, true);
  fParts->useHelper(SystemDeterminationManager::HelperHv);
  EXPECT_TRUE(waitLine("setCurrentHelperType from HelperWifi to HelperHv"));
  EXPECT_THAT(fParts->wifi->record.calls(), ElementsAre("wifi start", "wifi stop"));
  EXPECT_THAT(fParts->cellular->record.calls(), ElementsAre("cellular start"));
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().hasBit(kRegMaskConnectivity)); });
  // 7 is neither helper, so the check fails unless the stored value was really read.
  uint32_t stored = 7;
  ASSERT_TRUE(ZIVPersistentProperties::instance()->getHexValue(SystemDeterminationManager::kHelperTypeKey, stored));
  EXPECT_EQ(stored, 0u);

  // The transport it reports is stored, published and reported to clients when it changed.
  PropertyWatch mode(rest::paths::kImsRegistrationMode);
  // The Hv helper reports kDataContextBB where the manager still holds kDataContextUnknown, so
  // this counts as a change and clients get an event.
  fParts->onQueue([&] { fParts->m().handleImsPdpActive(false); });
  EXPECT_TRUE(mode.waitFor(rest::to_vemo(rest::IMSRegistrationMode{false, kDataContextBB})));
  EXPECT_TRUE(waitLine(std::string("IMS transport type change ") + asString(kDataContextUnknown) + " -> " +
                       asString(kDataContextBB)));
  const auto events = fSink->events();
  // Asserted first, since front() on an empty vector is undefined behaviour.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, kHvEventIMSConnectionChanged);
  EXPECT_TRUE(events.front().data.get_value(kHvIMSIsConnectionUp).boolValue());
}

TEST_F(ManagerTest, AStoredTypeOfTwoLeavesNoHelper) {
  // 2 is past the two helpers, so neither slot becomes current and neither gets a start call.
  ASSERT_TRUE(ZIVPersistentProperties::instance()->setHexValue(SystemDeterminationManager::kHelperTypeKey, 2u));
  fParts->make();
  // Leaves DataContext out, so the evaluation wants to bring the PDN up. That is the step that
  // needs a helper and finds none.
  fParts->qualify({kRegMaskDataContext});
  fParts->onQueue([&] { fParts->m().OnRegMaskUp(); });
  EXPECT_TRUE(fLines->waitFor("currentConnHelper: no valid Current Connectivity Helper."));
  EXPECT_TRUE(fParts->cellular->record.calls().empty());
  EXPECT_TRUE(fParts->wifi->record.calls().empty());
}

TEST_F(ManagerTest, SwitchingTheContextForcesTheImsConnection) {
  fParts->make();
  fParts->m().switchContextType(kDataContextTech, true);
  EXPECT_TRUE(waitLine("SystemDeterminationManager::switchContextType to iWLAN"));
  // 17 is the IMS connection and 1 the value of kDataContextTech.
  EXPECT_TRUE(Parts::radio().record.waitFor("setConnectionForceContextType 17 true 1 true"));
  fParts->m().switchContextType(kDataContextBB, false);
  EXPECT_TRUE(waitLine("SystemDeterminationManager::switchContextType to BB"));
}

TEST_F(ManagerTest, TheAttachApnIsNotSupportedOncePerVoLTEChange) {
  // Stands for the user's VoLTE preference. With the network support set below, both halves that
  // VoLTE needs are there.
  setConfig(*fParts->fRelay, {"Voice", "EnableVolteByDefault"}, kTsBooleanTrue);
  fParts->make();
  fParts->useHelper(SystemDeterminationManager::HelperHv);
  fParts->m().setVoLTENetworkSupportForTesting(true);
  // The Wi-Fi support stays off; the call serves to have the feature state evaluated.
  fParts->m().setVoWiFiSupported(false);
  ASSERT_TRUE(waitLine("VoLTE feature is turned ON"));
  fParts->m().setVoWiFiSupported(false);
  ASSERT_TRUE(waitLine("IMS Feature is already ON"));
  // The second evaluation finds VoLTE unchanged and does not come back to the attach APN, so the
  // count stays at one.
  EXPECT_EQ(count("setVoLTEAttachAPN: VoLTE attach APN is not supported."), 1u);
  EXPECT_TRUE(fParts->m().isVoLTEFeatureOn());
  EXPECT_TRUE(fParts->fired.waitFor("ImsFeatureChanged 3 0"));
}

// The test preference wins only on internal and carrier builds; else the relayed IP version, else
// the carrier's value (2 when absent).
TEST_F(ManagerTest, TheAllowedPdpTypeMaskBySource) {
  // Preferences are cached in the process; the reset makes the value written below come from this
  // test's own root.
  ts::testing::resetPreferencesCache();
  std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
  auto one = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt32(1));
  TsPreferencesSetAppValue(TSSTR("AllowedPdpTypeMask"), one.get(), TsStringGetConstant(kTelephonyPreferencesDomain));
  ASSERT_TRUE(TsPreferencesAppSynchronize(TsStringGetConstant(kTelephonyPreferencesDomain)));
  fParts->make();
  struct Case {
    const char* facts;
    std::optional<uint32_t> relayed;
    int expected;
  };
  // The stored preference is 1 in every row. It wins on the internal build and also on the carrier
  // build, where the relay says 3; on a plain device it is passed over, giving 3 with the relay
  // and 2 without.
  const Case cases[] = {
      {"<key>InternalBuild</key><true/>", std::nullopt, 1},
      {"<key>CarrierInstallCapability</key><true/>", 3u, 1},
      {"", 3u, 3},
      {"", std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.facts) + " relayed " + std::to_string(c.relayed.value_or(0)));
    // The build type is worked out from the device description and remembered, so both caches are
    // reset after each new description.
    wdtest::writeDeviceDescription(fRoot, c.facts);
    quiddle::testing::reset();
    build_type::testing::reset();
    if (c.relayed) {
      PhoneServicesInterface::IMSInfo info;
      info.ipVersion = *c.relayed;
      fParts->fRelay->setIMSInfo(info);
    } else {
      fParts->fRelay->setIMSInfo(std::nullopt);
    }
    // No valid mask, so a block that never ran would show up in the comparison.
    int mask = -1;
    fParts->onQueue([&] { mask = fParts->m().getAllowedPdpTypeMask(); });
    EXPECT_EQ(mask, c.expected);
  }
  // Drops what was remembered of the last row's device, so that later tests in this process read
  // their own.
  quiddle::testing::reset();
  build_type::testing::reset();
}

// A QoS report as the packet-data service fires it.
void fireQoS(const char* json) {
  // A null pointer stands for an event without a report, which differs from a report with an empty
  // dictionary.
  if (!json) {
    event::QoSEventReport(hvu::ts::TsSharedRef<TsDictionaryRef>());
    return;
  }
  // The bridged object comes with a reference of its own; adopt() takes that one over without
  // adding another, so the report is released once.
  auto report = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(
      static_cast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(json))));
  event::QoSEventReport(report);
}

// Only a guaranteed-bit-rate flow (QCI 1) is reported, with the ports of its filters.
TEST_F(ManagerTest, QoSReportsByTheirFlows) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  // Takes the start-up messages out of the way, so that the next message in the loop belongs to
  // the row under test.
  ASSERT_TRUE(sipvale.nextRequest("kSetTTYMode"));  // the last of the ready steps
  struct Case {
    const char* report;
    // The port list expected in kQOSInfo, as JSON; "{}" is a report that goes out without any
    // ports.
    const char* sent;  // null: nothing
    const char* line;
  };
  // The rows go one step deeper each time, from no report at all to a complete flow. 131072 is 1
  // << 17, the IMS connection. A flow of QCI 1 without filters is still reported, and in the last
  // row the empty third filter is skipped while ports 5004 and 5006 are kept.
  const Case cases[] = {
      {nullptr, nullptr, "handleQualityOfServiceEstablished: got NULL report"},
      {R"({"Flows":[]})", nullptr, "handleQualityOfServiceEstablished: no connectionMask, 5wi:1"},
      {R"({"ConnectionMask":131072,"Flows":[]})", nullptr, "handleQualityOfServiceEstablished: no Flows in the array"},
      {R"({"ConnectionMask":131072,"Flows":[{"RxFlowGranted":{"LTEQoSClassIdentifier":{"LTEQCI":5}}}]})", nullptr,
       "handleQualityOfServiceEstablished: LTEQCI number is 5 we need it to be QCI 1 for guaranteed QoS"},
      {R"({"ConnectionMask":131072,"Flows":[{"RxFlowGranted":{}}]})", nullptr,
       "handleQualityOfServiceEstablished: no LTEQoSClassIdentifier dictionary at index 0"},
      {R"({"ConnectionMask":131072,"Flows":[{"RxFlowGranted":{"LTEQoSClassIdentifier":{"LTEQCI":1}}}]})", "{}",
       "handleQualityOfServiceEstablished: no RxFilter(s) in the dictionary at index 0"},
      {R"({"ConnectionMask":131072,"Flows":[{"RxFlowGranted":{"LTEQoSClassIdentifier":{"LTEQCI":1},"RxFilter":[
          {"IpFilterUdpDestinationPort":{"Port":5004}},{"IpFilterUdpDestinationPort":{"Port":5006}},{}]}}]})",
       R"({"kQOSInfoPortList":[5004,5006]})",
       "handleQualityOfServiceEstablished: no IpFilterUdpDestinationPort dict for RxFilter at index 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fireQoS(c.report);
    // A relay switch after it: the next message shows whether the report went out.
    static bool relay = false;
    // Static, so the value survives from row to row and is turned over each time; a repeated value
    // would be no change to announce.
    relay = !relay;
    fParts->m().setKeswoldFeatureEnabled(relay);
    // Messages keep their order. If the relay switch comes first, the report sent nothing; if
    // kQOSEstablished comes first, the switch must follow right behind it.
    vemo::dict next = sipvale.nextMessage();
    ASSERT_TRUE(next);
    if (c.sent) {
      EXPECT_EQ(next.getString("request"), "kQOSEstablished");
      EXPECT_TRUE(imstest::sameValue(next.get_value("kQOSInfo"), imstest::json(c.sent)));
      next = sipvale.nextMessage();
    }
    EXPECT_EQ(next.getString("request"), "kSetKeswoldEnabled");
    EXPECT_TRUE(waitLine(c.line));
  }
  // Two of the rows carry a flow of QCI 1, the one without filters and the one with them.
  EXPECT_EQ(count("handleQualityOfServiceEstablished: reporting QoS to Telephony"), 2u);
}

TEST_F(ManagerTest, TheApplicationIdOnlyForTheImsConnectionAndTheBand) {
  fParts->make();
  // A mask of 1 names another connection, so its 7 must not be taken; only the update with bit 17
  // set counts.
  event::ApplicationIDUpdate(7, 1);
  event::ApplicationIDUpdate(9, 1 << 17);
  event::RFBandTypeChanged(RFBandType::TDD);
  // The band event was fired last, so its line shows that the two updates before it have been
  // handled, and the counts below are final.
  ASSERT_TRUE(waitLine("handleRFBandTypeChanged_sync: Type = TDD"));
  EXPECT_EQ(count("handleAppIDChanged_sync: AppID = 7"), 0u);
  EXPECT_EQ(count("handleAppIDChanged_sync: AppID = 9"), 1u);
  fParts->onQueue([&] {
    const SDRegistrationInputs in = fParts->m().registrationInputs_sync();
    EXPECT_EQ(in.applicationId, 9u);
    EXPECT_EQ(in.rfBandType, 1);
  });
}

// A CS call while registered over iWLAN de-registers; registration resumes when all calls ended.
TEST_F(ManagerTest, ACsCallOverIWLanDeregistersUntilAllCallsEnded) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  fParts->qualify();
  // On iWLAN with the country known; without the second flag no request would go out.
  fParts->m().setOnIWLanForTesting(true, true);
  fParts->onQueue([&] { fParts->m().OnRegMaskUp(); });
  ASSERT_TRUE(sipvale.nextRequest("kRegSendInfo"));
  // A circuit-switched call clears kRegMaskAllowedWhileOnCSCall, which takes the mask below what
  // registering needs.
  event::call::start(callList::CS, PhoneNumberType::Normal);
  ASSERT_TRUE(sipvale.nextRequest("kRegDeRegister"));
  EXPECT_TRUE(waitLine("Voice Call started. Mode: CS, Type: PhoneNumberType::Normal"));
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().hasBit(kRegMaskAllowedWhileOnCSCall)); });
  // Says that no call is left at all. The end of a single call, as fired further down, is only
  // logged here.
  event::inactive();
  ASSERT_TRUE(waitLine("All calls ended. Hence, set the Mask"));
  fParts->onQueue([&] { EXPECT_TRUE(fParts->policy().hasBit(kRegMaskAllowedWhileOnCSCall)); });
  event::call::end(callList::IMS, PhoneNumberType::Emergency);
  EXPECT_TRUE(waitLine("Voice Call ended. Mode: IMS, Type: PhoneNumberType::Emergency"));
}

// On the phone the USIM's codes and number make the identities usable; the wearable ignores them.
TEST_F(ManagerTest, TheSubscribersCodesAndNumberOnThePhoneOnly) {
  struct Case {
    uint32_t device;
    bool followed;
  };
  // The wearable and device 39, which counts as a phone, get the same events; only the second
  // follows them.
  for (const Case& c : {Case{kDeviceKindWearable, false}, Case{39, true}}) {
    SCOPED_TRACE(c.device);
    getProductConfiguration().configureForDevice(c.device, "", "");
    fParts->make();
    wdtest::CallRecord announced;
    event::Connection spy = event::ims_info_ready.connect([&](std::shared_ptr<subscriber::t_ims_info> info) {
      announced.add(info->impi + " " + (info->impu.empty() ? std::string() : info->impu.front()));
    });
    ims::UsimIdentity usim;
    // Only the IMSI is given directly. The country and network codes come through the event below,
    // the way under test.
    usim.imsi = "001010123456789";
    fParts->m().setIdentityRecordsForTesting({}, usim, {});
    event::subscriber_mcc_mnc_computed("001", "01");
    event::setting_phone_number_fetched(std::make_shared<ZIVPhoneNumber>("+15551234567"));
    // One empty round first, so that the events' handlers and work they queue in turn are done
    // before the next block looks at the bits.
    fParts->onQueue([] {});
    fParts->onQueue([&] {
      EXPECT_EQ(fParts->policy().hasBit(kRegMaskSimFiles), c.followed);
      EXPECT_EQ(fParts->policy().hasBit(kRegMaskMSISDNPresent), c.followed);
    });
    if (c.followed) {
      EXPECT_TRUE(waitLine("subscriberMccMncComputed_sync, MCC:001, MNC:01"));
      EXPECT_TRUE(waitLine("GSM MSISDN update"));
      EXPECT_TRUE(waitLine("Received phone number: +15551234567"));
      // The network code "01" is padded to three digits in the domain, giving mnc001. The IMSI in
      // front of that domain is the private identity, and with "sip:" the public one.
      EXPECT_TRUE(announced.waitFor("001010123456789@ims.mnc001.mcc001.3gppnetwork.org "
                                    "sip:001010123456789@ims.mnc001.mcc001.3gppnetwork.org"));
      const auto info = fParts->m().getImsInfo();
      EXPECT_EQ(info->domain, "ims.mnc001.mcc001.3gppnetwork.org");
    } else {
      EXPECT_TRUE(waitLine("Ignoring subscriberMccMncComputed_sync, MCC:001, MNC:01"));
      EXPECT_TRUE(waitLine("GSM MSISDN update: ignoring for secondary device"));
      EXPECT_TRUE(announced.calls().empty());
    }
    // Disconnected before `announced` goes out of scope, since the spy holds a reference to it.
    // The manager is destroyed too, so the next device starts with a new one.
    spy.disconnect();
    fParts->destroy();
  }
}

// The first SIM of the list decides; with Allowed clear the IMS daemon hears of an inserted SIM.
TEST_F(ManagerTest, TheSimListOnThePhone) {
  wdtest::FakeSipvale sipvale;
  connect(sipvale);  // the client made from the relay's XCAP switch
  ASSERT_TRUE(sipvale.nextRequest("kSetTTYMode"));
  getProductConfiguration().configureForDevice(39, "", "");
  // The daemon hears of an inserted SIM only while Allowed is clear, so the bit is taken away
  // first.
  fParts->m().setRegMaskBitForTesting(kRegMaskAllowed, false);
  // The codes and the number are in place before the SIM appears, so its IMSI is all that is still
  // missing for the identities.
  event::subscriber_mcc_mnc_computed("001", "01");
  event::setting_phone_number_fetched(std::make_shared<ZIVPhoneNumber>("+15551234567"));
  ASSERT_TRUE(waitLine("Received phone number: +15551234567"));

  wdtest::setNode("/wd/props/sims", vemo::fromJson("[]"));
  EXPECT_TRUE(waitLine("handleSimsChanged_sync: empty sim info."));

  // The entry has an IMSI but no "np" list, which is read as a card without an ISIM; the
  // identities are then built from the IMSI.
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"1","state":6,"imsi":"001010123456789"}])"));
  EXPECT_TRUE(waitLine("handleSimsChanged_sync: no iSIM present."));
  EXPECT_TRUE(waitLine("handleSimsChanged_sync: sending ims_info_ready."));
  vemo::dict inserted = sipvale.nextRequest("kHandleDeviceEvents");
  ASSERT_TRUE(inserted);
  EXPECT_TRUE(imstest::sameValue(inserted.get_value("kDeviceEventInfo"),
                                 imstest::json(R"({"kDeviceEventSimInserted":true})")));
  fParts->onQueue([&] { EXPECT_TRUE(fParts->policy().hasBit(kRegMaskSimFiles)); });

  // State 1 is handled as a removed card, although the entry itself is still in the list. SimFiles
  // goes with it.
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"1","state":1}])"));
  EXPECT_TRUE(waitLine("handleSimsChanged_sync: sim removed."));
  EXPECT_TRUE(sipvale.nextRequest("kHandleDeviceEvents"));
  fParts->onQueue([&] { EXPECT_FALSE(fParts->policy().hasBit(kRegMaskSimFiles)); });

  // A refresh of the ISIM application brings IMS down; the others only log.
  event::sim_refresh(subscriber::kSimCardGw);
  event::sim_refresh(subscriber::kSimCardNp);
  EXPECT_TRUE(waitLine("handleSimRefresh_sync: SIM refresh for card " + std::string(asString(subscriber::kSimCardNp))));
  EXPECT_TRUE(sipvale.nextRequest("kHandleDeviceEvents"));
}

// A new ISIM reading brings IMS down and registers with it; an unchanged one does nothing; an
// unreadable one keeps SimFiles until the next.
TEST_F(ManagerTest, TheIsimFilesReadAgain) {
  auto subscriber = std::make_shared<wdtest::FakeSubscriber>();
  // Installed before the manager connects, so that its reading of the ISIM goes to the fake.
  installSubscriberInterfaceForTesting(subscriber);
  wdtest::FakeSipvale sipvale;
  connect(sipvale);
  getProductConfiguration().configureForDevice(39, "", "");
  wdtest::CallRecord announced;
  event::Connection spy = event::ims_info_ready.connect(
      [&](std::shared_ptr<subscriber::t_ims_info> info) { announced.add(info->impi); });
  // The "np" list, even with an empty object in it, is what makes the card count as having an
  // ISIM.
  wdtest::setNode("/wd/props/sims", vemo::fromJson(R"([{"id":"1","state":6,"np":[{}],"imsi":"001010123456789"}])"));
  ASSERT_TRUE(waitLine("handleSimsChanged_sync: iSIM present."));

  // The event carries no data; the manager fetches the files from the subscriber when it fires, so
  // they have to be in place first.
  subscriber->setImsInfo(imstest::readableImsInfo("10.9.9.9"));
  event::xsim_info_ready();
  EXPECT_TRUE(announced.waitFor("isim@operator.net"));
  EXPECT_TRUE(waitLine("handleIsimInfoAvailable_sync: Proxy - 10.9.9.9"));
  EXPECT_TRUE(waitLine("handleIsimInfoAvailable_sync: sending ims_info_ready."));
  fParts->onQueue([&] {
    EXPECT_TRUE(fParts->policy().hasBit(kRegMaskSimFiles));
    EXPECT_TRUE(fParts->policy().hasBit(kRegMaskProxy));
  });

  // Same event, same files: the reading equals the stored one, so nothing is announced again.
  event::xsim_info_ready();
  EXPECT_TRUE(waitLine("handleIsimInfoAvailable_sync: Received XSIM file update event but files didn't change"));

  // A default-made record stands for files that could not be read.
  auto unreadable = std::make_shared<subscriber::t_ims_info>();
  subscriber->setImsInfo(unreadable);
  event::xsim_info_ready();
  EXPECT_TRUE(waitLine("handleIsimInfoAvailable_sync: iSIM files not readable?"));
  fParts->onQueue([&] { EXPECT_TRUE(fParts->policy().hasBit(kRegMaskSimFiles)); });
  // Three events but one announcement: neither the unchanged nor the unreadable reading sent
  // another.
  EXPECT_EQ(announced.calls().size(), 1u);
  spy.disconnect();
  // The subscriber is shared by the whole process, so it is taken out again for later tests.
  installSubscriberInterfaceForTesting(nullptr);
}

// ---- On virtual time, without the servers.

class ManagerTimerTest : public ::testing::Test {
 protected:
  ManagerTimerTest() {
    std::filesystem::create_directories(fRoot("/var/log"));
    std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
  }
  // Moves the virtual clock and lets the manager's queue settle, so the effects of timers that
  // came due are visible on return.
  void advance(std::chrono::seconds delta) { imstest::advanceAndSettle(*fClock, fParts.m().getQueue(), delta); }
  size_t count(const std::string& text) { return fLogs.count("5wi", text); }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::TempRoot fRoot;
  // Stands before fParts so that the clock is in place when a manager and its timers are made.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  Parts fParts;
};

TEST_F(ManagerTimerTest, TheThresholdReportsNotRegisteredAfterItsSeconds) {
  struct Case {
    std::optional<int> preference;
    uint32_t seconds;
  };
  // The row without a preference goes first: once 30 has been written, the default of 100 could no
  // longer be seen.
  for (const Case& c : {Case{std::nullopt, 100}, Case{30, 30}}) {
    SCOPED_TRACE(c.seconds);
    if (c.preference) {
      ts::testing::resetPreferencesCache();
      std::filesystem::create_directories(fRoot("/var/wireless/Library/Preferences"));
      auto value = hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt32(*c.preference));
      TsPreferencesSetAppValue(TSSTR("domainSelectionRegFailureThreshold"), value.get(),
                               TsStringGetConstant(kTelephonyPreferencesDomain));
      ASSERT_TRUE(TsPreferencesAppSynchronize(TsStringGetConstant(kTelephonyPreferencesDomain)));
    }
    fParts.make();
    const std::string line = "Registration didn't succeed in " + std::to_string(c.seconds) + " seconds. Inform Baseband";
    // Forced, so it starts whether or not a timer is already running.
    fParts.onQueue([&] { fParts.m().startRegistrationThresholdTimer_sync(true); });
    EXPECT_EQ(count("Starting registration threshold timer : " + std::to_string(c.seconds) + " seconds"), 1u);
    advance(std::chrono::seconds(c.seconds - 1));
    EXPECT_EQ(count(line), 0u);
    advance(1s);
    EXPECT_EQ(count(line), 1u);
    // No request went out: ATTEMPTED's data mode is still unknown.
    EXPECT_TRUE(Parts::radio().record.waitFor("updateImsStatus 0 -1 0"));
    // A start without force leaves a running timer alone.
    fParts.onQueue([&] {
      fParts.m().startRegistrationThresholdTimer_sync(true);
      fParts.m().startRegistrationThresholdTimer_sync(false);
    });
    EXPECT_EQ(count("Starting registration threshold timer : " + std::to_string(c.seconds) + " seconds"), 2u);
    // Each row gets its own manager, and the radio's record is cleared so that the next wait
    // cannot be met by this row's report.
    fParts.destroy();
    Parts::radio().reset();
  }
}

TEST_F(ManagerTimerTest, TheWatchdogActsEveryFiveMinutesOnlyWhenQualifiedAndNotRegistered) {
  const std::string line = "Watchdog detected that we should be registered but we are not. Attempt to Register";
  fParts.make();
  // On iWLAN without the country: qualified bits, but nothing to do.
  fParts.m().setOnIWLanForTesting(true, false);
  fParts.qualify();
  // One second past the first tick at 300. The later steps of 300 seconds then each contain one
  // tick, at 600 and 900, and never end right on it.
  advance(301s);
  EXPECT_EQ(count(line), 0u);
  fParts.m().setOnIWLanForTesting(true, true);
  advance(300s);
  EXPECT_EQ(count(line), 1u);
  // The attempt ends for lack of a client, so the device stays unregistered and the next tick
  // tries again.
  EXPECT_GE(count("Client not valid"), 1u);
  advance(300s);
  EXPECT_EQ(count(line), 2u);
}

// The IMS call driver reads the manager's records on the manager's queue, and nothing once it
// is gone.
TEST_F(ManagerTimerTest, TheCallDriverReadsTheManagersRecordsWhileItLives) {
  fParts.make();
  fParts.useHelper(SystemDeterminationManager::HelperHv);
  ims::IsimFilesState isim;
  isim.present = true;
  isim.readable = true;
  isim.files.privateIdentity = "impi@ims.example";
  isim.files.publicIdentities = {"sip:impu@ims.example"};
  isim.files.domain = "ims.example";
  isim.files.simProxies = {"10.0.0.1"};
  // In the manager's record, but not meant for the caller: the copy below has to come back with
  // this list empty.
  isim.files.pcoProxies = {"10.9.9.9"};
  ims::UsimIdentity usim;
  usim.imsi = "001010123456789";
  usim.mcc = "001";
  usim.mnc = "01";
  RegisteredNetworkInfo network;
  // EDGE is a GERAN technology, which is what the access type "3GPP-GERAN" below comes from.
  network.fDataMode = kEDGE;
  GsmCell gsm;
  gsm.fMcc = MCC("310");
  gsm.fMnc = MNC("410");
  gsm.fAreaCode = 0x1a2b;
  gsm.fCellId = 0x00cd;
  network.fGsmCell = gsm;
  fParts.m().setIdentityRecordsForTesting(isim, usim, network);
  event::ApplicationIDUpdate(7, 1 << kDataConnectionIM);
  // Held by shared pointer, so it can outlive the manager; the end of the test relies on that.
  std::shared_ptr<IMSCallCommandDriver::RegistrationInfo> info = fParts.m().makeRegistrationInfo();

  ims::IsimFiles files;
  files.pcoProxies = {"left over"};
  EXPECT_TRUE(info->copyIsimFiles(files));
  EXPECT_EQ(files.privateIdentity, "impi@ims.example");
  EXPECT_THAT(files.publicIdentities, ElementsAre("sip:impu@ims.example"));
  EXPECT_EQ(files.domain, "ims.example");
  EXPECT_THAT(files.simProxies, ElementsAre("10.0.0.1"));
  EXPECT_TRUE(files.pcoProxies.empty());  // the caller's PDN gives its own
  // Filled beforehand to show that the call overwrites both strings.
  std::string type = "stale";
  std::string cell = "stale";
  info->copyAccessNetwork(type, cell);
  EXPECT_EQ(type, "3GPP-GERAN");
  // The codes followed by area and cell in four hex digits each: 310, 410, 1a2b, 00cd. The leading
  // zeros of the cell have to stay.
  EXPECT_EQ(cell, "3104101a2b00cd");
  EXPECT_EQ(info->imsiBasedIdentity(), "sip:001010123456789@ims.mnc001.mcc001.3gppnetwork.org");
  EXPECT_EQ(info->currentNetworkInterface(), "ims0");
  EXPECT_EQ(info->imsApplicationId(), 7);

  // An ISIM without a domain is not usable; without an IMSI there is no IMSI-based identity.
  isim.files.domain.clear();
  usim.imsi.clear();
  fParts.m().setIdentityRecordsForTesting(isim, usim, network);
  // Present and readable as before, but the missing domain alone makes the copy report failure.
  EXPECT_FALSE(info->copyIsimFiles(files));
  EXPECT_EQ(info->imsiBasedIdentity(), "");

  // From here the object has no manager to ask. It answers with false, empty strings and -1
  // instead of reaching into a destroyed one.
  fParts.destroy();
  EXPECT_FALSE(info->copyIsimFiles(files));
  info->copyAccessNetwork(type, cell);
  EXPECT_EQ(type, "");
  EXPECT_EQ(cell, "");
  EXPECT_EQ(info->currentNetworkInterface(), "");
  EXPECT_EQ(info->imsApplicationId(), -1);
}

// Registered for Voice in CDMA 1x against the fake IMS daemon, on virtual time.
class NotificationSmsTest : public ManagerTimerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fSipvale.ready());
    // Has the manager make its client at start-up, so the feature need not be switched on first.
    fParts.fRelay->setIMSConfigValue({"XCAP", "supported"}, kTsBooleanTrue);
    // Writes into the same record as the other events, so a test can wait for the SMS or count it.
    // The two numbers are the signalling type and the call type.
    fSpy = event::triggerDCN.connect([this](sms::NCNStatusSignalingType s, sms::NCNStatusCallType c) {
      fParts.fired.add("triggerDCN " + std::to_string(s) + " " + std::to_string(c));
    });
  }
  void TearDown() override {
    fSpy.disconnect();
    // The handler is process-wide; without this a later test would inherit the capabilities of
    // this one.
    CapabilitiesHandler::install(nullptr);
  }
  void registerForVoice(int32_t core) {
    // Installed before make(), so the manager finds the core it is meant to run on; 3 is used
    // where the SMS applies and 0 where there is no CDMA core.
    CapabilitiesHandler::install(CoreCapabilities::make(core));
    fParts.make();
    ASSERT_TRUE(fSipvale.nextRequest("kRegistration"));
    ASSERT_TRUE(fSipvale.push(R"({"request":"","kEventKey":1})"));
    ASSERT_TRUE(fParts.fired.waitFor("clientReady"));
    // The last step after the daemon is ready. Waiting for it keeps start-up messages from mixing
    // with the registration.
    ASSERT_TRUE(fSipvale.await("kSetTTYMode"));
    fParts.qualify();
    // Comes after qualify(), which leaves the manager in LTE as the other tests see it; the
    // hysteresis timer needs a CDMA mode.
    fParts.m().setDataModeForTesting(kCDMA1x);
    fParts.onQueue([&] { fParts.m().OnRegMaskUp(); });
    ASSERT_TRUE(fSipvale.nextRequest("kRegSendInfo"));
    ASSERT_TRUE(fSipvale.push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
    ASSERT_TRUE(fParts.fired.waitFor("registrationStateChanged 1 1 0"));
  }
  void callStarted() {
    event::call::start(callList::CS, PhoneNumberType::Normal);
    // Returns once the manager has handled the call, so a test may count lines or move the clock
    // straight away.
    fParts.onQueue([] {});
  }

  wdtest::FakeSipvale fSipvale;
  event::Connection fSpy;
};

TEST_F(NotificationSmsTest, ANormalCsCallSendsItAfterTheHysteresisAndDcnWaitsForTheDelivery) {
  registerForVoice(3);
  callStarted();
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 1u);
  // Nine seconds and then one: nothing may go out before the full ten.
  advance(9s);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), 0u);
  advance(1s);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), 1u);
  EXPECT_EQ(count("Sending Notification SMS[CS:None]"), 1u);
  // DCN is among the bits registering requires, so no new registration starts while the SMS is on
  // its way. The delivery report sets it again.
  fParts.onQueue([&] { EXPECT_FALSE(fParts.policy().hasBit(kRegMaskDCN)); });
  event::DCNDeliveryStatus(true);
  fParts.onQueue([] {});
  EXPECT_EQ(count("handleDCNDeliveryStatus_sync: DCN delivered successfully ? 1"), 1u);
  fParts.onQueue([&] { EXPECT_TRUE(fParts.policy().hasBit(kRegMaskDCN)); });
}

// The sent SMS and its delivery report each leave a metric with the SIM's codes.
TEST_F(NotificationSmsTest, TheSentSmsAndItsDeliveryAreMetrics) {
  namespace km = kmd::metrics;
  // The metrics service is set to take all metric ids and then drained, so records left by earlier
  // tests are counted in `before` and not mistaken for new ones.
  km::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
  kmd::LocalService::shared()->drain();
  const size_t before = metrictest::recordsOf(SystemDeterminationManager::kNotificationSmsMetricId).size();
  registerForVoice(3);
  ims::UsimIdentity usim;
  usim.mcc = "310";
  usim.mnc = "012";
  RegisteredNetworkInfo network;
  network.fDataMode = kCDMA1x;
  // Supplies the codes the metric has to carry; registerForVoice() leaves them unset.
  fParts.m().setIdentityRecordsForTesting({}, usim, network);
  callStarted();
  advance(10s);
  ASSERT_EQ(fParts.fired.count("triggerDCN 0 0"), 1u);
  // A failed delivery on purpose: the record then holds "delivered" as present but false, which
  // differs from the first record, where it is absent.
  event::DCNDeliveryStatus(false);
  fParts.onQueue([] {});
  kmd::LocalService::shared()->drain();
  auto records = metrictest::recordsOf(SystemDeterminationManager::kNotificationSmsMetricId);
  ASSERT_EQ(records.size(), before + 2);
  const auto sent = metrictest::decode<km::SoundUMB_REGUPDATE>(records[before]);
  EXPECT_EQ(sent.kind(), 1u);
  EXPECT_FALSE(sent.has_delivered());
  EXPECT_EQ(sent.mcc(), 310u);
  // The codes are stored as numbers, so "012" becomes 12 and its leading zero is lost.
  EXPECT_EQ(sent.mnc(), 12u);
  EXPECT_GT(sent.timestamp(), 0u);
  const auto report = metrictest::decode<km::SoundUMB_REGUPDATE>(records[before + 1]);
  EXPECT_EQ(report.kind(), 2u);
  EXPECT_TRUE(report.has_delivered());
  EXPECT_FALSE(report.delivered());
  EXPECT_EQ(count("Kmd_NotificationSms submission "), 2u);
}

TEST_F(NotificationSmsTest, ARegistrationInBetweenCancelsIt) {
  registerForVoice(3);
  callStarted();
  // The registration goes and comes back: the new registration clears what was pending.
  ASSERT_TRUE(fSipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegFailureReason":0}})"));
  ASSERT_TRUE(fParts.fired.waitFor("registrationStateChanged 0 0 0"));
  fParts.onQueue([&] { fParts.m().OnRegMaskUp(); });
  ASSERT_TRUE(fSipvale.nextRequest("kRegSendInfo"));
  ASSERT_TRUE(fSipvale.push(R"({"request":"","kEventKey":11,"kEventDictKey":{"kRegServicesMask":2}})"));
  // The second occurrence, since registerForVoice() already caused the first.
  ASSERT_TRUE(fParts.fired.waitFor("registrationStateChanged 1 1 0", 2));
  fParts.onQueue([] {});  // the event fires before the change is followed
  EXPECT_EQ(count("Aborting pending notification sms. Cancelling hysteresis timer"), 1u);
  advance(10s);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), 0u);
}

// An emergency CS call tells the network at once; leaving emergency callback mode ends it.
TEST_F(NotificationSmsTest, AnEmergencyCallStartsAndTheEndOfCallbackModeEndsIt) {
  registerForVoice(3);
  event::call::start(callList::CS, PhoneNumberType::Emergency);
  // Comes without moving the clock: the emergency start skips the ten-second hysteresis. 16 marks
  // the start of the call and 32, further down, its end.
  ASSERT_TRUE(fParts.fired.waitFor("triggerDCN 0 16"));
  fParts.onQueue([] {});
  EXPECT_EQ(count("Sending Notification SMS[CS:e911 Call Start]"), 1u);
  event::emergencyCallbackModeChanged(true);
  // In callback mode a call starts nothing.
  event::call::start(callList::CS, PhoneNumberType::Normal);
  event::emergencyCallbackModeChanged(false);
  ASSERT_TRUE(fParts.fired.waitFor("triggerDCN 0 32"));
  fParts.onQueue([] {});
  EXPECT_EQ(count("ECBM - Enabled"), 1u);
  // Covers the normal call made in callback mode, which in other circumstances would have started
  // the timer.
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 0u);
}

// A termination the network does not know of owes the notification SMS; the timer runs only in
// a CDMA data mode.
struct TerminationCase {
  const char* name;
  // Starts with a comma because it is pasted in behind "kEventKey":12; an empty string leaves the
  // event without a dictionary.
  const char* termination;  // the event's dictionary member, if any
  DataMode mode;
  // Whether the SMS is owed and whether it really goes out are separate: in LTE it is owed, but no
  // timer is started to send it.
  bool pending;
  bool sent;
};
// Found by GoogleTest through the argument's type; a failure then shows the name of the case
// instead of its raw bytes.
void PrintTo(const TerminationCase& c, std::ostream* os) { *os << c.name; }

class NotificationSmsTerminationTest : public NotificationSmsTest,
                                       public ::testing::WithParamInterface<TerminationCase> {};

TEST_P(NotificationSmsTerminationTest, OwesItUnlessTheNetworkKnows) {
  const TerminationCase& c = GetParam();
  registerForVoice(3);
  // Changed after the registration, which runs in 1x for each case, so only the termination sees
  // the mode under test.
  fParts.m().setDataModeForTesting(c.mode);
  ASSERT_TRUE(fSipvale.push(std::string(R"({"request":"","kEventKey":12)") + c.termination + "}"));
  ASSERT_TRUE(fParts.fired.waitFor("registrationStateChanged 0 0 0"));
  fParts.onQueue([] {});
  EXPECT_EQ(count("handleRegistrationTerminated: Pending Notification SMS"), c.pending ? 1u : 0u);
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), c.sent ? 1u : 0u);
  advance(10s);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), c.sent ? 1u : 0u);
}

// A missing kRegNetworkAware, or no dictionary at all, counts as "not aware" and owes the SMS.
// Only an explicit true removes the debt, even in 1x, where the timer would otherwise run.
const TerminationCase kTerminations[] = {
    {"NotAwareIn1x", R"(,"kEventDictKey":{"kRegFailureReason":0})", kCDMA1x, true, true},
    {"NoDictionary", "", kCDMA1x, true, true},
    {"NotAwareInLte", R"(,"kEventDictKey":{"kRegFailureReason":1,"kRegNetworkAware":false})", kLTE, true, false},
    {"AwareIn1x", R"(,"kEventDictKey":{"kRegFailureReason":0,"kRegNetworkAware":true})", kCDMA1x, false, false},
};
INSTANTIATE_TEST_SUITE_P(Terminations, NotificationSmsTerminationTest, ::testing::ValuesIn(kTerminations),
                         [](const ::testing::TestParamInfo<TerminationCase>& info) {
                           // Becomes part of the test's name, so it has to be unique and made of
                           // letters, digits or underscores.
                           return std::string(info.param.name);
                         });

TEST_F(NotificationSmsTest, ANetworkAwareTerminationCancelsAPendingOne) {
  registerForVoice(3);
  callStarted();
  // The call has already started the timer. This termination tells that the network knows, so the
  // SMS has lost its purpose.
  ASSERT_TRUE(fSipvale.push(R"({"request":"","kEventKey":12,"kEventDictKey":{"kRegNetworkAware":true}})"));
  ASSERT_TRUE(fParts.fired.waitFor("registrationStateChanged 0 0 0"));
  fParts.onQueue([] {});
  EXPECT_EQ(count("Aborting pending notification sms. Cancelling hysteresis timer"), 1u);
  advance(10s);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), 0u);
  // Tells a cancelled timer from one that still ran out and then found nothing to send.
  EXPECT_EQ(count("No need to send notification sms. Not pending anymore."), 0u);
}

TEST_F(NotificationSmsTest, TheImsPdnGoingInactiveOwesIt) {
  registerForVoice(3);
  // Called on the queue as a helper would report it, with no termination from the daemon: losing
  // the PDN is enough to start the hysteresis.
  fParts.onQueue([&] { fParts.m().handleImsPdpInactive(); });
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 1u);
  advance(10s);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), 1u);
}

TEST_F(NotificationSmsTest, WithoutACdmaCoreItNeverApplies) {
  // Core 0 with everything else as before, still in 1x and with the same call, so the missing CDMA
  // core is the only difference from the case that sends.
  registerForVoice(0);
  callStarted();
  advance(10s);
  EXPECT_EQ(count("Starting notification sms hysteresis timer [10 seconds] upon deregistration"), 0u);
  EXPECT_EQ(fParts.fired.count("triggerDCN 0 0"), 0u);
}

}  // namespace
