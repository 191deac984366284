// The no-baseband registration controller and capabilities handler: every operation's fixed
// answer and its line, with level 40 on and off.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "ZIV/Source/NoBBRegistrationController.h"

namespace {

using Reg = NoBBRegistrationController;

struct Row {
  const char* operation;  // the logger's last part; null: no line of its own
  std::function<std::string(Reg&)> call;
  std::string answer;
};

std::string b(bool v) { return v ? "true" : "false"; }
template <typename T>
std::string n(T v) {
  return std::to_string(v);
}
std::string q(const std::string& s) { return "'" + s + "'"; }
std::string none() { return "-"; }

std::vector<Row> rows() {
  return {
      {"getRegistrationStatus", [](Reg& r) { return n(r.getRegistrationStatus()); }, "4"},
      {"getRegistrationCauseCode", [](Reg& r) { return n(r.getRegistrationCauseCode()); }, "0"},
      {"isDataAttached", [](Reg& r) { return b(r.isDataAttached()); }, "false"},
      {"isCSAttached", [](Reg& r) { return b(r.isCSAttached()); }, "false"},
      {"getDataMode", [](Reg& r) { return n(r.getDataMode()); }, "14"},
      {"getRadioAccessTechnology", [](Reg& r) { return n(r.getRadioAccessTechnology()); }, "7"},
      {"setRATSelection",
       [](Reg& r) {
         RegistrationInterface::RATSelection s{3, 4, 5};
         return b(r.setRATSelection(s)) + " " + n(s.fSelection) + n(s.fPreferred) + n(s.fBands);
       },
       "true 345"},
      {"setRATSelectionNoReturn", [](Reg& r) { return r.setRATSelectionNoReturn({}), none(); }, "-"},
      {"getRATSelection",
       [](Reg& r) {
         RegistrationInterface::RATSelection s{0, 0, 15};
         r.getRATSelection(s);
         return n(s.fSelection) + "," + n(s.fPreferred) + "," + n(s.fBands);
       },
       "0,0,15"},
      {"getOperatorName", [](Reg& r) { return q(r.getOperatorName()); }, "'WiFiBypass'"},
      {"getOperatorShortName", [](Reg& r) { return q(r.getOperatorShortName()); }, "'WiFiB'"},
      {"getServiceProviderName", [](Reg& r) { return q(r.getServiceProviderName()); }, "'WiFiBp'"},
      {"fetchNetworkList", [](Reg& r) { return r.fetchNetworkList(), none(); }, "-"},
      {"countAvailableNetworks", [](Reg& r) { return n(r.countAvailableNetworks()); }, "1"},
      {"getNetworkInfo",
       [](Reg& r) {
         RegistrationInterface::NetworkInfo info{"name", "code", 99};
         return b(r.getNetworkInfo(0, info)) + " " + info.fName + " " + info.fCode + " " + n(info.fRat);
       },
       "false name code 99"},
      {"selectNetwork", [](Reg& r) { return r.selectNetwork("26201"), none(); }, "-"},
      {"automaticallySelectNetwork", [](Reg& r) { return r.automaticallySelectNetwork(), none(); }, "-"},
      {"getNetworkSelectionMode", [](Reg& r) { return n(r.getNetworkSelectionMode()); }, "0"},
      {"getNetworkSelectionState", [](Reg& r) { return n(r.getNetworkSelectionState()); }, "4"},
      {"getNetworkTime", [](Reg& r) { return n(r.getNetworkTime()); }, "0"},
      {"getServingPLMN", [](Reg& r) { return q(r.getServingPLMN()); }, "''"},
      {"getMobileCountryCode", [](Reg& r) { return n(r.getMobileCountryCode()); }, "301"},
      {"getNetworkMcc", [](Reg& r) { return q(r.getNetworkMcc()); }, "'301'"},
      {"getMobileNetworkCode", [](Reg& r) { return n(r.getMobileNetworkCode()); }, "310"},
      {"getNetworkMnc", [](Reg& r) { return q(r.getNetworkMnc()); }, "'310'"},
      {nullptr, [](Reg& r) { return b(r.isForcedRegisteredHome()); }, "false"},
      {"getLastKnownMobileCountryCode", [](Reg& r) { return n(r.getLastKnownMobileCountryCode()); }, "333"},
      {"getERIVersion", [](Reg& r) { return n(r.getERIVersion()); }, "1"},
      {"setRegNotificationStatus", [](Reg& r) { return r.setRegNotificationStatus(true), none(); }, "-"},
      {"enableEmergencyCallBackMode", [](Reg& r) { return r.enableEmergencyCallBackMode(true), none(); }, "-"},
      {"isEmergencyCallBackMode", [](Reg& r) { return b(r.isEmergencyCallBackMode()); }, "false"},
      {"setEnableOnlyHomeNetwork", [](Reg& r) { return r.setEnableOnlyHomeNetwork(true), none(); }, "-"},
      {"getEnableOnlyHomeNetwork", [](Reg& r) { return b(r.getEnableOnlyHomeNetwork()); }, "false"},
      {"isNetworkSelectionMenuEnabled", [](Reg& r) { return b(r.isNetworkSelectionMenuEnabled()); }, "false"},
      {"toggleProvisioningMode", [](Reg& r) { return r.toggleProvisioningMode(), none(); }, "-"},
      {"forceToggleProvisioningMode", [](Reg& r) { return r.forceToggleProvisioningMode(), none(); }, "-"},
      {"prepareForServiceProvisioning", [](Reg& r) { return r.prepareForServiceProvisioning(), none(); }, "-"},
      {"sendLTEEnabledSetting", [](Reg& r) { return r.sendLTEEnabledSetting(SetMaxRateSource::kUser), none(); }, "-"},
      {"send3GEnabledSetting", [](Reg& r) { return r.send3GEnabledSetting(SetMaxRateSource::kUser), none(); }, "-"},
      {"sendPSRegistrationRequest", [](Reg& r) { return r.sendPSRegistrationRequest(), none(); }, "-"},
      {"needNextNetworkTimeUpdate", [](Reg& r) { return r.needNextNetworkTimeUpdate(), none(); }, "-"},
      {"setServiceProvisioned", [](Reg& r) { return r.setServiceProvisioned(), none(); }, "-"},
      {"getServiceProvisioned", [](Reg& r) { return b(r.getServiceProvisioned()); }, "true"},
      {"resetNetworkSettings", [](Reg& r) { return r.resetNetworkSettings({}), none(); }, "-"},
      {"updateImsStatus", [](Reg& r) { return r.updateImsStatus(1, 14, 3), none(); }, "-"},
      {"getImsPrefStatus", [](Reg& r) { return r.getImsPrefStatus(), none(); }, "-"},
      {"isEmergencyOverIMSEnabled", [](Reg& r) { return b(r.isEmergencyOverIMSEnabled()); }, "true"},
      {"isLteLimitedService", [](Reg& r) { return b(r.isLteLimitedService()); }, "false"},
      {"triggerClosedSubscriberGroupSearch", [](Reg& r) { return r.triggerClosedSubscriberGroupSearch(), none(); }, "-"},
      {"setCdmaRoamingSwitchSetting", [](Reg& r) { return r.setCdmaRoamingSwitchSetting(), none(); }, "-"},
      {"setMaxTransmitPower", [](Reg& r) { return r.setMaxTransmitPower(), none(); }, "-"},
      {"setMaxTransmitPower", [](Reg& r) { return r.setMaxTransmitPower(1, 2), none(); }, "-"},
      {"enableTransmitPowerLimitPerBand", [](Reg& r) { return r.enableTransmitPowerLimitPerBand(), none(); }, "-"},
      {"getSignalStrengthRaw", [](Reg& r) { return n(r.getSignalStrengthRaw()); }, "10"},
      {"getSignalStrengthBars", [](Reg& r) { return n(r.getSignalStrengthBars()); }, "5"},
      {"useEcn0Bars", [](Reg& r) { return r.useEcn0Bars(), none(); }, "-"},
      {"clockUpdated", [](Reg& r) { return r.clockUpdated(), none(); }, "-"},
      {"getAreaCode", [](Reg& r) { return n(r.getAreaCode()); }, "650"},
      {"getCellId", [](Reg& r) { return n(r.getCellId()); }, "1"},
      {"getBaseId", [](Reg& r) { return n(r.getBaseId()); }, "1"},
      {"getHDRSectorID", [](Reg& r) { return r.getHDRSectorID(), none(); }, "-"},
      {"getHDRSubnetLength", [](Reg& r) { return n(r.getHDRSubnetLength()); }, "0"},
      {"exitNoServiceState", [](Reg& r) { return r.exitNoServiceState(), none(); }, "-"},
      {"enableRssiSmoothing", [](Reg& r) { return r.enableRssiSmoothing(), none(); }, "-"},
      {"enableStateDurationTracking", [](Reg& r) { return r.enableStateDurationTracking(), none(); }, "-"},
      {"requestStateDurationReport", [](Reg& r) { return r.requestStateDurationReport(), none(); }, "-"},
      {"enterMonitorMode", [](Reg& r) { return r.enterMonitorMode(), none(); }, "-"},
      {"cellularDataPlanSetUpFailed", [](Reg& r) { return r.cellularDataPlanSetUpFailed(), none(); }, "-"},
      {"sendRegistrationHint", [](Reg& r) { return r.sendRegistrationHint(), none(); }, "-"},
      {"sendBulkRegistrationHint", [](Reg& r) { return r.sendBulkRegistrationHint(), none(); }, "-"},
      {"setRegistrationHintStatus", [](Reg& r) { return r.setRegistrationHintStatus(), none(); }, "-"},
      {"getRegistrationHintStatus", [](Reg& r) { return n(r.getRegistrationHintStatus()); }, "0"},
      {"setMaxXAACOPSCommands", [](Reg& r) { return r.setMaxXAACOPSCommands(), none(); }, "-"},
      {"sendBulkHints", [](Reg& r) { return r.sendBulkHints(), none(); }, "-"},
      {"setEmergencyNumbers", [](Reg& r) { return r.setEmergencyNumbers(), none(); }, "-"},
      {"setPreferredEmergencyNumber", [](Reg& r) { return r.setPreferredEmergencyNumber(), none(); }, "-"},
      {"setCregNotificationStatus", [](Reg& r) { return r.setCregNotificationStatus(), none(); }, "-"},
      {"setEmergencyCallBackModeTimer", [](Reg& r) { return r.setEmergencyCallBackModeTimer(), none(); }, "-"},
      {"copyServingCellInfo", [](Reg& r) { return b(r.copyServingCellInfo() == nullptr); }, "true"},
      {"clearFrequencyList", [](Reg& r) { return r.clearFrequencyList(), none(); }, "-"},
      {"enableFrequencyReporting", [](Reg& r) { return r.enableFrequencyReporting(), none(); }, "-"},
      {"disableFrequencyReporting", [](Reg& r) { return r.disableFrequencyReporting(), none(); }, "-"},
      {"addFrequencyToList", [](Reg& r) { return r.addFrequencyToList(), none(); }, "-"},
      {"removeFrequencyFromList", [](Reg& r) { return r.removeFrequencyFromList(), none(); }, "-"},
      {"getFreqList", [](Reg& r) { return q(r.getFreqList()); }, "''"},
      {"blockBBFreqReport", [](Reg& r) { return r.blockBBFreqReport(), none(); }, "-"},
      {"getUplinkFreq", [](Reg& r) { return r.getUplinkFreq(), none(); }, "-"},
      {"copySupportedAndActiveBands", [](Reg& r) { return b(r.copySupportedAndActiveBands() == nullptr); }, "true"},
      {"setActiveBands", [](Reg& r) { return r.setActiveBands(), none(); }, "-"},
      {"getLTEWithCDRXState", [](Reg& r) { return n(r.getLTEWithCDRXState()); }, "0"},
  };
}

const std::string kPrefix = "NOBB:NoBBRegistration_NOSUPPORT:";

TEST(NoBBRegistration, EveryOperationGivesItsFixedAnswerAndWritesItsLineOnlyWhileLevel40IsOn) {
  wdtest::ScopedDefaultLogServer logs;
  Reg reg;
  EXPECT_EQ(logs.texts(kPrefix + "NoBBRegistrationController"),
            std::vector<std::string>{"Object constructed <----------"});
  for (bool on : {true, false}) {
    for (const Row& row : rows()) {
      const std::string name = kPrefix + (row.operation ? row.operation : "isForcedRegisteredHome");
      SCOPED_TRACE(name + (on ? " on" : " off"));
      logs.server()->setDomainLevel(name, on ? 40 : 41);
      logs.capture().clear();
      EXPECT_EQ(row.call(reg), row.answer);
      logs.server()->flush()->wait(std::chrono::seconds(10));
      std::vector<wdtest::LogLine> lines = logs.capture().linesOf(name);
      if (on && row.operation) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "");
        EXPECT_EQ(lines[0].level, 40);
        EXPECT_EQ(logs.capture().texts().size(), 1u);  // nothing else
      } else {
        EXPECT_TRUE(logs.capture().texts().empty());
      }
    }
  }
}

