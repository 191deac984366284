#pragma once
// The carrier bundle handler in the test process: the daemon's REST and request servers, the
// recording radio module, scripted bundle-server replies, and one journal of what the handler's
// announcements reach (packet-data stand-ins, data service, entitlements, client events).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Tests/Source/CarrierBundles/Handler/ScriptedServer.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/Files.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace wdtest {

using hvu::ts::TsSharedRef;

// Client events and the entitlement controller, written into the radio module's call record.
class JournalSink final : public ClientEventSink {
 public:
  explicit JournalSink(CallRecord& record) : fRecord(record) {}
  void sendEventToClients(HvEvent event, const vemo::dict&, const vemo::object&) override {
    fRecord.add("event " + std::to_string(toWire(event)));
  }
  void sendLegacyEventToClients(HvEvent event, uint32_t, const int32_t*, const uint8_t[16], const std::string&,
                                const std::string&, const std::string&, bool, bool, bool) override {
    fRecord.add("legacy event " + std::to_string(toWire(event)));
  }
  void sendEventWithPublicVariant(HvEvent event, const vemo::dict&, const vemo::object&, const vemo::object&) override {
    fRecord.add("public event " + std::to_string(toWire(event)));
  }
  void sendEventToConnection(const vemo::object&, HvEvent event, const vemo::dict&, const vemo::object&) override {
    fRecord.add("connection event " + std::to_string(toWire(event)));
  }

 private:
  CallRecord& fRecord;
};

class JournalEntitlements final : public CarrierEntitlementsInterface {
 public:
  explicit JournalEntitlements(CallRecord& record) : fRecord(record) {}
  void clearPnrSignature() override { fRecord.add("clearPnrSignature"); }
  void handleCellularDataEnabled(bool) override {}
  void handleDataSupportChanged() override {}
  std::string getUniqueId() override { return {}; }
  std::string getPhoneNumber(const std::string&) override { return {}; }

 private:
  CallRecord& fRecord;
};

class HandlerFixture : public RestFixture {
 protected:
  void SetUp() override {
    // The build type and device facts are read once per process: each test's root decides.
    build_type::testing::reset();
    quiddle::testing::reset();
    FakeRadioModule& radio = FakeRadioModule::installed();  // before anything asks for the radio
    radio.reset();
    fJournal = &radio.record;
    RestFixture::SetUp();
    if (HasFatalFailure()) return;
    getRadioModule();  // its start is recorded: before the first case
    radio.record.clear();
    setNode("/wd/props/rs_mode", vemo::object());  // nothing left from an earlier test
    setNode("/wd/props/reg_net_info1", vemo::object());
    std::filesystem::create_directories(fRoot("/var/mobile/Library/Preferences"));
    std::filesystem::create_directories(fRoot("/bundles"));
    fPreviousSink = &clientEventSink();
    bindClientEventSink(&fSink);
    CarrierEntitlementsInterface::bind(std::make_shared<JournalEntitlements>(*fJournal));
    packet_data_standins::testing::setObserver([this](const std::string& call) { fJournal->add(call); });
    listen(event::carrier_bundle_setup, "carrier_bundle_setup");
    listen(event::secondary_carrier_bundle_setup, "secondary_carrier_bundle_setup");
    listen(event::operator_bundle_setup, "operator_bundle_setup");
    fConnections.push_back(event::bootstrap_bundle_setup.connect(
        [this](BundleChangeType c, BundleTechnologyType) { note("bootstrap_bundle_setup " + std::to_string(c)); }));
    fConnections.push_back(
        event::default_bundle_setup.connect([this](BundleChangeType c) { note("default_bundle_setup " + std::to_string(c)); }));
    fConnections.push_back(event::cellular_data_bundle_updated.connect([this] { note("cellular_data_bundle_updated"); }));
    fConnections.push_back(event::carrier_bundle_setup_info.connect(
        [this](BundleTechnologyType t, BundleChangeType c, Dict m, Dict) {
          note("carrier_bundle_setup_info " + std::to_string(t) + " " + std::to_string(c) + " " + json(m.get()));
        }));
    fServer->setInitialized(initialized());
  }
  void TearDown() override {
    fHandler.reset();
    for (auto& c : fConnections) c.disconnect();
    packet_data_standins::testing::setObserver(nullptr);
    CarrierEntitlementsInterface::bind(nullptr);
    if (fPreviousSink) bindClientEventSink(fPreviousSink);
    RestFixture::TearDown();
  }

