// The operator bundle follows the registered network set on "/wd/props/reg_net_info1" by an
// outside REST client; the decoder of that value.

#include <cstring>

#include "Source/Events/StateDumpEvents.h"
#include "Source/Rest/RestTags.h"
#include "Tests/Source/CarrierBundles/Handler/HandlerFixture.h"
#include "Tests/Support/ChildProcess.h"

using namespace std::chrono_literals;

namespace wdtest {
namespace {

constexpr const char* kCarrierId = "kHvPostponementInfoCarrierID";
constexpr const char* kImsiKey = "InternationalMobileSubscriberIdentity";
constexpr const char* kInitializeSkipped =
    "BundleType::kOperator: Request to initialize bundle, but the matching information and tech have not changed. "
    "Not processing further";

class RegisteredNetworkTest : public HandlerFixture {
 protected:
  // Sets the property with restctl and waits until the handler has taken the value: `line` is
  // one the handling logs (on the handler's queue), the hop after it waits for the rest.
  void setNetwork(const std::string& value, const std::string& line) {
    const size_t before = fLines->count(line);
    ChildProcess set({restctl(), "set", "/wd/props/reg_net_info1", value});
    ASSERT_EQ(set.wait(40s), 0) << set.output();
    ASSERT_TRUE(fLines->waitFor(line, before + 1, 60s)) << line;
    run([] {});
  }
  std::vector<vemo::dict> matchesOf(BundleType type) {
    std::vector<vemo::dict> out;
    for (const auto& r : fServer->requests("kMatchBundle"))
      if (r.getInt64(kBundleTypeKey) == static_cast<int64_t>(type)) out.push_back(r);
    return out;
  }
  // The last line of the state dump that starts with `label`.
  std::string dumped(const std::string& label) {
    event::dumpState();
    run([] {});
    std::string last;
    for (const auto& line : handlerLines())
      if (line.rfind(label, 0) == 0) last = line;
    return last;
  }
};

TEST_F(RegisteredNetworkTest, TheOperatorBundleFollowsTheRegisteredNetwork) {
  tableFile(BundleType::kCarrier, "sid.txt", "SID|Bundles\n4100|311480\n");
  tableFile(BundleType::kCarrier, "eq.txt", "PLMN|Bundles\n20801|CarrierX\n");
  bundleSettings(plistStrings("SupportedPLMNs", {"310410", "310380"}) + plistString("SIDTableFileName", "sid.txt") +
                     plistString("SIDTableVersion", "1") + plistString("EquivalentBundleTableFileName", "eq.txt") +
                     plistString("EquivalentBundleTableVersion", "1"),
                 "");
  fServer->setLookups([](const vemo::dict& c) {
    if (c.contains(kCarrierId)) return std::string(c.getString(kCarrierId) == "CarrierX" ? "X.bundle" : "");
    return std::string(c.getString(kImsiKey) == "311480" ? "V.bundle" : "Unknown.bundle");
  });
  start();
  matchCarrier(criteria({{kImsiKey, "310410123456789"}, {kCarrierId, "Home"}}), 4, false);

  const std::string noCodes = "Current Network MCC : " + asString(std::optional<MCC>());
  struct Step {
    const char* what;
    const char* value;
    const char* waitFor;
    Dict operatorCriteria;   // the operator match asked for; none: no operator match
    int64_t carrierTech;     // the carrier rematch's technology; -1: none
    std::vector<std::string> lines;
    bool forgets = false;  // the network codes and the 1x criteria are gone afterwards
  };
  const Step steps[] = {
      {"home network listed in SupportedPLMNs", R"({"rat":7,"lte":{"mcc":"310","mnc":"410"}})",
       "RAT is changing from kRatUnknown to kRatLTE", criteria({{kImsiKey, "310410123456789"}}), 32, {}},
      {"roaming without an operator bundle", R"({"rat":7,"lte":{"mcc":"208","mnc":"01"}})",
       "Current PLMN 208-01 is not present in the Supported PLMNs", criteria({{kCarrierId, "CarrierX"}}), -1,
       {"Found equivalent matching info: "}},
      {"LTE to CDMA 1x", R"({"rat":3,"1x":{"sid":4100,"nid":2}})", "RAT is changing from kRatLTE to kRatCDMA1x",
       criteria({{kImsiKey, "311480"}}), 8, {}},
      {"CDMA EV-DO follows the carrier", R"({"rat":4})", "RAT is changing from kRatCDMA1x to kRatCDMAEVDO",
       criteria({{kImsiKey, "310410123456789"}}), -1, {}},
      {"back to 1x", R"({"rat":3,"1x":{"sid":4100}})", "RAT is changing from kRatCDMAEVDO to kRatCDMA1x",
       criteria({{kImsiKey, "311480"}}), -1, {}},
      {"unknown technology", R"({"rat":10})", "RAT is changing from kRatCDMA1x to kRatUnknown", Dict(), 0,
       {"No change in the RAT or network info, not attempting to match operator bundle"}, true},
      {"a GSM network", R"({"rat":0,"gsm":{"mcc":"310","mnc":"380"}})", "RAT is changing from kRatUnknown to kRatGSM",
       criteria({{kImsiKey, "310410123456789"}}), 4, {}},
      // Codes without text are no network: nothing is asked with an empty IMSI prefix.
      {"an LTE record without codes", R"({"rat":7,"lte":{}})", "RAT is changing from kRatGSM to kRatLTE", Dict(), 32,
       {"Network MCC is changing from [310] to "}},
      {"a value that is no dictionary", R"("nothing")", "RAT is changing from kRatLTE to kRatUnknown", Dict(), 0,
       {"No change in the RAT or network info, not attempting to match operator bundle"}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clearAll();
    setNetwork(s.value, s.waitFor);
    if (HasFatalFailure()) return;
    const auto operators = matchesOf(BundleType::kOperator);
    if (s.operatorCriteria) {
      ASSERT_EQ(operators.size(), 1u);
      EXPECT_TRUE(same(operators[0].get_value(kMatchingCriteriaKey), s.operatorCriteria.get()));
    } else {
      EXPECT_TRUE(operators.empty());
    }
    const auto carriers = matchesOf(BundleType::kCarrier);
    if (s.carrierTech >= 0) {
      ASSERT_EQ(carriers.size(), 1u);
      EXPECT_EQ(carriers[0].getInt64(kWirelessTechnologyKey), s.carrierTech);
    } else {
      EXPECT_TRUE(carriers.empty());
    }
    EXPECT_FALSE(logged("BundleType::kCarrier: Not doing similar check")) << "the carrier is rematched to initialize";
    for (const auto& line : s.lines) EXPECT_GE(fLines->count(line), 1u) << line;
    if (s.forgets) {
      EXPECT_EQ(dumped("Current Network MCC : "), noCodes);
      EXPECT_EQ(dumped("Current Network Bundle info for CDMA 1x network : "),
                "Current Network Bundle info for CDMA 1x network : (null)");
    }
  }
}

TEST_F(RegisteredNetworkTest, TheSameNetworkAgainAnnouncesTheNoChangeOnceAndPushesNothing) {
  start();
  fServer->setChange(BundleType::kOperator, kBundleChangeTypeCarrierChange);
  const char* value = R"({"rat":7,"lte":{"mcc":"310","mnc":"260"}})";
  setNetwork(value, "RAT is changing from kRatUnknown to kRatLTE");
  ASSERT_TRUE(waitForJournal("event 112"));
  fServer->setChange(BundleType::kOperator, kBundleChangeTypeNoChange);
  clearAll();
  setNetwork(value, kInitializeSkipped);
  EXPECT_EQ(count("operator_bundle_setup 0"), 1);
  setNetwork(value, kInitializeSkipped);
  EXPECT_EQ(count("operator_bundle_setup 0"), 1);
  EXPECT_EQ(linesOf("Not sending any event for BundleType::kOperator"), 1u);
  EXPECT_TRUE(matchesOf(BundleType::kOperator).empty());
  EXPECT_EQ(fJournal->count("event 112"), 0);
}

TEST_F(RegisteredNetworkTest, EvdoWithoutCarrierCriteriaMatchesNothing) {
  start();
  clearAll();
  setNetwork(R"({"rat":4})", "Invalid carrier info for BundleType::kOperator, not processing it");
  EXPECT_TRUE(matchesOf(BundleType::kOperator).empty());
  EXPECT_EQ(count("operator_bundle_setup 0"), 0);
}

// The decoder alone.
TEST(RegisteredNetworkValue, DecodesInPlaceAndFallsBackOnMalformedParts) {
  RegisteredNetworkInfo info;
  vemo::dict lte;
  lte.set_value("mcc", vemo::makeString("310"));
  lte.set_value("mnc", vemo::makeString("410"));
  lte.set_value("cellid", vemo::makeInt64(0x1'0000'0001));  // 32 bits kept
  lte.set_value("bandwidth", vemo::makeInt64(0x1ff));       // 8 bits kept
  vemo::dict value;
  value.set_value("rat", vemo::makeInt64(7));
  value.set_value("lte", lte);
  value.set_value("gsm", vemo::makeString("not a cell"));
  value.set_value("umts", vemo::makeNull());
  value.set_value("hdr", vemo::makeInt64(0x120));
  value.set_value("is_home", vemo::makeBool(true));
  rest::from_vemo(info, value);
  EXPECT_EQ(info.fRadioAccessTechnology, kRatLTE);
  EXPECT_EQ(info.fDataMode, 0) << "a missing number reads 0, not the record's default";
  ASSERT_TRUE(info.fLteCell);
  EXPECT_EQ(info.fLteCell->fMcc.text(), "310");
  EXPECT_EQ(info.fLteCell->fMnc.value(), 410);
  EXPECT_EQ(info.fLteCell->fCellId, 1u);
  EXPECT_EQ(info.fLteCell->fBandwidth, 0xff);
  ASSERT_TRUE(info.fGsmCell) << "a cell that is no dictionary is present and empty";
  EXPECT_FALSE(info.fGsmCell->fMcc.isSet());
  EXPECT_FALSE(info.fUmtsCell);
  EXPECT_EQ(info.fHdrSubnetMaskLength, std::optional<uint8_t>(0x20));
  EXPECT_EQ(info.fIsHomeSystem, std::optional<bool>(true));

  // A later value without "lte" empties it; one with "lte" updates the cell held.
  vemo::dict later;
  later.set_value("rat", vemo::makeInt64(0));
  rest::from_vemo(info, later);
  EXPECT_FALSE(info.fLteCell);
  EXPECT_FALSE(info.fGsmCell);
  EXPECT_FALSE(info.fIsHomeSystem);

  // Sector identifiers are 16 bytes: shorter ones zero-filled, longer ones cut.
  struct Sector {
    size_t given;
    size_t kept;
  };
  for (const Sector s : {Sector{4, 4}, Sector{20, 16}, Sector{0, 0}}) {
    SCOPED_TRACE(s.given);
    std::vector<uint8_t> bytes(s.given);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    vemo::dict evdo;
    evdo.set_value("sectorid", s.given ? vemo::makeData(bytes) : vemo::makeString("text"));
    EvdoCell cell;
    cell.fSectorId.fill(0xee);
    rest::from_vemo(cell, evdo);
    for (size_t i = 0; i < cell.fSectorId.size(); ++i)
      EXPECT_EQ(cell.fSectorId[i], i < s.kept ? i + 1 : 0u) << i;
  }

  // Anything but a dictionary resets the record.
  rest::from_vemo(info, vemo::makeString("x"));
  EXPECT_EQ(info.fRadioAccessTechnology, kRatUnknown);
  EXPECT_EQ(info.fDataMode, kDataModeUnknown);
  EXPECT_EQ(info.fRegistrationStatus, 0u);
  EXPECT_FALSE(info.fCdma1xCell);
}

}  // namespace
}  // namespace wdtest
