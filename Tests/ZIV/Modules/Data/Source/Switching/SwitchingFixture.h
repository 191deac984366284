#pragma once
// A plain Internet connection named "Test" on an observer with its own queue and an inter-RAT
// double, with BB settings on context 1 and Tech settings on context 0 that record what the
// connection asks of them and answer as a test sets. The connection's own hooks record into
// the same list, so one list shows the order:
//
//   give(fTech, fBB); onType(kDataContextTech);
//   run([&] { fConnection.enableiWLanContext(false); });
//   EXPECT_THAT(fRecord, ElementsAre("Tech deactivate(kDataProtocolFamilyIPv4v6, ...)"));
//
// The process's radio module is a fake whose cellular-data switch and data service a test sets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/Activation/ActivationFixture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"

namespace wdtest::switching {

class SwitchRadio : public wdtest::FakeRadioModule {
 public:
  std::atomic<DataServiceInterface*> fService{nullptr};
  std::atomic<bool> fCellularData{true};
  DataServiceInterface* getDataServiceInterface() override { return fService.load(); }
  bool getCellularDataIsEnabled() override { return fCellularData.load(); }
};
inline SwitchRadio& radio() { return wdtest::FakeRadioModule::installedRadio<SwitchRadio>(); }

class Observer : public wdtest::data::TestConnectionObserver {
 public:
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override { return fiRat; }
  std::shared_ptr<wdtest::activation::TestiRat> fiRat = std::make_shared<wdtest::activation::TestiRat>();
};

using Record = std::vector<std::string>;

// Records "<label> <call>" for the calls that act; the questions answer as set, unrecorded.
class RecordingSettings : public wdtest::data::TestSettings {
 public:
  RecordingSettings(DataContextInterface& context, const std::string& kind, DataContextType type,
                    const std::string& apn, Record& record, std::string label)
      : TestSettings(context, kind, 0, type, wdtest::data::apnNamed(apn)),
        fRecord(record),
        fLabel(std::move(label)),
        fTransport(type) {}

  void activateDataSettings(DataProtocolFamily family, const std::string& reason, const std::string& requester,
                            bool handover) override {
    note(std::string("activate(") + asString(family) + ", " + reason + ", " + requester + ", " +
         (handover ? "handover" : "no handover") + ")");
  }
  bool deactivateDataSettings(DataProtocolFamily family, const std::string& reason,
                              const std::string& requester) override {
    note(std::string("deactivate(") + asString(family) + ", " + reason + ", " + requester + ")");
    return true;
  }
  void dataSettingsAssertionUpdate(bool asserted) override {
    note(std::string("dataSettingsAssertionUpdate(") + (asserted ? "true" : "false") + ")");
  }
  bool checkSwitchAPN(uint32_t appType, DataContextType target) override {
    note("checkSwitchAPN(" + std::to_string(appType) + ", " + asString(target) + ")");
    return fSwitchesAPN;
  }
  bool mOBIKEHandoverTo(DataContextType target, const std::string& reason) override {
    note(std::string("mOBIKEHandoverTo(") + asString(target) + ", " + reason + ")");
    return true;
  }
  bool shouldHandoverBePended() override { return fPended.load(); }
  bool isPolicyAllowed() override { return fPolicyAllowed; }
  // Decided when the tunnel can move or is already on the target.
  bool isMOBIKEPossibleTo(DataContextType, bool& possible) override {
    possible = fMobikePossible;
    return fMobikePossible || fMobikeAlreadyThere;
  }
  bool isSwitchOverSupported() override { return fSwitchOver; }
  DataProtocolFamily getSwitchOverFamily() override { return fSwitchOverFamily; }
  DataContextType getContextType() override { return fTransport; }
  int32_t getContextId() override { return fContextId ? *fContextId : TestSettings::getContextId(); }

  Record& fRecord;
  std::string fLabel;
  bool fSwitchesAPN = false;
  std::atomic<bool> fPended{false};
  bool fPolicyAllowed = true;
  bool fMobikePossible = false;
  bool fMobikeAlreadyThere = false;
  bool fSwitchOver = true;
  DataProtocolFamily fSwitchOverFamily = kDataProtocolFamilyIPv4;
  DataContextType fTransport;
  std::optional<int32_t> fContextId;

 private:
  void note(const std::string& call) { fRecord.push_back(fLabel + " " + call); }
};

// A plain connection whose members a test reaches and whose hooks record or answer as set.
class SwitchConnection : public DataConnection {
 public:
  SwitchConnection(DataConnectionObserver& observer, Record& record)
      : DataConnection(observer, "Test", kDataConnectionInternet), fRecord(record) {}
  void updateCurrentImsPref(const DataSettingsRef& settings, bool value) override {
    fRecord.push_back("updateCurrentImsPref(" + settingsName(settings) + ", " + (value ? "true" : "false") + ")");
  }
  bool mobikeDoneTrigger(const DataSettingsRef& settings, bool succeeded) override {
    fRecord.push_back("mobikeDoneTrigger(" + settings->getName() + ", " + (succeeded ? "true" : "false") + ")");
    return false;
  }
  bool allowedWithCellularDataOff(bool, bool) override { return fAllowedWithDataOff; }
  bool connectionAssertionUpdateTrigger(bool& flag) override {
    fRecord.push_back(std::string("connectionAssertionUpdateTrigger(") + (flag ? "true" : "false") + ")");
    return fAssertionUpdateDecides;
  }
  bool allAssertionsRemovedTrigger(bool& flag) override {
    if (!fAllRemovedFlag) return false;
    flag = *fAllRemovedFlag;
    return true;
  }
  bool hasDataAssertionsTrigger(bool& asserted) override {
    if (!fTriggerAsserted) return false;
    asserted = *fTriggerAsserted;
    return true;
  }
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override {
    if (fRoamingRefuses) return false;
    return DataConnection::connectionInternationalDataRoamingTrigger(allowed, error, activating);
  }

