// The data service's dump and the related log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Source/Events/EventFormat.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using ::testing::ElementsAre;
using wdtest::controller::missingConnections;

// Dumps a controller that lacks its MMS connection, so the null-connection branch of the dump and
// the availability code of a missing connection show up next to the ordinary ones.
class Dump : public wdtest::controller::ControllerTest {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which creates the controller; a gap named afterwards
    // would come too late. The base TearDown empties the set again.
    missingConnections().insert(kDataConnectionMMS);
    ControllerTest::SetUp();
  }
  // Clears the capture first, so the result holds only what this dump wrote and the positions in
  // it can be compared.
  std::vector<std::string> dumpLines() {
    fLogs.capture().clear();
    fData->dump();
    return fLogs.texts("DATA:");
  }
  // Gives the first match, or lines.size() when the line is absent, so callers must check the
  // result against the size before using it as an index.
  static size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
};

TEST_F(Dump, SectionsComeInTheirOrderWithTheAvailabilityOfEveryType) {
  moduleCreated();
  const auto lines = dumpLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "========================== Begin Dump Data Service ==========================");
  EXPECT_EQ(lines.back(), "========================== Dump Data Service End ==========================");
  const std::vector<std::string> milestones = {
      "DATA:ServiceController:",
      "fTetheringAssertion = false",
      "-------------------------- Data Connections --------------------------",
      "**Null DataConnection**",
      "**No QMIDataDriver**",
      "TechDataDriver: fActiveContextsCnt = 0",
      "-------------------------- Data Collocations --------------------------",
      "-------------------------- Other Objects --------------------------",
      "DataConnectionTetheringManager:",
      "DataTimers: (",
      "========================== Connections availability ==========================",
      "kDataConnectionInternet                    : true (0, kNoError)",
      "kDataConnectionMMS                         : false (-3, ?\?\?)",
      "kDataConnectionBootstrapRoamingInternetBypass: true (0, kNoError)",
      "========================== State Cache ==========================",
      "stateCacheUpdatePending = false, fCachedDormancyMask=0, fLastInternetActivationError=0, fRadioModuleCreated=true",
      "fIsInCall = false, fIsInCallHandoverBlocked=false",
  };
  // Position 0 is the opening banner, so with the strict comparison below even the first milestone
  // has to come after it.
  size_t last = 0;
  for (const auto& m : milestones) {
    const size_t at = indexOf(lines, m);
    ASSERT_LT(at, lines.size()) << m << "\n" << ::testing::PrintToString(lines);
    EXPECT_GT(at, last) << m;
    last = at;
  }
  // Only MMS was left out, so a second null line would mean that another connection failed to be
  // made.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "**Null DataConnection**"), 1);
  // One line per type in type order, between the two banners.
  const size_t availability = indexOf(lines, "========================== Connections availability ==========================");
  // rfind with position 0 matches only at the start of the line, which makes it a prefix test.
  EXPECT_EQ(lines[availability + 1].rfind("kDataConnectionInternet ", 0), 0u);
  // The banner is followed by 22 type lines at +1 to +22, so the next banner is at +23. A new
  // connection type shifts this and the fixed offsets below.
  EXPECT_EQ(lines[availability + 23], "========================== State Cache ==========================");
  // Then two lines per context and two per connection type.
  EXPECT_EQ(lines[availability + 26].rfind("Context 0: familyActive=", 0), 0u);
  EXPECT_EQ(lines[availability + 27].rfind("    pdp=", 0), 0u);
  EXPECT_EQ(lines[availability + 30].rfind("kDataConnectionInternet: idByMask=", 0), 0u);
  EXPECT_EQ(lines[availability + 31].rfind("    activeAndIdByConnection:  id=", 0), 0u);
  // The per-type lines start at +30 and take two each: 30 + 2 * 22 = 74 is the offset of the
  // closing banner, and one more makes the size.
  EXPECT_EQ(lines.size(), availability + 30 + 2 * kDataConnectionTotal + 1);
}

TEST_F(Dump, AfterTheShutdownBeganItWritesNothing) {
  onQueue([&] { fData->setShuttingDownForTesting(); });
  EXPECT_TRUE(dumpLines().empty());
}

// The arguments are the context id, the new words with their count, then the old words with
// theirs. Words 1, 5 and 7 differ between the arrays (state 0 to 2, mask 0 to 4, IPf 0 to 1), so
// the first call logs; the second compares equal arrays and stays silent.
TEST_F(Dump, TheStateCacheLineComesOnlyForChangedWords) {
  const int32_t before[9] = {0, 0, 1, 7, 1, 0, 7, 0, 0};
  const int32_t after[9] = {0, 2, 1, 7, 1, 4, 7, 1, 0};
  fData->logStateCacheUpdate(0, after, 9, before, 9);
  fData->logStateCacheUpdate(0, after, 9, after, 9);
  fData->logStateCacheUpdate(1, after, 8, after, 9);  // fewer words is a change too
  EXPECT_THAT(texts("updateDataStatusCache_sync"),
              ElementsAre("updateStateCache_sync: pdp_id=0  pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[M](0x4) tech=7 "
                          "IPf=1 override=0 p9=0 (num=9)",
                          "updateStateCache_sync: pdp_id=1  pdp=0 state=2 dataAtt=1 ind=7 roam=1 mask=[M](0x4) tech=7 "
                          "IPf=1 override=0 p9=0 (num=8)"));
}

TEST(ConnectionAvailabilityText, ListsEachEntryAsAvailableOrNotWithItsCode) {
  const std::vector<DataConnectionAvailability> list = {{true, 0}, {false, 4}};
  EXPECT_EQ(event::detail::formatParams(false, list), "0, { t(0), f(4)}");
  EXPECT_EQ(asString(std::vector<DataConnectionAvailability>{}), "{}");
}

}  // namespace
