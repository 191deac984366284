// The visual-voicemail assertion on a product that switches radio SIM modes: when it is needed,
// the radio mode it asks the manager for, when clients hear that it is active, and the wait for
// registration (test clock). Real clients take it through the request server; the test
// publishes the radio's, registration's, data-use and Wi-Fi properties on the REST bus.

#include "Source/Assertions/VVMAssertion.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"

using namespace std::chrono_literals;

namespace {

// The carrier's values by key, as a test sets them; every other key is absent.
class FakeCarrier : public CarrierSettingsLookup {
 public:
  ~FakeCarrier() override {
    for (auto& [key, value] : fValues) TsRelease(value);
  }
  void set(const std::string& key, TsTypeRef value) {  // takes the caller's retain
    std::lock_guard<std::mutex> lock(fLock);
    if (fValues.count(key)) TsRelease(fValues[key]);
    fValues[key] = value;
  }
  void erase(const std::string& key) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fValues.count(key)) TsRelease(fValues[key]);
    fValues.erase(key);
  }
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool) override {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fValues.find(std::string(TsStringGetView(key)));
    if (std::string(TsStringGetView(domain)) != "com.vorlane.carrier" || it == fValues.end()) {
      return TsRetain(defaultValue);
    }
    return TsRetain(it->second);
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool flag) override {
    return copyValue(domain, key, defaultValue, flag);
  }

 private:
  std::mutex fLock;
  std::map<std::string, TsTypeRef> fValues;
};

class VVM : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    getProductConfiguration().fRadioSimModeSwitching = fSwitching;
    bindCarrierSettings(&fCarrier);
    RestFixture::SetUp();
    if (HasFatalFailure()) return;
    // The REST server is one per process: nothing an earlier test published stays.
    for (const char* path : {"/wd/props/rs_mode", "/wd/props/registration_status", "/wd/props/wifi_status",
                             "/wd/props/data_usage_status"}) {
      wdtest::setNode(path, vemo::object());
    }
    ASSERT_TRUE(fPublisher.connect(WdRestServer::getEndpoint()));
  }
  void TearDown() override {
    // The assertion is one per process: the next test binds and registers a new one.
    VVMAssertion::resetForTesting();
    bindCarrierSettings(nullptr);
    getProductConfiguration().fRadioSimModeSwitching = false;
    RestFixture::TearDown();
  }
  // The assertion, bound and registered with the request server.
  std::shared_ptr<VVMAssertion> start() {
    std::shared_ptr<VVMAssertion> vvm = VVMAssertion::getInstance();
    WdVemoServer::registerAssertion(vvm);
    EXPECT_TRUE(fLines->waitFor("Observer VVMAssertion added for /wd/props/wifi_status"));
    return vvm;
  }
  void publish(const char* path, const std::string& json) { fPublisher.setProperty(path, vemo::fromJson(json)); }
  // Publishes a registered status and waits until the assertion has taken it (and everything
  // published before it).
  void registered(int64_t status) {
    size_t before = logged("Became registered, attempting to activate assertion");
    publish("/wd/props/registration_status", std::to_string(status));
    EXPECT_TRUE(fLines->waitFor("Became registered, attempting to activate assertion", before + 1));
  }
  void mode(int64_t value) {
    std::string line = std::string("Radio SIM mode changing to ") + (value == 1 ? "kModeOne" : "kModeTwo");
    size_t before = logged(line);
    publish("/wd/props/rs_mode", std::to_string(value));
    EXPECT_TRUE(fLines->waitFor(line, before + 1));
  }
  // A client named `name` that takes the assertion (twice when asked) and prints the events it
  // is pushed.
  std::unique_ptr<wdtest::ChildProcess> holder(const std::string& name, int takes = 1) {
    std::vector<std::string> argv{vemoctl(name), "listen", kWdVemoServiceName,
                                  R"({"kRequest":"kWhois","kName":")" + name + R"(","kProgName":"vemoctl"})",
                                  R"({"kRequest":"kRegisterNotification","kEvent":168})"};
    for (int i = 0; i < takes; ++i) argv.push_back(R"({"kRequest":"kTestTake","kName":"VVMAssertion"})");
    argv.insert(argv.end(), {"--timeout", "120"});
    wdtest::ChildOptions options;
    options.separateStderr = true;
    return std::make_unique<wdtest::ChildProcess>(argv, options);
  }
  // Whether the client is pushed event 168 within the time-out.
  static bool toldActive(wdtest::ChildProcess& client, std::chrono::milliseconds timeout = 30s) {
    std::string line;
    while (client.readLine(line, timeout)) {
      if (line.find("\"kNotificationEvent\":168") != std::string::npos) return true;
    }
    return false;
  }
  std::string managerDump() {
    size_t before = logged("RestAssertionManager (/wd/props/rs_mode_toggle): [");
    event::dumpState();
    EXPECT_TRUE(fLines->waitFor("RestAssertionManager (/wd/props/rs_mode_toggle): [", before + 1));
    fLog->flush()->wait(10s);
    std::string last;
    for (const auto& t : fLines->texts()) {
      if (t.rfind("RestAssertionManager (/wd/props/rs_mode_toggle): [", 0) == 0) last = t;
    }
    return last.substr(last.find('['));
  }

  bool fSwitching = true;
  FakeCarrier fCarrier;
  hvu::RestModule fPublisher{dispatch::createSerialQueue("test.publisher"), "publisher"};
};

