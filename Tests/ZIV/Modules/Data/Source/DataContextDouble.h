#pragma once
// A data context as a collocation sees it, on FakeObserver's answers: it also records every
// action the collocation asks of it and answers per family, with the DNS servers, metric info,
// handover preference and activation check the test set. The collocation tests and the test
// daemon's "kTestDataContext" use it; it is touched only on the queue of the collocation it is
// registered with.
//
//   wdtest::data::DataContextDouble tech("Tech");
//   tech.fAddress = IPAddress("10.0.0.1");
//   collocation.registerObserver(tech);
//   collocation.bringOnline(kDataProtocolFamilyIPv4, tech);
//   EXPECT_THAT(tech.fCalls, ElementsAre("handlePeerOnline"));

#include <optional>
#include <string>
#include <vector>

#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"

namespace wdtest::data {

class DataContextDouble : public FakeObserver {
 public:
  explicit DataContextDouble(std::string name, DataContextType type = kDataContextTech)
      : FakeObserver(std::move(name)) {
    fType = type;
    fMask = 1;  // Internet
    fAddress6 = IPAddress();
  }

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
  // fState for every family without a state of its own.
  DataContextState getContextState(DataProtocolFamily family) override {
    switch (family) {
      case kDataProtocolFamilyIPv4: return fState4 ? *fState4 : fState;
      case kDataProtocolFamilyIPv6: return fState6 ? *fState6 : fState;
      default: return fState;
    }
  }
  IPAddress getDNS1Address(DataProtocolFamily) override { return fDns1; }
  IPAddress getDNS2Address(DataProtocolFamily) override { return fDns2; }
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
  DataContextType getPreferredContextType(DataContextType candidate) override {
    return fPreferred ? *fPreferred : candidate;
  }
  bool isHandoverAllowed() override { return fHandoverAllowed; }
  DataContextMetricInfo getContextMetricInfo(DataProtocolFamily) override { return fMetricInfo; }
  void handlePeerOnline() override { note("handlePeerOnline"); }
  ZIVError checkCanActivate() override { return fCanActivate; }

  uint32_t fFailureCause = 0;
  bool fTransitional = false;
  bool fTearDownOnAssertionGone = false;
  bool fDeactivates = true;
  bool fHandoverAllowed = true;
  std::optional<DataContextState> fState4;
  std::optional<DataContextState> fState6;
  IPAddress fDns1{"9.9.9.9"};
  IPAddress fDns2{"8.8.8.8"};
  uint64_t fStateInfo = 0;
  uint64_t fStateFlags = 0;
  std::optional<DataContextType> fPreferred;  // unset: prefers the candidate's own type
  DataContextMetricInfo fMetricInfo;
  ZIVError fCanActivate = kNoError;
  std::vector<std::string> fCalls;  // the actions, in order

 private:
  void note(const std::string& call) { fCalls.push_back(call); }
};

}  // namespace wdtest::data
