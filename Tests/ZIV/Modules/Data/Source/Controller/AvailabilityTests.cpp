#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"

namespace {

using ::testing::ElementsAre;
using wdtest::controller::ControllerTest;
using wdtest::controller::journal;

class Availability : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    fSpies.push_back(event::connectionAvailability.connect(
        [this](bool, const std::vector<DataConnectionAvailability>& list) { fPublished.push_back(list); }));
    fSpies.push_back(event::connectionConfigChanged.connect([this] { ++fConfigChanged; }));
  }
  void TearDown() override {
    for (const auto& s : fSpies) s.disconnect();
    ControllerTest::TearDown();
  }
  // The service names of the client events 157 sent so far, one list per event.
  std::vector<std::vector<std::string>> clientLists() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : fSink.events()) {
      if (e.event != kHvEventDataServiceAvailability) continue;
      std::vector<std::string> names;
      const vemo::array list(e.data.get_value(kHvRegistrationDataConnectionServices));
      for (size_t i = 0; list.isArray() && i < list.size(); ++i) names.push_back(list.at(i).stringValue());
      out.push_back(names);
    }
    return out;
  }
  std::vector<std::string> recalcLines() { return texts("recalculateConnectionAvailability"); }

  wdtest::FakeClientEventSink fSink;
  std::vector<event::Connection> fSpies;
  std::vector<std::vector<DataConnectionAvailability>> fPublished;
  int fConfigChanged = 0;
};

TEST_F(Availability, BeforeTheRadioModuleNothingRunsAndTheCacheHoldsItsInitialValues) {
  EXPECT_FALSE(recalculate("early", true));
  EXPECT_THAT(recalcLines(), ElementsAre("fRadioModuleCreated is false, bailing for now (early)"));
  EXPECT_TRUE(fPublished.empty());
  for (uint32_t t = 0; t < kDataConnectionTotal; ++t) {
    EXPECT_EQ(fData->getIdByMask(connectionTypeToMask(t)), -1) << t;
    EXPECT_EQ(fData->getConnectionContextType(static_cast<DataConnectionType>(t)), kDataContextUnknown) << t;
  }
  EXPECT_TRUE(journal().starting("Internet.").empty());  // no connection was asked anything
}

TEST_F(Availability, TheFirstRunIsForcedAndSendsTheAvailableNamesInTypeOrder) {
  connectionOf(kDataConnectionMMS).fCode = 5;
  moduleCreated();
  EXPECT_THAT(recalcLines(),
              ElementsAre("Internal event: It(0), Vt(0), Mf(5), Et(0), Wt(0), wt(0), Pt(0), Dt(0), Tt(0), Ot(0), Ft(0), "
                          "ft(0), mt(0), ot(0), Zt(0), $t(0), it(0), St(0), 9t(0), Bt(0), Ut(0), bt(0) due to "
                          "fRadioModuleCreated is true",
                          "sending Hv event due to fRadioModuleCreated is true"));
  std::vector<std::string> expected;
  for (uint32_t t = 0; t < kDataConnectionTotal; ++t)
    if (t != kDataConnectionMMS) expected.push_back(kHvDataConnectionServiceTypeFromIndex(t));
  ASSERT_EQ(clientLists().size(), 1u);
  EXPECT_EQ(clientLists()[0], expected);
  ASSERT_EQ(fPublished.size(), 1u);
  EXPECT_FALSE(fPublished[0][kDataConnectionMMS].fAvailable);
  EXPECT_EQ(fPublished[0][kDataConnectionMMS].fCode, 5);
  EXPECT_EQ(fData->getDataServiceAvailability()[kDataConnectionMMS].fCode, 5);
}

// One step after the first run: what changed, and what is published.
struct StepCase {
  const char* name;
  std::function<void(ControllerTest&)> change;
  bool result;
  std::vector<std::string> lines;
  size_t events;      // "connectionAvailability" firings
  size_t clientSent;  // client events 157
};

class AvailabilitySteps : public Availability, public ::testing::WithParamInterface<StepCase> {};

TEST_P(AvailabilitySteps, PublishWhatChanged) {
  const StepCase& c = GetParam();
  connectionOf(kDataConnectionMMS).fCode = 5;
  moduleCreated();
  fPublished.clear();
  fSink.clear();
  fLogs.capture().clear();
  journal().clear();
  c.change(*this);
  EXPECT_EQ(recalculate("step"), c.result);
  const auto lines = recalcLines();
  ASSERT_EQ(lines.size(), c.lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::MatchesRegex(c.lines[i])) << i;
  EXPECT_EQ(fPublished.size(), c.events);
  EXPECT_EQ(clientLists().size(), c.clientSent);
  // Whatever changed, every connection hears that the recalculation ran, in type order.
  const auto told = journal().starting("");
  std::vector<std::string> recalculated;
  for (const auto& e : told)
    if (e.find(".availabilityRecalculated") != std::string::npos) recalculated.push_back(e);
  ASSERT_EQ(recalculated.size(), 22u);
  EXPECT_EQ(recalculated.front(), "Internet.availabilityRecalculated");
  EXPECT_EQ(recalculated.back(), "BootstrapRoamingInternetBypass.availabilityRecalculated");
}

INSTANTIATE_TEST_SUITE_P(
    DataServiceController, AvailabilitySteps,
    ::testing::Values(
        StepCase{"nothingChanged", [](ControllerTest&) {}, false, {"nothing changed due to step"}, 0, 0},
        StepCase{"onlyACode",
                 [](ControllerTest& t) {
                   t.connectionOf(kDataConnectionMMS).fCode = 7;
                 },
                 true,
                 {"Internal event: It\\(0\\), Vt\\(0\\), Mf\\(7\\), .* due to step", "availability not changed due to step"},
                 1, 0},
        StepCase{"becameAvailable",
                 [](ControllerTest& t) {
                   t.connectionOf(kDataConnectionMMS).fCode = 0;
                 },
                 true, {"Internal event: It\\(0\\), Vt\\(0\\), Mt\\(0\\), .* due to step", "sending Hv event due to step"},
                 1, 1},
        StepCase{"becameUnavailable",
                 [](ControllerTest& t) {
                   t.connectionOf(kDataConnectionInternet).fCode = 2;
                 },
                 true, {"Internal event: If\\(2\\), Vt\\(0\\), Mf\\(5\\), .* due to step", "sending Hv event due to step"},
                 1, 1}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(Availability, AShutdownRecalculatesNothingAndLogsNothing) {
  moduleCreated();
  fLogs.capture().clear();
  fData->setShuttingDownForTesting();
  EXPECT_FALSE(recalculate("late", true));
  EXPECT_TRUE(fLogs.capture().texts().empty());
}

}  // namespace
