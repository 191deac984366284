#pragma once
// The real data service controller with its real connections; the PushEmail slot holds a plain
// connection whose members and hooks a test reaches. Its settings sit on scripted contexts of
// the real no-baseband collocations: the contexts record what they are asked and report when a
// test says so. The inter-RAT controller and the Wi-Fi policy are doubles a test sets.
//
//   fTech->handleDataContextActivated();   // on the queue: the context came up

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Source/Base/RadioStartServices.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"

namespace wdtest::activation {

// The inter-RAT controller: the link type a test sets, for every connection and application.
class TestiRat : public DataiRatControllerInterface {
 public:
  void subscribeLineTypes(const iRatSubscriptionSet&) override {}
  bool reportServiceStatus(int32_t, int32_t) override { return false; }
  bool reportConnStatus(DataConnectionType, DataContextType, DataContextType, const std::string&) override {
    return false;
  }
  bool reportConnFailure(DataConnectionType) override { return false; }
  DataContextType getiRatAppLinkType(int32_t app) override {
    fAskedApps.push_back(static_cast<uint32_t>(app));
    return fLink;
  }
  DataContextType fLink = kDataContextUnknown;
  std::vector<uint32_t> fAskedApps;
};
// One for the process: the radio module's own data service, made once, keeps it too.
inline const std::shared_ptr<TestiRat>& theiRat() {
  static auto* iRat = new std::shared_ptr<TestiRat>(std::make_shared<TestiRat>());  // never destroyed
  return *iRat;
}

// The Wi-Fi policy: Tech allowed unless a test refuses it.
class TestPolicy : public iWLANPolicyInterface {
 public:
  bool isTechConnectionAllowed(DataConnectionType) override { return fTechAllowed; }
  bool fTechAllowed = true;
};

// A plain connection with its members in reach and a few hooks a test may set.
class PeekConnection : public DataConnection {
 public:
  PeekConnection(DataConnectionObserver& observer, const std::string& name, DataConnectionType type)
      : DataConnection(observer, name, type) {}
  bool willActivateTrigger(DataProtocolFamily family) override {
    return fWillActivate ? fWillActivate : DataConnection::willActivateTrigger(family);
  }
  bool refuseActivationTrigger(int32_t& code) override {
    return fRefuse ? true : DataConnection::refuseActivationTrigger(code);
  }
  bool activateWithNoSettingsTrigger() override { return fWaitForSettings; }
  bool shouldActivateOnObtainingDataSettingsTrigger() override { return fActivateOnSettings; }
  bool canActivateTrigger(int32_t& code) override {
    if (!fCanActivateCode) return false;
    code = *fCanActivateCode;
    return true;
  }
  bool hasDataAssertionsTrigger(bool& asserted) override {
    asserted = fAssertedByTrigger;
    return true;
  }
  bool activateConnectionBeforeTrigger(bool internal, bool& posted) override {
    if (fKillBefore) {
      posted = fKillPosts;
      return true;
    }
    return DataConnection::activateConnectionBeforeTrigger(internal, posted);
  }
  bool isInternalUseTrigger() override { return fInternal; }
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override {
    if (fRoamingError) {
      error = *fRoamingError;
      return false;
    }
    return DataConnection::connectionInternationalDataRoamingTrigger(allowed, error, activating);
  }
  bool inThrottlingTrigger(bool) override { return fThrottled; }
  bool dataOffTrigger() override { return fDataOff; }
  bool bearerUnavailabilityTrigger() override { return fBearerBlocks ? false : DataConnection::bearerUnavailabilityTrigger(); }
  bool skipsIPv6DataModeCheck() override { return fSkipsIPv6Check; }
  DataContextType handoverPossible(DataContextType) override { return fHandoverAnswer; }

  using DataConnection::fActivateFromIdle;
  using DataConnection::fActivateOriginator;
  using DataConnection::fActivatingIpFamily;
  using DataConnection::fCurrentDataContextType;
  using DataConnection::fDataSettings;
  using DataConnection::fFallbackContextType;
  using DataConnection::fForceContextType;
  using DataConnection::fIsCellEnabled;
  using DataConnection::fIsIWLanEnabled;
  using DataConnection::fReactivating;
  using DataConnection::fReactivationFailed;
  using DataConnection::postActivateFailed;
  using DataConnection::canActivateDataSettingsForContextType;

