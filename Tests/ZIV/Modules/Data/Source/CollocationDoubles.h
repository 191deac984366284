#pragma once
// Doubles for the collocation tests: a data context that records every action the collocation
// asks of it and answers what the test set, a data service that records what the collocation
// asks of it, and the radio module that hands that service out.
//
//   wdtest::data::RecordingObserver tech("Tech");
//   tech.fAddress4 = IPAddress("10.0.0.1");
//   collocation.registerObserver(tech);
//   collocation.bringOnline(kDataProtocolFamilyIPv4, tech);
//   EXPECT_THAT(tech.fCalls, ElementsAre("handlePeerOnline"));

#include <optional>
#include <string>
#include <vector>

#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/NoOpDataService.h"
#include "ZIV/Modules/Data/Includes/DataCollocationObserver.h"

namespace wdtest::data {

class RecordingObserver : public DataCollocationObserver {
 public:
  explicit RecordingObserver(std::string name, DataContextType type = kDataContextTech)
      : fName(std::move(name)), fType(type) {}

  std::string getLoggerName() override { return "DATA:" + fName; }
  std::string getName() override { return fName; }
  uint32_t getContextPriority() override { return 0; }
  uint32_t getConnectionMask() override { return fMask; }
  bool isAsserted() override { return fAsserted; }
  uint32_t getActiveIPFamilies() override { return fFamilies; }
  uint32_t getActivationFailureCause() override { return fFailureCause; }
  void activateDataContext(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                           bool handover) override {
    note(std::string("activateDataContext(") + asString(family) + ", " + reason + ", " + requester + ", " +
         asString(handover) + ")");
  }
  bool deactivateDataContext(DataProtocolFamily family, DataContextDeactivateReason reason,
                             const std::string& requester) override {
    note(std::string("deactivateDataContext(") + asString(family) + ", " + asString(reason) + ", " + requester + ")");
    return fDeactivates;
  }
  bool isTransitionalState() override { return fTransitional; }
  void resetActivationErrors() override { note("resetActivationErrors"); }
  bool isTearDownOnAssertionGone() override { return fTearDownOnAssertionGone; }
  uint32_t getProtocolMask() override { return fProtocols; }
  DataContextState getContextState(DataProtocolFamily family) override {
    switch (family) {
      case kDataProtocolFamilyIPv4: return fState4 ? *fState4 : fState;
      case kDataProtocolFamilyIPv6: return fState6 ? *fState6 : fState;
      default: return fState;
    }
  }
  IPAddress getIPAddress(DataProtocolFamily family) override {
    return family == kDataProtocolFamilyIPv6 ? fAddress6 : fAddress4;
  }
  IPAddress getDNS1Address(DataProtocolFamily) override { return fDns1; }
  IPAddress getDNS2Address(DataProtocolFamily) override { return fDns2; }
  DataContextType getContextType() override { return fType; }
  std::string getApnName() override { return fApn; }
  uint64_t getDataContextStateInfo() override { return fStateInfo; }
  uint64_t getDataContextStateFlags() override { return fStateFlags; }
  bool handOverToOther(DataProtocolFamily family, bool withConflict) override {
    note(std::string("handOverToOther(") + asString(family) + ", " + asString(withConflict) + ")");
    return true;
  }
  bool handOverToOtherFailed(DataProtocolFamily family) override {
    note(std::string("handOverToOtherFailed(") + asString(family) + ")");
    return true;
  }
  bool isPolicyAllowed() override { return true; }
  DataContextType getPreferredContextType(DataContextType candidate) override {
    return fPreferred ? *fPreferred : candidate;
  }
  bool isHandoverAllowed() override { return fHandoverAllowed; }
  DataContextMetricInfo getContextMetricInfo(DataProtocolFamily) override { return fMetricInfo; }
  void handlePeerOnline() override { note("handlePeerOnline"); }
  ZIVError checkCanActivate() override { return fCanActivate; }
  bool hasPendingWork() override { return false; }

  std::string fName;
  DataContextType fType;
  uint32_t fMask = 1;  // Internet
  uint32_t fFamilies = 0;
  uint32_t fProtocols = 0;
  uint32_t fFailureCause = 0;
  bool fAsserted = false;
  bool fTransitional = false;
  bool fTearDownOnAssertionGone = false;
  bool fDeactivates = true;
  bool fHandoverAllowed = true;
  DataContextState fState = kDataContextStateIdle;  // every family without its own
  std::optional<DataContextState> fState4;
  std::optional<DataContextState> fState6;
  IPAddress fAddress4{"10.0.0.1"};
  IPAddress fAddress6;
  IPAddress fDns1{"9.9.9.9"};
  IPAddress fDns2{"8.8.8.8"};
  std::string fApn = "internet";
  uint64_t fStateInfo = 0;
  uint64_t fStateFlags = 0;
  std::optional<DataContextType> fPreferred;  // unset: prefers the candidate's own type
  DataContextMetricInfo fMetricInfo;
  ZIVError fCanActivate = kNoError;
  std::vector<std::string> fCalls;  // the actions, in order

 private:
  void note(const std::string& call) { fCalls.push_back(call); }
};

// What the collocation asks of the data service.
class CollocationDataService : public wdtest::NoOpDataService {
 public:
  void setConnectionActive(uint32_t mask, bool active, DataProtocolFamily family, const std::string& reason) override {
    fCalls.push_back("setConnectionActive(" + std::to_string(mask) + ", " + asString(active) + ", " +
                     asString(family) + ", " + reason + ")");
  }
  uint32_t getBasebandDriverValue() override { return static_cast<uint32_t>(-1); }
  bool isCallActive() override { return fCallActive; }
  int32_t getHOPreferredMode_sync() override { return fPreferredMode; }

  bool fCallActive = false;
  int32_t fPreferredMode = 0;
  std::vector<std::string> fCalls;
};

class CollocationRadio : public wdtest::FakeRadioModule {
 public:
  DataServiceInterface* getDataServiceInterface() override { return fWithService ? &fService : nullptr; }
  CollocationDataService fService;
  bool fWithService = true;
};

// The process's radio module, with a fresh service record and the service handed out.
inline CollocationRadio& collocationRadio() {
  auto& radio = wdtest::FakeRadioModule::installedRadio<CollocationRadio>();
  return radio;
}

}  // namespace wdtest::data