  using DataConnection::fActivateOriginator;
  using DataConnection::fAsserted;
  using DataConnection::fCurrentAssertions;
  using DataConnection::fCurrentDataContextType;
  using DataConnection::fDataSettings;
  using DataConnection::fForceContextType;
  using DataConnection::fHandoverTimer;
  using DataConnection::fIsActivatingAccrossSimSwap;
  using DataConnection::fIsCellEnabled;
  using DataConnection::fIsIWLanEnabled;

  Record& fRecord;
  bool fAllowedWithDataOff = false;
  bool fAssertionUpdateDecides = false;
  bool fRoamingRefuses = false;
  std::optional<bool> fAllRemovedFlag;
  std::optional<bool> fTriggerAsserted;
};

class SwitchingTest : public ::testing::Test {
 public:
  void SetUp() override {
    radio();
    radio().fCellularData = true;
    radio().fService = nullptr;
    packet_data_standins::testing::clear();
  }
  void TearDown() override {
    run([&] {
      fConnection.deleteTimer(fConnection.fHandoverTimer);
      fConnection.fCurrentDataContextType = kDataContextUnknown;
      bool changed = false;
      fConnection.setDataSettings(kDataContextBB, nullptr, changed);
      fConnection.setDataSettings(kDataContextTech, nullptr, changed);
    });
  }

  void run(const std::function<void()>& work) { fObserver.run(work); }
  // Gives the connection these settings (null leaves a slot empty) and makes `current` its
  // current type; the record starts empty.
  void give(const std::shared_ptr<RecordingSettings>& tech, const std::shared_ptr<RecordingSettings>& bb,
            DataContextType current = kDataContextUnknown) {
    run([&] {
      bool changed = false;
      if (tech) fConnection.setDataSettings(kDataContextTech, tech, changed);
      if (bb) fConnection.setDataSettings(kDataContextBB, bb, changed);
      fConnection.fCurrentDataContextType = current;
    });
    fRecord.clear();
    fLog->clear();
  }
  // "<operation>: <text>" for every line of the connection's loggers, in order.
  std::vector<std::string> connectionLines() {
    const std::string prefix = "DATA:Connection:Test:";
    std::vector<std::string> out;
    for (const auto& line : fLog->lines())
      if (line.name.rfind(prefix, 0) == 0) out.push_back(line.name.substr(prefix.size()) + ": " + line.text);
    return out;
  }
  std::vector<std::string> linesOf(const std::string& operation) {
    return fLog->textsOf("DATA:Connection:Test:" + operation);
  }
  bool startFailed() {
    for (const auto& call : packet_data_standins::testing::calls())
      if (call.rfind("handleStartFailure()", 0) == 0) return true;
    return false;
  }
  void setLink(DataContextType link) { fObserver.fiRat->fLink = link; }
  // Runs `act` on the queue; what it answered, as text ("" for nothing).
  std::string answer(const std::function<std::string(SwitchConnection&)>& act) {
    std::string out;
    run([&] { out = act(fConnection); });
    return out;
  }

  wdtest::ScopedLogCapture fLog;
  Observer fObserver;
  wdtest::data::ScopedCollocations fCollocations{2};
  wdtest::data::TestContext fContext0{0};
  wdtest::data::TestContext fContext1{1};
  Record fRecord;
  std::shared_ptr<RecordingSettings> fBB =
      std::make_shared<RecordingSettings>(fContext1, "bb", kDataContextBB, "cell", fRecord, "BB");
  std::shared_ptr<RecordingSettings> fTech =
      std::make_shared<RecordingSettings>(fContext0, "tech", kDataContextTech, "road", fRecord, "Tech");
  SwitchConnection fConnection{fObserver, fRecord};
};

// One row of a table: the state made, the operation run on the queue and what it answers, then
// the calls recorded and the connection's log lines ("<operation>: <text>"), each in order.
struct Row {
  const char* name;
  std::function<void(SwitchingTest&)> arrange;
  std::function<std::string(SwitchConnection&)> act;
  std::string answer;
  Record record;
  std::vector<std::string> lines;
  std::function<void(SwitchingTest&)> check = nullptr;  // more to look at, when set
};
inline std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
inline std::string said(bool value) { return value ? "true" : "false"; }

class SwitchingTable : public SwitchingTest, public ::testing::WithParamInterface<Row> {
 public:
  void runRow() {
    const Row& row = GetParam();
    if (row.arrange) row.arrange(*this);
    EXPECT_EQ(answer(row.act), row.answer);
    EXPECT_EQ(fRecord, row.record);
    EXPECT_EQ(connectionLines(), row.lines);
    if (row.check) row.check(*this);
  }
};

}  // namespace wdtest::switching