// Plain request of the test clients: takes the named assertion for the client's connection.
void handleTestTake(const vemo::dict& request) {
  WdVemoServer::addAssertion(request.getString("kName"), request.remoteConnection(),
                             WdVemoServer::getClientNameForMessage(request));
}
void installTestHandlers(RequestHandlerRegistry& registry) {
  registry.addHandler("kTestTake", &handleTestTake, kPermissionNone);
}
const bool kInstalled = WdVemoServer::registerInstaller(&installTestHandlers);

TEST_F(VVM, AHolderAsksForModeOneAndHearsOnceTheRadioIsInIt) {
  std::shared_ptr<VVMAssertion> vvm = start();
  registered(4);
  mode(2);
  publish("/wd/props/data_usage_status", R"({"status":"0"})");
  ASSERT_TRUE(fLines->waitFor("Data usage is idle, creating pending VVM assertions"));
  EXPECT_TRUE(vvm->isNeeded());

  // The same connection asks twice: the second is refused.
  auto spi = holder("spi-client", 2);
  ASSERT_TRUE(fLines->waitFor("Assertion 'spi-client' added=1; total assertion count is now 1"));
  ASSERT_TRUE(fLines->waitFor("spi-client: Already holding a VVM assertion."));
  EXPECT_TRUE(fLines->waitFor("Assertion 'spi-client' added=0; total assertion count is now 1"));
  ASSERT_TRUE(fLines->waitFor("RestAssertionManager (/wd/props/rs_mode_toggle): Moving from value: kUnknown to "
                              "kModeOne, reason: Client request (spi-client)"));
  EXPECT_EQ(managerDump(), "[spi-client: kModeOne]");

  // An rs_mode of 0 calls no handler; 1 tells the registered client.
  publish("/wd/props/rs_mode", "0");
  registered(4);  // a marker behind it
  EXPECT_EQ(logged("Radio SIM mode changing to"), 1u);
  EXPECT_FALSE(toldActive(*spi, 1s));
  mode(1);
  EXPECT_TRUE(toldActive(*spi));

  // Not registered: a radio-mode change cannot activate and starts the 30 s wait, whose expiry
  // forces the activation.
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  publish("/wd/props/registration_status", "1");
  mode(2);
  ASSERT_TRUE(fLines->waitFor("Cannot activate assertion since we aren't registered"));
  ASSERT_TRUE(fLines->waitFor("Registration status timer is being reset"));
  EXPECT_FALSE(vvm->isNeeded());
  EXPECT_EQ(logged("Not voice registered, therefore VVM assertions aren't allowed"), 1u);
  mode(1);  // a timer already runs: it is not reset
  ASSERT_TRUE(fLines->waitFor("Cannot activate assertion since we aren't registered", 2));
  EXPECT_EQ(logged("Cannot activate assertion since we aren't registered"), 2u);
  EXPECT_EQ(logged("Registration status timer is being reset"), 1u);
  clock->advance(30s);
  ASSERT_TRUE(fLines->waitFor("Timer expired, attempting to activate assertion"));
  EXPECT_TRUE(toldActive(*spi));
  clock.reset();

  // Not registered: a new client is refused.
  auto refused = holder("vemo-internal");
  ASSERT_TRUE(fLines->waitFor("Assertion 'vemo-internal' added=0; total assertion count is now 1"));

  // Data busy: the entry waits without a handle until data use is idle.
  publish("/wd/props/data_usage_status", R"({"status":"1"})");
  registered(5);
  fCarrier.set("VVMIgnoresIntlDataRoaming", TsRetain(kTsBooleanTrue));
  mode(2);
  auto pending = holder("internal-client");
  ASSERT_TRUE(fLines->waitFor("Assertion 'internal-client' added=1; total assertion count is now 2"));
  EXPECT_EQ(managerDump(), "[spi-client: kModeOne]");
  // The manager registers the new handle on its own queue after the line above: wait for its
  // evaluation before asking for the dump.
  size_t staying = logged("Staying in kModeOne, since there are active handles");
  publish("/wd/props/data_usage_status", R"({"status":"0"})");
  ASSERT_TRUE(fLines->waitFor("Data usage is idle, creating pending VVM assertions", 2));
  ASSERT_TRUE(fLines->waitFor("Staying in kModeOne, since there are active handles", staying + 1));
  EXPECT_EQ(managerDump(), "[spi-client: kModeOne, internal-client: kModeOne]");

  // The holders go: their handles with them.
  spi->kill(SIGKILL);
  pending->kill(SIGKILL);
  ASSERT_TRUE(fLines->waitFor("No more VEMO VVM assertions."));
  EXPECT_EQ(logged("is releasing its VVM assertion."), 2u);
  ASSERT_TRUE(fLines->waitFor("Erasing expired handles", 2));
  EXPECT_EQ(managerDump(), "[]");
}

