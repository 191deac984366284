// The debug commands in-process: the handler through the fake registry, every command's event
// seen by a subscriber with the parameters its firing line prints.
#include "Source/Handlers/DebugCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/DebugCallEvents.h"
#include "Source/Events/EventFormat.h"
#include "Source/Events/RegistrationEvents.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Every firing of the watched events, as "<event> <params>".
class Firings {
 public:
  Firings() {
    watch(event::debug::start, "debug::start");
    watch(event::debug::end, "debug::end");
    watch(event::call::start, "call::start");
    watch(event::call::end, "call::end");
    watch(event::iRatChange, "iRatChange");
    watch(event::agentPrefUpdate, "agentPrefUpdate");
    watch(event::carrier_bundle_setup, "carrier_bundle_setup");
  }
  ~Firings() {
    for (auto& c : fConnections) c.disconnect();
  }
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(fLock);
    fCond.wait_for(lock, 60s, [&] { return fSeen.size() >= n; });
    return fSeen;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(fLock);
    return fSeen;
  }

 private:
  template <typename E>
  void watch(E& e, std::string name) {
    fConnections.push_back(e.connect([this, name](const auto&... args) {
      std::lock_guard<std::mutex> lock(fLock);
      fSeen.push_back(name + " " + event::detail::formatParams(args...));
      fCond.notify_all();
    }));
  }
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fSeen;
  std::vector<event::Connection> fConnections;
};

class DebugCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { installExecuteCmdHandler(fRegistry); }
  void execute(const vemo::dict& request) {
    vemo::dict reply = fRegistry.call("kExecuteCmd", request);
    EXPECT_TRUE(reply.isDictionary() && reply.keys().empty());  // the reply carries nothing
  }
  static vemo::dict named(const char* name) {
    vemo::dict d;
    d.set_value("kName", vemo::makeString(name));
    return d;
  }

  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeRequestHandlerRegistry fRegistry;
};

TEST_F(DebugCommandsTest, TheHandlerNeedsSpi) {
  ASSERT_EQ(fRegistry.entries().size(), 1u);
  EXPECT_EQ(fRegistry.entries()[0].name, "kExecuteCmd");
  EXPECT_EQ(fRegistry.entries()[0].permission, kPermissionSpi);
  EXPECT_NE(fRegistry.entries()[0].withReply, nullptr);
}

TEST_F(DebugCommandsTest, EachCommandFiresItsEventWithItsValues) {
  vemo::dict mask5 = named("Reg::imsprefs");
  vemo::dict args;
  args.set_value("imsServiceMask", vemo::makeInt64(5));
  mask5.set_value("kArgs", args);
  vemo::dict notADictionary = named("Reg::imsprefs");
  notADictionary.set_value("kArgs", vemo::makeInt64(5));
  vemo::dict maskAsText = named("Reg::imsprefs");
  vemo::dict textArgs;
  textArgs.set_value("imsServiceMask", vemo::makeString("5"));
  maskAsText.set_value("kArgs", textArgs);

  struct Case {
    const char* name;
    vemo::dict request;
    std::string fired;
  } cases[] = {
      {"callStart", named("callStart"), "debug::start IMS, PhoneNumberType::Normal"},
      {"callEnd", named("callEnd"), "debug::end IMS, PhoneNumberType::Normal"},
      {"iRAT::pref::unknown", named("iRAT::pref::unknown"), "iRatChange 1, 2, 0"},
      {"iRAT::pref::bb", named("iRAT::pref::bb"), "iRatChange 1, 0, 1"},
      {"iRAT::pref::wifi", named("iRAT::pref::wifi"), "iRatChange 1, 1, 2"},
      {"Reg::imsprefs", named("Reg::imsprefs"), "agentPrefUpdate {kGPRS,keHRPD,kLTE,kLTEiTech}, 3"},
      {"Reg::imsprefs with a mask", mask5, "agentPrefUpdate {kGPRS,keHRPD,kLTE,kLTEiTech}, 5"},
      {"Reg::imsprefs, arguments not a dictionary", notADictionary, "agentPrefUpdate {kGPRS,keHRPD,kLTE,kLTEiTech}, 3"},
      {"Reg::imsprefs, a mask that is not a number", maskAsText, "agentPrefUpdate {kGPRS,keHRPD,kLTE,kLTEiTech}, 3"},
      {"CarrierBundle::update", named("CarrierBundle::update"),
       "carrier_bundle_setup kBundleChangeTypeUpdate, (LTE), kBundleTechnologySimBased"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Firings firings;
    fLogs.capture().clear();
    execute(c.request);
    EXPECT_EQ(firings.waitFor(1), std::vector<std::string>{c.fired});
    const std::string event = c.fired.substr(0, c.fired.find(' '));
    const std::string shortName = event.substr(event.find(':') == std::string::npos ? 0 : event.rfind(':') + 1);
    EXPECT_EQ(fLogs.capture().count("Firing event '" + shortName + "': with params= " +
                                    c.fired.substr(c.fired.find(' ') + 1)),
              1u);
  }
}

TEST_F(DebugCommandsTest, UnknownNamesAreLoggedAndFireNothing) {
  vemo::dict noName;
  vemo::dict numberName;
  numberName.set_value("kName", vemo::makeInt64(7));
  struct Case {
    vemo::dict request;
    std::string line;
  } cases[] = {
      {named("nosuch"), "executeCmd: nosuch <-- handler not found"},
      {named("callstart"), "executeCmd: callstart <-- handler not found"},  // names are case-sensitive
      {noName, "executeCmd:  <-- handler not found"},
      {numberName, "executeCmd:  <-- handler not found"},
  };
  Firings firings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fLogs.capture().clear();
    execute(c.request);
    EXPECT_EQ(fLogs.count("debug", c.line), 1u);  // logged before the handler returned
  }
  // iRAT::start and ::stop are accepted and do nothing; a command after them shows what fired.
  fLogs.capture().clear();
  execute(named("iRAT::start"));
  execute(named("iRAT::stop"));
  execute(named("callEnd"));
  EXPECT_EQ(firings.waitFor(1), std::vector<std::string>{"debug::end IMS, PhoneNumberType::Normal"});
  EXPECT_EQ(fLogs.capture().count("handler not found"), 0u);
  EXPECT_EQ(firings.seen().size(), 1u);
}

}  // namespace