  bool fWillActivate = false;
  bool fRefuse = false;
  bool fWaitForSettings = false;
  bool fActivateOnSettings = false;
  std::optional<int32_t> fCanActivateCode;
  bool fAssertedByTrigger = false;
  bool fKillBefore = false;
  bool fKillPosts = false;
  bool fInternal = false;
  std::optional<int32_t> fRoamingError;
  bool fThrottled = true;  // true lets the activation go on
  bool fDataOff = true;
  bool fBearerBlocks = false;
  bool fSkipsIPv6Check = false;
  DataContextType fHandoverAnswer = kDataContextUnknown;
};

// The PushEmail connection the factory hands the controller; the others are the real ones.
inline PeekConnection*& pushEmail() {
  static PeekConnection* made = nullptr;
  return made;
}
inline std::shared_ptr<DataConnectionInterface> makeConnection(DataConnectionObserver& observer,
                                                               DataConnectionType type) {
  if (type != kDataConnectionPushEmail) return makeDataConnection(observer, type);
  auto c = std::make_shared<PeekConnection>(observer, "PushEmail", type);
  pushEmail() = c.get();
  return c;
}

// A context that records what its settings ask and whose state a test sets; the arbitration is
// the real one.
class ScriptedContext : public wdtest::data::TestContext {
 public:
  explicit ScriptedContext(int32_t index) : TestContext(index) {
    fName = "ScriptedContext:" + std::to_string(index);
    fLoggerName = "DATA:" + fName;
  }
  void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                           bool handover) override {
    fCalls.push_back(std::string("activateDataContext(") + asString(family) + ", " + reason + ", " + requester +
                     ", " + asString(handover) + ")");
  }
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override {
    fCalls.push_back(std::string("deactivateDataContext(") + asString(family) + ", " + asString(reason) + ", " +
                     requester + ")");
    return true;
  }
  void suspendDataContext() override { fCalls.push_back("suspendDataContext"); }
  void resumeDataContext() override { fCalls.push_back("resumeDataContext"); }
  uint64_t getTechError() override { return fTechError; }
  uint64_t fTechError = 0;
};

// Settings of one context type whose type mask is their record's.
class ConnSettings : public DataSettings {
 public:
  ConnSettings(DataContextInterface& context, const std::string& kind, uint32_t priority, DataContextType type,
               std::shared_ptr<APNInfo> apn = nullptr)
      : DataSettings(context, kind, priority), fType(type) {
    fAPN = std::move(apn);
    fName = dataSettingsName(fDataContext->getContextId(), fKind, fAPN.get());
    fLoggerName = "DATA:" + fName;
  }
  DataContextType getDataContextType() override { return fType; }
  uint32_t getTypeMask() override { return fAPN ? fAPN->fTypeMask : 0; }
  using DataSettings::fAPN;
  using DataSettings::fDataContext;
  using DataSettings::fHandover;
  using DataSettings::fActivationReason;
  using DataSettings::fRequestedIpFamily;
  using DataSettings::fCBv6SupportedDataModeMask;
  using DataSettings::fCBv6SupportedDataModeMaskPresent;
  using DataSettings::handleBeforeActivate;
  using DataSettings::postDataSettingsActivateFailed;
  using DataSettings::setDataSettingsState;
  DataContextType fType;
};

// What clients and modules heard: event 213's words and "pdpContextActivateError" as text.
class Reports {
 public:
  Reports() {
    fConnections.push_back(event::notifyClientsOfZIVEvent.connect([this](const event::ZIVEvent& e) {
      if (e.fType == event::kPassThroughThisEvent) fWords.push_back(e.fParams);
    }));
    fConnections.push_back(event::pdpContextActivateError.connect([this](int pdp, ZIVError error, int mask,
                                                                         IPFamily family) {
      fErrors.push_back(std::to_string(pdp) + " " + std::to_string(static_cast<int32_t>(error)) + " " +
                        std::to_string(mask) + " " + std::to_string(family));
    }));
  }
  ~Reports() {
    for (const auto& c : fConnections) c.disconnect();
  }
  std::vector<std::vector<int32_t>> fWords;
  std::vector<std::string> fErrors;

 private:
  std::vector<event::Connection> fConnections;
};

