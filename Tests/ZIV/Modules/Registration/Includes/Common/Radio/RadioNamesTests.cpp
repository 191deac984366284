// Radio enumeration names, their wireless-technology bits, and the version string.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/HvRootVersion.h"

namespace {

template <typename E>
struct NameCase {
  int value;
  const char* name;
};

TEST(RadioNames, DataMode) {
  const NameCase<DataMode> cases[] = {
      {-3, "data mode unknown?"}, {-2, "kDataSuspended"}, {-1, "kDataModeUnknown"},
      {0, "kNoData"},            {1, "kGPRS"},          {5, "kHSUPA"},
      {6, "data mode unknown?"}, {7, "data mode unknown?"}, {9, "data mode unknown?"},
      {10, "kCDMA1x"},           {13, "keHRPD"},        {14, "kLTE"},
      {15, "kCDMAEVDORevB"},     {16, "kLTEiTech"},     {17, "data mode unknown?"},
      {40, "data mode unknown?"}};
  for (const auto& c : cases) EXPECT_STREQ(asString(static_cast<DataMode>(c.value)), c.name) << c.value;
}

TEST(RadioNames, RadioAccessTechnology) {
  const NameCase<RadioAccessTechnology> cases[] = {
      {-2, "RadioAccessTechnology Unknown"}, {-1, "kRatUninitialized"}, {0, "kRatGSM"},
      {5, "kRatCDMAHybrid"}, {6, "RadioAccessTechnology Unknown"}, {7, "kRatLTE"},
      {8, "kRat1xLTE"},      {9, "kRatTDSCDMA"},   {10, "kRatUnknown"},
      {11, "RadioAccessTechnology Unknown"}};
  for (const auto& c : cases)
    EXPECT_STREQ(asString(static_cast<RadioAccessTechnology>(c.value)), c.name) << c.value;
}

TEST(RadioNames, OtherEnumerations) {
  EXPECT_STREQ(asString(kRegistrationStatusUnknown), "kRegistrationStatusUnknown");
  EXPECT_STREQ(asString(kRegistrationStatusEmergencyOnly), "kRegistrationStatusEmergencyOnly");
  EXPECT_STREQ(asString(static_cast<RegistrationStatus>(7)), "RegistrationStatus Unknown");
  EXPECT_STREQ(asString(kRatChanged), "kRatChanged");
  EXPECT_STREQ(asString(kEvdoCellChanged), "kEvdoCellChanged");
  EXPECT_STREQ(asString(static_cast<RegisteredNetworkInfoChange>(9)), "???");
  EXPECT_STREQ(asString(NetworkInstance::kUnknown), "NetworkInstance::kUnknown");
  EXPECT_STREQ(asString(NetworkInstance::kDontCare), "NetworkInstance::kDontCare");
  EXPECT_STREQ(asString(RFBandType::Unknown), "Unknown");
  EXPECT_STREQ(asString(RFBandType::FDD), "FDD");
  EXPECT_STREQ(asString(RFBandType::TDD), "TDD");
  EXPECT_STREQ(asString(IMSSpecificRadioActiveTechnology::RatWifi),
               "IMSSpecificRadioActiveTechnology::RatWifi");
  EXPECT_STREQ(asString(IMSSpecificRadioActiveTechnology::RatVoLTE),
               "IMSSpecificRadioActiveTechnology::RatVoLTE");
  EXPECT_STREQ(asString(static_cast<IMSSpecificRadioActiveTechnology>(7)), "Unknown");
  EXPECT_STREQ(asString(ServiceDomain::kUnknown), "kUnknown");
  EXPECT_STREQ(asString(ServiceDomain::kCSPS), "kCSPS");
  EXPECT_STREQ(asString(static_cast<ServiceDomain>(5)), "???");
}

TEST(RadioNames, WirelessTechnologyOfDataModesAndTechnologies) {
  const std::pair<int, uint32_t> modes[] = {{-2, 0}, {-1, 0}, {0, 0},  {1, 4},   {5, 4},  {6, 0},
                                            {10, 8}, {13, 8}, {14, 32}, {15, 8}, {16, 32}, {17, 0}};
  for (const auto& [mode, bit] : modes)
    EXPECT_EQ(dataModeToWirelessTechnology(static_cast<DataMode>(mode)), bit) << mode;
  const std::pair<int, uint32_t> rats[] = {{-1, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 8}, {4, 8}, {5, 8},
                                           {6, 0},  {7, 32}, {8, 40}, {9, 4}, {10, 0}};
  for (const auto& [rat, bit] : rats)
    EXPECT_EQ(ratToWirelessTechnology(static_cast<RadioAccessTechnology>(rat)), bit) << rat;
}

hvu::ts::TsSharedRef<TsArrayRef> arrayOf(std::initializer_list<TsTypeRef> values) {
  std::vector<TsTypeRef> v(values);
  return hvu::ts::TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(v.data(), v.size()));
}

TEST(RadioNames, DataModeListMatchesTheNameWithoutItsFirstCharacter) {
  auto lte = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString("LTE"));
  auto lower = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString("lte"));
  auto number = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(14));
  auto edge = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString("EDGE"));

  auto list = arrayOf({number.get(), lte.get()});
  EXPECT_TRUE(dataModeListContains(kLTE, list.get()));
  EXPECT_FALSE(dataModeListContains(kLTEiTech, list.get()));  // "LTEiTech"
  EXPECT_FALSE(dataModeListContains(kEDGE, list.get()));
  EXPECT_TRUE(dataModeListContains(kEDGE, arrayOf({lower.get(), edge.get()}).get()));
  EXPECT_FALSE(dataModeListContains(kLTE, arrayOf({lower.get()}).get()));  // case matters
  EXPECT_FALSE(dataModeListContains(kLTE, arrayOf({}).get()));
  EXPECT_FALSE(dataModeListContains(kLTE, nullptr));
}

TEST(RadioNames, FrameworkVersion) { EXPECT_STREQ(HvGetRootVersionString(), "Halvessa-3670"); }

}  // namespace
