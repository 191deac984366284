// The bootstrap connections: the roaming-bypass rule, context 0's interface, and the hooks the
// plain bootstrap connection adds.
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Tests/ZIV/Modules/Data/Source/Types/TypesFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionBootstrap.h"
#include "ZIV/Modules/Data/Includes/DataConnectionBootstrapRoamingInternetBypass.h"

namespace wdtest::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Roaming final : public RoamingHandler {
 public:
  std::atomic<int32_t> fStatus{0};
  int32_t getRoamingStatus(uint32_t) override { return fStatus.load(); }
};

class BootstrapTest : public TypesTest {
 public:
  void SetUp() override {
    TypesTest::SetUp();
    RoamingHandler::install(fRoaming);
  }
  void TearDown() override {
    RoamingHandler::install(nullptr);
    TypesTest::TearDown();
  }
  std::shared_ptr<Roaming> fRoaming = std::make_shared<Roaming>();
  Open<DataConnectionBootstrap> fBootstrap{fObserver};
  Open<DataConnectionBootstrapRoamingInternetBypass> fBypass{fObserver};
};

TEST_F(BootstrapTest, BypassRoamingRuleAsOriginator) {
  struct Case {
    const char* label;
    int32_t roaming;
    bool dataRoamingAllowed;
    bool originator;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"roaming, data roaming off", 1, false, true, true},
      {"roaming, data roaming on", 1, true, true, false},
      {"at home", 0, false, true, false},
      {"not the originator, at home", 0, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fRoaming->fStatus = c.roaming;
    fLog->clear();
    run([&] {
      fBypass.fActivateOriginator = c.originator;
      int32_t error = 7;
      EXPECT_EQ(fBypass.connectionInternationalDataRoamingTrigger(c.dataRoamingAllowed, error, true), c.answer);
      EXPECT_EQ(error, 7);
    });
    EXPECT_THAT(lines("DATA:Connection:BootstrapRoamingInternetBypass:connectionInternationalDataRoamingTrigger"),
                ElementsAre(std::string("roamingAllowed: ") + (c.dataRoamingAllowed ? "true" : "false") +
                            ", activating: true, isRoaming: " + (c.roaming == 1 ? "true" : "false")));
  }
}

TEST_F(BootstrapTest, BypassMayActivateWheneverRoaming) {
  int32_t code = 5;
  run([&] { EXPECT_FALSE(fBypass.canActivateTrigger(code)); });
  EXPECT_EQ(code, 5);
  fRoaming->fStatus = 1;
  run([&] { EXPECT_TRUE(fBypass.canActivateTrigger(code)); });
  EXPECT_EQ(code, 0);
  EXPECT_THAT(lines("DATA:Connection:BootstrapRoamingInternetBypass:canActivateTrigger"),
              ElementsAre("isRoaming: false, canActivate: false", "isRoaming: true, canActivate: true"));
}

TEST_F(BootstrapTest, BothReportContextZerosInterfaceAndTheBypassItsId) {
  std::string name;
  run([&] {
    ASSERT_TRUE(fBypass.getInterfaceNameTrigger(name));
    EXPECT_EQ(name, getDataCollocation(0)->getInterfaceName());
    name.clear();
    EXPECT_TRUE(fBootstrap.getInterfaceNameTrigger(name));
    EXPECT_EQ(name, getDataCollocation(0)->getInterfaceName());
  });
  data_collocations::testing::reset();  // no collocation of context 0 any more
  int32_t id = 4;
  run([&] {
    EXPECT_FALSE(fBootstrap.getInterfaceNameTrigger(name));
    EXPECT_FALSE(fBypass.getInterfaceNameTrigger(name));
    EXPECT_TRUE(fBypass.getContextIdTrigger(id));
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(fBootstrap.getContextIdTrigger(id));
  });
}

TEST_F(BootstrapTest, BootstrapBlocksOnlyANonOriginatorsActivation) {
  run([&] {
    int32_t error = 0;
    fBootstrap.fActivateOriginator = true;
    EXPECT_TRUE(fBootstrap.connectionInternationalDataRoamingTrigger(false, error, true));
    EXPECT_TRUE(fBootstrap.inThrottlingTrigger(true));
    EXPECT_TRUE(fBootstrap.isInternalUseTrigger());
    EXPECT_FALSE(fBootstrap.activatedTrigger(nullptr));
    fBootstrap.fActivateOriginator = false;
    EXPECT_FALSE(fBootstrap.connectionInternationalDataRoamingTrigger(false, error, true));
    EXPECT_FALSE(fBootstrap.inThrottlingTrigger(true));
    EXPECT_TRUE(fBootstrap.inThrottlingTrigger(false));
    EXPECT_TRUE(fBootstrap.activatingTrigger(nullptr));
    EXPECT_FALSE(fBootstrap.skipContextStateTrigger(false));
    bool flag = false;
    EXPECT_TRUE(fBootstrap.allAssertionsRemovedTrigger(flag));
    EXPECT_TRUE(flag);
    flag = false;
    EXPECT_FALSE(fBypass.allAssertionsRemovedTrigger(flag));  // the bypass answers as the base
    EXPECT_FALSE(flag);
    EXPECT_TRUE(fBootstrap.canActivateWhileNonProvisionedTrigger(false));
    EXPECT_TRUE(fBypass.canActivateWhileNonProvisionedTrigger(false));
  });
  EXPECT_THAT(lines("DATA:Connection:Bootstrap:canActivateWhileNonProvisionedTrigger"), IsEmpty());
}

TEST_F(BootstrapTest, BootstrapWithCellularSettingsSaysSo) {
  wdtest::data::TestContext context(0);
  auto settings = std::make_shared<wdtest::data::TestSettings>(context, "Bootstrap", 0, kDataContextBB,
                                                              wdtest::data::apnNamed("boot"));
  run([&] {
    EXPECT_FALSE(fBootstrap.willActivateTrigger(kDataProtocolFamilyIPv4));
    bool changed = false;
    fBootstrap.setDataSettings(kDataContextBB, settings, changed);
    fBypass.setDataSettings(kDataContextBB, settings, changed);
    EXPECT_FALSE(fBootstrap.willActivateTrigger(kDataProtocolFamilyIPv4));
    EXPECT_FALSE(fBypass.willActivateTrigger(kDataProtocolFamilyIPv4));
    fBootstrap.setDataSettings(kDataContextBB, nullptr, changed);
    fBypass.setDataSettings(kDataContextBB, nullptr, changed);
  });
  EXPECT_THAT(lines("DATA:Connection:Bootstrap:willActivateTrigger"), ElementsAre("have settings"));
  EXPECT_THAT(lines("DATA:Connection:BootstrapRoamingInternetBypass:willActivateTrigger"), IsEmpty());
}

}  // namespace
}  // namespace wdtest::types
