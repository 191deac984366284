// Connection assertion tokens on the real data service controller and its real connections:
// a token registers with its type's connection on the controller's queue and is withdrawn when
// its last reference goes.
#include "Tests/ZIV/Modules/Data/Source/Switching/SwitchingFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"

namespace {

using namespace wdtest::switching;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs tokens against a real controller that the fake radio hands out. What the tests observe is
// the log of the connections, so the checks depend on logger names and exact texts.
class AssertionTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    radio();
    // No service is offered while the controller is being built; it is published below, once the
    // cast has proved its type.
    radio().fService = nullptr;
    getProductConfiguration().fPdpContextCount = 2;
    getProductConfiguration().fHasBaseband = false;
    data_collocations::testing::reset(wdtest::data::ScopedCollocations::recording());
    fData = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    ASSERT_NE(fData, nullptr);
    radio().fService = fData;
    // Drops whatever construction logged, so the tests see only lines they caused.
    fLog->clear();
  }
  void TearDown() override {
    // Queued token work has to finish while the radio still offers the controller and the
    // collocations are in place.
    settle();
    radio().fService = nullptr;
    data_collocations::testing::reset();
  }
  // Lets the posted registrations run, and the withdrawals that a token dropped by a posted
  // block posts in its turn.
  void settle() {
    // Two rounds match a chain of two: the first waits for the add, the second for the removal
    // that the add's block posts when it lets go of the last reference. A longer chain would need
    // more rounds.
    for (int i = 0; i < 2; ++i) fData->getQueue()->sync([] {});
  }
  // "<connection logger>:<operation>: <text>" of every connection's assertion lines, in order.
  std::vector<std::string> assertionLines() {
    std::vector<std::string> out;
    for (const auto& line : fLog->lines()) {
      // A logger named "DATA:Connection:MMS:addAssertion" passes; cutting the 16 characters of
      // "DATA:Connection:" leaves "MMS:addAssertion".
      const bool ours = line.name.rfind("DATA:Connection:", 0) == 0 &&
                        (line.name.ends_with(":addAssertion") || line.name.ends_with(":removeAssertion"));
      if (ours) out.push_back(line.name.substr(16) + ": " + line.text);
    }
    return out;
  }

  wdtest::ScopedLogCapture fLog;
  DataServiceController* fData = nullptr;
};

TEST_F(AssertionTokens, ATokenMadeAndDroppedAtOnceIsAddedThenRemoved) {
  std::shared_ptr<DataConnectionAssertion> token = DataConnectionAssertion::create("Quick", kDataConnectionMMS);
  EXPECT_EQ(token->getName(), "Quick");
  EXPECT_EQ(token->getConnectionType(), kDataConnectionMMS);
  token.reset();
  settle();
  // The posted block held the token: the connection still read its name.
  EXPECT_THAT(assertionLines(), ElementsAre("MMS:addAssertion: connection asserted Quick",
                                            "MMS:removeAssertion: connection assertion removed remaining = 0",
                                            "MMS:removeAssertion: all assertions went away"));
}

TEST_F(AssertionTokens, DroppingOneOfTwoLeavesTheTypeAsserted) {
  auto first = DataConnectionAssertion::create("IMSConnectivityHelperWifi", kDataConnectionIM);
  auto second = DataConnectionAssertion::create("TechDataDriver", kDataConnectionIM);
  // Both adds must have run before the first token goes, otherwise its removal could not count
  // down from two to "remaining = 1".
  settle();
  first.reset();
  settle();
  EXPECT_THAT(assertionLines(), ElementsAre("iw5:addAssertion: connection asserted IMSConnectivityHelperWifi",
                                            "iw5:addAssertion: connection asserted TechDataDriver",
                                            "iw5:removeAssertion: connection assertion removed remaining = 1"));
  second.reset();
  settle();
  const auto lines = assertionLines();
  // Two adds and one removal made three lines. The last removal adds two more, since "all
  // assertions went away" is logged only when the count reaches 0.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "iw5:removeAssertion: connection assertion removed remaining = 0");
  EXPECT_EQ(lines[4], "iw5:removeAssertion: all assertions went away");
}

// Unlike the controller's other posted operations, tokens act while it shuts down.
TEST_F(AssertionTokens, TokensStillActOnceTheShutdownBegan) {
  // Set before the token exists, so that both its add and its removal run with the flag on.
  fData->setShuttingDownForTesting();
  auto token = DataConnectionAssertion::create("Late", kDataConnectionMMS);
  token.reset();
  settle();
  EXPECT_THAT(assertionLines(), ElementsAre("MMS:addAssertion: connection asserted Late",
                                            "MMS:removeAssertion: connection assertion removed remaining = 0",
                                            "MMS:removeAssertion: all assertions went away"));
}

TEST_F(AssertionTokens, ATypeAboveTheLastConnectionIsNeitherAddedNorRemoved) {
  // Covers the lowest refused value tried, 22, and the largest 32-bit one, which a signed
  // comparison would take for -1 and so for a value below the limit.
  for (uint32_t type : {22u, 31u, 0xFFFFFFFFu}) {
    auto token = DataConnectionAssertion::create("Stray", static_cast<DataConnectionType>(type));
    token.reset();
  }
  settle();
  EXPECT_THAT(assertionLines(), IsEmpty());
}

TEST_F(AssertionTokens, WithoutADataServiceATokenAssertsNothing) {
  // The token finds no controller through the radio, yet it must still be created and keep its
  // name.
  radio().fService = nullptr;
  auto token = DataConnectionAssertion::create("Alone", kDataConnectionMMS);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->getName(), "Alone");
  token.reset();
  // fData still points to the controller, so work wrongly posted to its queue would run here and
  // show up in the check.
  settle();
  EXPECT_THAT(assertionLines(), IsEmpty());
}

TEST_F(AssertionTokens, AnEmptyTokenIsRefusedWithALogLine) {
  fData->assertConnection(nullptr);
  settle();
  // The refusal is logged by the controller under its own logger name, which assertionLines
  // filters out, so it is fetched separately.
  const auto lines = fLog->linesOf("DATA:ServiceController:assertConnection");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Invalid Data Connection Assertion Source");
  EXPECT_EQ(lines[0].level, 40);
  EXPECT_THAT(assertionLines(), IsEmpty());
}

}  // namespace
