// Event 92 of the phone-services control reaches a real client of the request server with the
// outer capability dictionary.

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Handlers/Halvessa.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesKeys.h"

namespace {

// A real vemoctl listener runs in a child process and stays there until one event arrives. Once
// the server has logged its registration for event 92, a role with a fixed status answer fires a
// capability event, and the listener's output is parsed as JSON and checked from the outer
// dictionary inwards. The order matters: an event fired before the registration line could find no
// client to go to.
class SwitchedOnRole final : public PhoneServicesMockService {
 public:
  SwitchedOnRole() : PhoneServicesMockService("Wristlet4,2") {}
  ServiceAnswer getServiceStatus(Service) override {
    auto info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    auto sheet = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("https://e911"));
    TsDictionarySetValueForKey(info.get(), kHvWebSheetURL, sheet.get());
    return {true, hvu::ts::TsDictionarySharedRef(info.get())};
  }
};

class PhoneServicesEventClient : public wdtest::RestFixture {};

TEST_F(PhoneServicesEventClient, TheClientReceivesTheOuterDictionary) {
  wdtest::ChildProcess listener({vemoctl("spi-client"), "listen", kWdVemoServiceName,
                                 R"({"kRequest":"kRegisterNotification","kEvent":92})", "--count", "1", "--timeout", "60"},
                                {.separateStderr = true});
  ASSERT_TRUE(fLines->waitFor("registered for event kHvEventCallCapabilitiesChanged(92)"));
  auto role = PhoneServicesControl::makeStarted<SwitchedOnRole>();
  // The event is fired inside executeSync, so it runs on the role's own queue and has been handed
  // over before the test starts waiting for the listener.
  role->executeSync([&] { role->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, false); });
  // A zero exit code must come first, since the output is parsed as one complete JSON object
  // below.
  ASSERT_EQ(listener.wait(std::chrono::seconds(60)), 0);
  vemo::dict pushed(vemo::fromJson(listener.output()));
  EXPECT_EQ(pushed.getInt64("kNotificationEvent"), 92) << listener.output();
  vemo::dict outer = pushed.getDict("kNotificationDict");
  EXPECT_EQ(outer.size(), 1u) << listener.output();
  vemo::dict inner = outer.getDict(kHvCapabilityPhoneServices);
  EXPECT_TRUE(inner.getBool(kHvCapabilityStatus));
  // The default of true makes a missing key fail here: only a false that was really sent passes.
  EXPECT_FALSE(inner.getBool(kHvCapabilityCanSet, true));
  EXPECT_EQ(inner.getString(kHvWebSheetURL), "https://e911");
}

}  // namespace