TEST_F(VVM, WiFiReachAndRoamingDecideWhetherItIsNeeded) {
  std::shared_ptr<VVMAssertion> vvm = start();
  mode(2);
  struct Case {
    const char* name;
    const char* wifi;
    int64_t registration;
    int64_t mask;      // "AllowedServicesTypeMaskOnInternet", -1 absent
    int roaming;       // "VVMIgnoresIntlDataRoaming": -1 absent, 0 false, 1 true, 2 the text "true"
    bool needed;
    const char* line;  // logged by the answer, or null
  };
  const Case cases[] = {
      {"home", R"({"status":"0"})", 4, -1, -1, true, nullptr},
      {"Wi-Fi reaches the server", R"({"status":"1"})", 4, 2, -1, false,
       "VVM server can be reached over Internet, therefore don't need VVM assertion"},
      {"Wi-Fi with the bit among others", R"({"status":"1"})", 4, 7, -1, false,
       "VVM server can be reached over Internet, therefore don't need VVM assertion"},
      {"Wi-Fi without the bit", R"({"status":"1"})", 4, 1, -1, true, nullptr},
      {"the bit without Wi-Fi", R"({"status":"2"})", 4, 2, -1, true, nullptr},
      {"roaming without the carrier's leave", R"({"status":"0"})", 5, -1, -1, false,
       "VVM assertions are not allowed at this time because VVM isn't allowed while roaming"},
      {"roaming with the leave false", R"({"status":"0"})", 5, -1, 0, false,
       "VVM assertions are not allowed at this time because VVM isn't allowed while roaming"},
      {"roaming with the leave as a text", R"({"status":"0"})", 5, -1, 2, false,
       "VVM assertions are not allowed at this time because VVM isn't allowed while roaming"},
      {"roaming with the leave", R"({"status":"0"})", 5, -1, 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mask < 0) {
      fCarrier.erase("AllowedServicesTypeMaskOnInternet");
    } else {
      fCarrier.set("AllowedServicesTypeMaskOnInternet", TsNumberCreateInt64(c.mask));
    }
    if (c.roaming < 0) {
      fCarrier.erase("VVMIgnoresIntlDataRoaming");
    } else if (c.roaming == 2) {
      fCarrier.set("VVMIgnoresIntlDataRoaming", TsStringCreateWithCString("true"));
    } else {
      fCarrier.set("VVMIgnoresIntlDataRoaming", TsRetain(c.roaming ? kTsBooleanTrue : kTsBooleanFalse));
    }
    publish("/wd/props/wifi_status", c.wifi);
    registered(c.registration);
    size_t before = c.line ? logged(c.line) : 0;
    EXPECT_EQ(vvm->isNeeded(), c.needed);
    if (c.line) {
      EXPECT_EQ(logged(c.line), before + 1);
    }
  }
  // In kModeOne it is never needed.
  mode(1);
  EXPECT_FALSE(vvm->isNeeded());
  EXPECT_EQ(logged("Device is in single mode, therefore VVM assertions aren't allowed"), 1u);
}

class VVMSwitchedOff : public VVM {
 protected:
  VVMSwitchedOff() { fSwitching = false; }
};

TEST_F(VVMSwitchedOff, NothingIsBoundAndItIsNeverNeeded) {
  const bool fresh = VVMAssertion::existingInstance() == nullptr;
  std::shared_ptr<VVMAssertion> vvm = VVMAssertion::getInstance();
  publish("/wd/props/registration_status", "4");
  publish("/wd/props/rs_mode", "2");
  EXPECT_FALSE(vvm->isNeeded());
  if (fresh) {
    fLog->flush()->wait(10s);
    EXPECT_EQ(logged("Observer VVMAssertion added"), 0u);
  }
}

}  // namespace
