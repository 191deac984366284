#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

#include <gtest/gtest.h>

#include <string>

#include "Tests/Support/LogCapture.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"

namespace {

TEST(DataDefinitions, LettersAndNamesOfEveryConnectionType) {
  const std::string letters = "IVMEWwPDTOFfmoZ$iS9BUb#";
  for (uint32_t t = 0; t < letters.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(connectionTypeLetter(t), letters[t]);
  }
  EXPECT_EQ(connectionTypeLetter(23), '?');
  EXPECT_EQ(connectionTypeLetter(0xFFFFFFFF), '?');
  EXPECT_STREQ(asString(kDataConnectionInternet), "kDataConnectionInternet");
  EXPECT_STREQ(asString(kDataConnectionBootstrapRoamingInternetBypass), "kDataConnectionBootstrapRoamingInternetBypass");
  EXPECT_STREQ(asString(kDataConnectionTotal), "kDataConnectionTotal");
  EXPECT_STREQ(asString(static_cast<DataConnectionType>(23)), "Unknown DataConnectionType");
}

TEST(DataDefinitions, EveryPrinterNamesItsLastValueAndFallsBack) {
  struct Case {
    std::string name;
    std::string fallback;
    std::string expectedName;
    std::string expectedFallback;
  } cases[] = {
      {asString(kDataContextUnknown), asString(static_cast<DataContextType>(3)), "kDataContextUnknown",
       "Unknown DataContextType"},
      {asString(kDataProtocolFamilyIPv4v6), asString(static_cast<DataProtocolFamily>(4)), "kDataProtocolFamilyIPv4v6",
       "Unknown DataProtocolFamily"},
      {asString(kDataSettingsStateActive), asString(static_cast<DataSettingsState>(5)), "kDataSettingsStateActive",
       "Unknown DataSettingsState"},
      {asString(kDataContextStateActive), asString(static_cast<DataContextState>(7)), "kDataContextStateActive",
       "Unknown DataContextState"},
      {asString(kDataQosFlowTypeVideo), asString(static_cast<DataQosFlowType>(2)), "kDataQosFlowTypeVideo",
       "Unknown DataQosFlowType"},
      {asString(DataContextDeactivateReason::kDataContextDeactivateAttachAPNConflict),
       asString(static_cast<DataContextDeactivateReason>(31)), "kDataContextDeactivateAttachAPNConflict",
       "Unknown DataContextDeactivateReason"},
      {asString(InterfaceAvailabilitySource::kCellularPlan), asString(static_cast<InterfaceAvailabilitySource>(10)),
       "kCellularPlan", "???"},
      {asString(DataSettingsUpdateReason::kRadiSimModeSwitch), asString(static_cast<DataSettingsUpdateReason>(19)),
       "kRadiSimModeSwitch", "???"},
      {asString(kNthIPSecNotifyIKEAppStatusAttachAPNConflict), asString(static_cast<iWLanStatus>(511)),
       "kNthIPSecNotifyIKEAppStatusAttachAPNConflict", "Unknown iWLanStatus(511)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.expectedName);
    EXPECT_EQ(c.fallback, c.expectedFallback);
  }
  EXPECT_EQ(asString(kNthIPSecNotifyIKEAppStatusWifiUnavailable), "kNthIPSecNotifyIKEAppStatusWifiUnavailable");
  EXPECT_EQ(asString(static_cast<iWLanStatus>(-1)), "Unknown iWLanStatus(-1)");
  EXPECT_STREQ(asString(true), "true");
  EXPECT_STREQ(asString(false), "false");
}

TEST(DataDefinitions, FixedNumbersThatOtherProcessesAndFilesSee) {
  EXPECT_EQ(static_cast<uint32_t>(DataContextDeactivateReason::kDataContextDeactivateCarrierBundleChange), 14u);
  EXPECT_EQ(static_cast<uint32_t>(DataSettingsUpdateReason::kOperatorBundleChange), 6u);
  EXPECT_EQ(dataSettingsUpdateReasonFromName("kSettingsbyId"), DataSettingsUpdateReason::kSettingsbyId);
  EXPECT_EQ(dataSettingsUpdateReasonFromName("kRadiSimModeSwitch"), DataSettingsUpdateReason::kRadiSimModeSwitch);
  EXPECT_EQ(dataSettingsUpdateReasonFromName("kRadioSimModeSwitch"), std::nullopt);
}

TEST(DataDefinitions, MaskTexts) {
  struct Case {
    uint32_t mask;
    const char* text;
  } cases[] = {
      {0, "[]"},
      {(1u << 0) | (1u << 17), "[IS]"},
      {1u << 22, "[]"},
      {0x3FFFFF, "[IVMEWwPDTOFfmoZ$iS9BUb]"},
      {0xFFFFFFFF, "[IVMEWwPDTOFfmoZ$iS9BUb]"},
      {1u << 21, "[b]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(connectionMaskToString(c.mask), c.text);
  }
  EXPECT_EQ(connectionTypeToMask(17), 1u << 17);
  EXPECT_EQ(connectionTypeToMask(31), 1u << 31);
  EXPECT_EQ(connectionTypeToMask(32), 0u);
  EXPECT_EQ(protocolFamilyFromInt(7), kDataProtocolFamilyAny);
  EXPECT_EQ(protocolFamilyFromInt(-1), kDataProtocolFamilyAny);
  EXPECT_EQ(protocolFamilyFromInt(3), kDataProtocolFamilyIPv4v6);
}

TEST(DataDefinitions, TypeFromMaskTakesTheLowestBitAndSaysWhy) {
  wdtest::ScopedDefaultLogServer logs;
  struct Case {
    uint32_t mask;
    DataConnectionType type;
    const char* line;  // null: none
  } cases[] = {
      {0, kDataConnectionInternet, nullptr},
      {1u << 17, kDataConnectionIM, nullptr},
      {(1u << 2) | (1u << 4), kDataConnectionMMS,
       "mask has more than one bit set 0x14 converted to type kDataConnectionMMS(2)"},
      {1u << 25, kDataConnectionInternet, "wrong mask 0x2000000 returning kDataConnectionInternet 25"},
      {(1u << 0) | (1u << 3), kDataConnectionInternet,
       "mask has more than one bit set 0x9 converted to type kDataConnectionInternet(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    logs.capture().clear();
    EXPECT_EQ(connectionTypeFromMask(c.mask), c.type);
    const auto lines = logs.capture().linesOf("DATA:");
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(lines[0].level, 40);
  }
}

}  // namespace
