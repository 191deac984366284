/*
 * Exercises the registration state as it is handed out, printed, published and read back, the
 * client events sent for IMS connection and call capability changes, and a VoWiFi flag held by a
 * singleton. The registration test plants a state in the process-wide manager and clears it at the
 * end, because later tests meet the same instance. The event test calls the senders directly and
 * compares what a fake sink and a log capture collected, so its expected events follow the order
 * of the calls.
 */
#include <gtest/gtest.h>

#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/CallModule/CallControllerRest.h"
#include "Tests/ims/ImsTestSupport.h"
#include "Source/Handlers/Halvessa.h"
#include "Tests/Support/FakeSeams.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ims/SDClientEvents.h"
#include "ims/SystemDeterminationManager.h"

namespace {

TEST(SystemDeterminationManager, RegistrationFromTheSnapshotCurrentOrLastNotified) {
  wdtest::ScopedDefaultLogServer logs;
  auto& manager = SystemDeterminationManager::instance();
  manager.setLastNotifiedStateForTesting({true, 3, true, 1});
  bool registered = false, onIWLan = false;
  uint64_t mask = 0;
  uint32_t transport = 0;
  // The last argument picks the source: false answers from the last notified state, true from the
  // current one.
  manager.isAPRegistered(registered, mask, onIWLan, transport, false);
  EXPECT_TRUE(registered);
  EXPECT_EQ(mask, 3u);
  EXPECT_TRUE(onIWLan);
  EXPECT_EQ(transport, 1u);
  EXPECT_TRUE(logs.has("5wi", "isAPRegistered Last Notified State = 1"));

  // Nothing registered now: the current form says so, with the same iWLAN and transport.
  manager.isAPRegistered(registered, mask, onIWLan, transport, true);
  // The same variables still held true and 3 from the first call, so false and 0 show that the
  // second call wrote them.
  EXPECT_FALSE(registered);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(onIWLan);
  EXPECT_EQ(transport, 1u);
  EXPECT_TRUE(logs.has("5wi", "isAPRegistered Current State = 0"));
  manager.setLastNotifiedStateForTesting({});
}

TEST(SystemDeterminationManager, ItsRegistrationRecordPrintsAsASnapshot) {
  SystemDeterminationManager::ImsRegistrationState state{"NOTIFIED", kLTE, true, 1};
  // Just the name, the registered flag and the service names reach the text; the last two fields,
  // true and 1, do not.
  EXPECT_EQ(state.snapshot(), "STATE SNAPSHOT[NOTIFIED] - Registered: True, Services: Voice");
}

}  // namespace

namespace {

TEST(SystemDeterminationManagerRest, TheRegistrationStateAndModeAsPublished) {
  const vemo::object state = rest::to_vemo(rest::IMSRegistrationRestState{true, 3, false});
  ASSERT_TRUE(state.isDictionary());
  vemo::dict d(state);
  EXPECT_EQ(d.size(), 3u);
  EXPECT_TRUE(d.get_value("registered").boolValue());
  EXPECT_TRUE(d.get_value("serviceMask").isUInt64());
  EXPECT_EQ(d.get_value("serviceMask").uint64Value(), 3u);
  EXPECT_FALSE(d.get_value("isOnWifi").boolValue());
  // Read back as the call controller reads it.
  rest::IMSRegistrationRestState back;
  rest::from_vemo(back, state);
  EXPECT_TRUE(back.registered);
  EXPECT_EQ(back.serviceMask, 3u);

  vemo::dict mode(rest::to_vemo(rest::IMSRegistrationMode{true, 1}));
  EXPECT_EQ(mode.size(), 2u);
  EXPECT_TRUE(mode.get_value("iwlan").boolValue());
  // The transport travels as a signed integer while the service mask above is unsigned, so the
  // stored type is checked as well as the value.
  EXPECT_TRUE(mode.get_value("transport").isInt64());
  EXPECT_EQ(mode.get_value("transport").int64Value(), 1);
  EXPECT_STREQ(rest::ims_registration_state::kPath, "/wd/props/ims_registration_state");
  EXPECT_STREQ(rest::ims_registration_mode::kPath, "/wd/props/ims_registration_mode");
}

}  // namespace

namespace {

TEST(SystemDeterminationManagerClientEvents, TheImsConnectionAndTheCallCapabilities) {
  wdtest::ScopedDefaultLogServer logs;
  wdtest::FakeClientEventSink sink;
  // The second argument decides between Wifi and cellular in the connection type, and the
  // transport key is present just while the connection is up.
  SDSendImsConnectionChanged(true, true, kDataContextTech);
  SDSendImsConnectionChanged(true, false, kDataContextBB);
  SDSendImsConnectionChanged(false, false, kDataContextBB);
  SDSendCallCapabilitiesChanged(true);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, kHvEventIMSConnectionChanged);
  EXPECT_TRUE(imstest::sameValue(events[0].data, imstest::json(
      R"({"kHvIMSIsConnectionUp":true,"kHvIMSConnectionType":"kHvIMSConnectionTypeWifi",)"
      R"("kHvIMSTransportType":"kHvIMSTransportTypeWiFi"})")));
  EXPECT_TRUE(imstest::sameValue(events[1].data, imstest::json(
      R"({"kHvIMSIsConnectionUp":true,"kHvIMSConnectionType":"kHvIMSConnectionTypeCellular",)"
      R"("kHvIMSTransportType":"kHvIMSTransportTypeCellular"})")));
  // Down: no transport.
  EXPECT_TRUE(imstest::sameValue(events[2].data, imstest::json(
      R"({"kHvIMSIsConnectionUp":false,"kHvIMSConnectionType":"kHvIMSConnectionTypeCellular"})")));
  EXPECT_EQ(events[3].event, kHvEventCallCapabilitiesChanged);
  EXPECT_TRUE(imstest::sameValue(events[3].data,
                                 imstest::json(R"({"kHvCapabilityAgent":{"kHvCapabilityStatus":true}})")));
  EXPECT_TRUE(logs.has("5wi", "Sending Hv Call Capabilities Changed Notification as feature state changed"));
  // Three of the four events are connection changes; the capabilities event logs a line of its
  // own.
  EXPECT_EQ(logs.capture().count("Sending notification kHvEventIMSConnectionChanged with notification dictionary of{"),
            3u);
}

}  // namespace

namespace {

TEST(SystemDeterminationManagerCountry, TheVoWiFiFeatureIsStoredByTheCountryDetermination) {
  auto country = hvu::Singleton<HvLocationBasedCountryDetermination>::instance();
  // Both values are set in turn, so a getter stuck at either one fails.
  country->setVoWiFiFeatureEnabled(true);
  EXPECT_TRUE(country->isVoWiFiFeatureEnabled());
  country->setVoWiFiFeatureEnabled(false);
  EXPECT_FALSE(country->isVoWiFiFeatureEnabled());
}

}  // namespace