  template <typename Event>
  void listen(Event& e, const std::string& name) {
    fConnections.push_back(e.connect([this, name](BundleChangeType c, WirelessTechnologyList, BundleTechnologyType) {
      note(name + " " + std::to_string(c));
    }));
  }
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(fEventsLock);
    fEvents.push_back(what);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(fEventsLock);
    return fEvents;
  }
  long count(const std::string& event) {
    const auto all = events();
    return std::count(all.begin(), all.end(), event);
  }
  void clearAll() {
    {
      std::lock_guard<std::mutex> lock(fEventsLock);
      fEvents.clear();
    }
    fServer->clear();
    fJournal->clear();
    fLines->clear();
  }

  // A carrier file under the root holding "Which" = `which` and `body`; its device path.
  std::string carrierFile(const std::string& which, const std::string& body = "") {
    const std::string device = "/bundles/" + which + ".plist";
    writeFile(fRoot(device), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Which</key><string>" +
                                 which + "</string>" + body + "</dict></plist>\n");
    return device;
  }
  // The initialise answer: the four start types, each with its carrier file. The carrier's may
  // carry extra keys.
  vemo::dict initialized(const std::string& carrierBody = "") {
    vemo::dict d;
    d.set_value(kCarrierBundleKey, bundleReply("Carrier.bundle", carrierFile("carrier", carrierBody)));
    d.set_value(kOperatorBundleKey, bundleReply("Operator.bundle", carrierFile("operator")));
    d.set_value(kBootstrapBundleKey, bundleReply("Bootstrap.bundle", carrierFile("bootstrap")));
    d.set_value(kDefaultBundleKey, bundleReply("Default.bundle", carrierFile("default"), kBundleTechnologyTypeUnknown));
    return d;
  }

  // Carrier-file keys: a string and an array of strings.
  static std::string plistString(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
  }
  static std::string plistStrings(const std::string& key, const std::vector<std::string>& values) {
    std::string out = "<key>" + key + "</key><array>";
    for (const auto& v : values) out += "<string>" + v + "</string>";
    return out + "</array>";
  }
  // A table file in the carrier's or the default bundle's link folder; its device path.
  std::string tableFile(BundleType bundle, const std::string& name, const std::string& body) {
    const std::string device = std::string(bundle == BundleType::kDefault ? "/var/mobile/Library/CarrierDefault.bundle/"
                                                                          : "/var/mobile/Library/Carrier Bundle.bundle/") +
                               name;
    std::filesystem::create_directories(std::filesystem::path(fRoot(device)).parent_path());
    writeFile(fRoot(device), body);
    return device;
  }
  // The carrier and default files the start loads, with these keys.
  void bundleSettings(const std::string& carrierBody, const std::string& defaultBody) {
    fServer->setInitialized(initialized(carrierBody));
    carrierFile("default", defaultBody);
  }
  // How many of the handler's lines are `text`.
  size_t linesOf(const std::string& text) {
    const auto lines = handlerLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
  }
  // Whether one of the handler's lines starts with `prefix`.
  bool loggedStart(const std::string& prefix) {
    for (const auto& line : handlerLines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Makes the handler and waits until its start block has run.
  void start() {
    fHandler = CarrierBundleHandler::create(fServer);
    fHandler->executeSync([] {});
  }
  template <typename F>
  auto run(F&& work) {
    return fHandler->executeSync(std::forward<F>(work));
  }
  BundleMatchOutcome matchCarrier(const Dict& c, uint32_t tech, bool initialize, const Dict& provisioning = Dict()) {
    return run([&] {
      return fHandler->matchCarrierBundle_sync(c.get(), provisioning.get(), WirelessTechnologyList(tech), initialize);
    });
  }
  // Texts of the handler's logger, in order.
  std::vector<std::string> handlerLines() {
    fLog->flush()->wait(std::chrono::seconds(10));
    return fLines->textsOf("cb.client");
  }
  bool logged(const std::string& text) {
    auto lines = handlerLines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // Waits (generously) for `call` in the journal.
  bool waitForJournal(const std::string& call) {
    for (int i = 0; i < 3000; ++i) {
      if (fJournal->count(call) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<ScriptedServer> fServer = std::make_shared<ScriptedServer>();
  std::shared_ptr<CarrierBundleHandler> fHandler;
  CallRecord* fJournal = nullptr;
  JournalSink fSink{FakeRadioModule::installed().record};
  ClientEventSink* fPreviousSink = nullptr;
  std::vector<event::Connection> fConnections;
  std::mutex fEventsLock;
  std::vector<std::string> fEvents;
};

}  // namespace wdtest