inline std::shared_ptr<APNInfo> record(const std::string& name, uint32_t typeMask) {
  auto apn = wdtest::data::apnNamed(name);
  apn->fTypeMask = typeMask;
  apn->fAllowedProtocolMask = 3;
  apn->fAllowedProtocolMaskInRoaming = 3;
  apn->fDefaultProtocolMask = 1;
  return apn;
}

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fPdpContextCount = 2;
    getProductConfiguration().fHasBaseband = false;
    DataiRatControllerInterface::bindMaker(
        [](DataServiceInterface&, const hvu::concurrency::Monitor*) -> std::shared_ptr<DataiRatControllerInterface> {
          return theiRat();
        });
    theiRat()->fLink = kDataContextUnknown;
    theiRat()->fAskedApps.clear();
    getRadioModule();
    packet_data_standins::testing::clear();
    fPolicy = std::make_shared<TestPolicy>();
    iWLANPolicyInterface::install(fPolicy);
    bindDataConnectionFactory(&makeConnection);
    data_collocations::testing::reset(wdtest::data::ScopedCollocations::recording());
    fData = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    ASSERT_NE(fData, nullptr);
    fConnection = pushEmail();
    ASSERT_NE(fConnection, nullptr);
    fTechContext = std::make_unique<ScriptedContext>(0);
    fBBContext = std::make_unique<ScriptedContext>(1);
    fTech = std::make_shared<ConnSettings>(*fTechContext, "tech", 0, kDataContextTech, record("road", 0x8));
    fBB = std::make_shared<ConnSettings>(*fBBContext, "bb", 0, kDataContextBB, record("cell", 0x8));
  }
  void TearDown() override {
    drain();
    // The controller lives on; its connections let go of this test's settings.
    onQueue([&] {
      fTechContext->fState = kDataContextStateIdle;
      fBBContext->fState = kDataContextStateIdle;
      for (DataConnectionInterface* c : fExtra) detach(*c);
      for (const auto& c : fData->connectionsForTesting())
        if (c) detach(*c);
    });
    fExtraOwned.clear();
    bindDataConnectionFactory(nullptr);
    DataiRatControllerInterface::bindMaker(nullptr);
    iWLANPolicyInterface::install(nullptr);
    data_collocations::testing::reset();
  }
  static void detach(DataConnectionInterface& c) {
    bool changed = false;
    c.setDataSettings(kDataContextBB, nullptr, changed);
    c.setDataSettings(kDataContextTech, nullptr, changed);
  }

 public:
  void drain() { fData->getQueue()->sync([] {}); }
  void onQueue(const std::function<void()>& work) { fData->getQueue()->sync(work); }
  // Gives the PushEmail connection these settings (null leaves a slot empty).
  void give(const std::shared_ptr<ConnSettings>& tech, const std::shared_ptr<ConnSettings>& bb,
            PeekConnection* connection = nullptr) {
    PeekConnection& c = connection ? *connection : *fConnection;
    onQueue([&] {
      bool changed = false;
      if (tech) c.setDataSettings(kDataContextTech, tech, changed);
      if (bb) c.setDataSettings(kDataContextBB, bb, changed);
    });
  }
  // Another plain connection of `type` on the controller's queue, outside its slots.
  PeekConnection& extra(const std::string& name, DataConnectionType type) {
    fExtraOwned.push_back(std::make_shared<PeekConnection>(*fData, name, type));
    fExtra.push_back(fExtraOwned.back().get());
    return *fExtraOwned.back();
  }
  std::vector<std::string> texts(const std::string& logger) { return fLogs.texts(logger); }
  std::vector<std::string> connectionLines(const std::string& operation) {
    return texts("DATA:Connection:PushEmail:" + operation);
  }
  std::vector<std::string> settingsLines(const ConnSettings& settings, const std::string& operation) {
    return texts("DATA:" + const_cast<ConnSettings&>(settings).getName() + ":" + operation);
  }
  bool startFailed() {
    for (const auto& call : packet_data_standins::testing::calls())
      if (call.rfind("handleStartFailure()", 0) == 0) return true;
    return false;
  }

  wdtest::ScopedDefaultLogServer fLogs;
  std::shared_ptr<TestPolicy> fPolicy;
  DataServiceController* fData = nullptr;
  PeekConnection* fConnection = nullptr;
  std::unique_ptr<ScriptedContext> fTechContext;
  std::unique_ptr<ScriptedContext> fBBContext;
  std::shared_ptr<ConnSettings> fTech;
  std::shared_ptr<ConnSettings> fBB;
  std::vector<std::shared_ptr<PeekConnection>> fExtraOwned;
  std::vector<std::unique_ptr<ScriptedContext>> fExtraContexts;  // outlive the tear-down
  std::vector<DataConnectionInterface*> fExtra;
};

}  // namespace wdtest::activation