TEST(NoBBRegistration, TheDisplayStatusIsTheRegistrationStatusWithOnlyItsLine) {
  wdtest::ScopedDefaultLogServer logs;
  Reg reg;
  logs.capture().clear();
  EXPECT_EQ(reg.getRegistrationDisplayStatus(), 4u);
  std::vector<std::string> names;
  for (const auto& name : {kPrefix + "getRegistrationStatus", kPrefix + "getRegistrationDisplayStatus"}) {
    names.push_back(name + "=" + std::to_string(logs.capture().linesOf(name).size()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{kPrefix + "getRegistrationStatus=1", kPrefix + "getRegistrationDisplayStatus=0"}));
  EXPECT_EQ(logs.capture().texts().size(), 1u);
}

TEST(NoBBCapabilities, NoCellularCoreAndNoAgent) {
  std::shared_ptr<CapabilitiesHandler> handler = CapabilitiesHandler::instance();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(CapabilitiesHandler::instance(), handler);  // made once
  EXPECT_EQ(handler->getName(), "CapabilitiesHandler");
  EXPECT_EQ(handler->getLogger().getName(), "CapabilitiesHandler");
  EXPECT_EQ(handler->getLogger().getLogDomain(), "cap");
  EXPECT_EQ(handler->getQueue()->label(), "CapabilitiesHandler");
  EXPECT_EQ(handler->getCoreType(), 0);
  EXPECT_EQ(handler->getMmiSupport(), 0);
  EXPECT_EQ(handler->queryCapability(), 0);
  CapabilitiesHandler::AgentCapability agent = handler->getAgentCapability();
  EXPECT_FALSE(agent.fFlag);
  EXPECT_TRUE(agent.fInformation.isNull());
  handler->setAgentCapability(true);
  EXPECT_FALSE(handler->getAgentCapability().fFlag);
}

TEST(NoBBCapabilities, CallSourceModesPrintTheirNames) {
  EXPECT_STREQ(asString(kWdCallSourceModeNormal), "WdCallSourceMode::kWdCallSourceModeNormal");
  EXPECT_STREQ(asString(kWdCallSourceModeRelay), "WdCallSourceMode::kWdCallSourceModeRelay");
  EXPECT_STREQ(asString(static_cast<WdCallSourceMode>(2)), "Unknown");
}

}  // namespace
