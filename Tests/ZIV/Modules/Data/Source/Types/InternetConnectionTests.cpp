// The Internet connection: its own assertion rule (PDP assertions other than the sharing
// service's, or an infinite inactivity timeout) and its last activation error.
#include <limits>

#include "Tests/ZIV/Modules/Data/Source/Types/TypesFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"

namespace wdtest::types {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class InternetTest : public TypesTest {
 public:
  bool asserted() {
    bool out = false;
    bool decided = false;
    // The hook must decide in each of these tests; an undecided answer fails here rather than
    // passing for "not asserted".
    run([&] { decided = fInternet.hasDataAssertionsTrigger(out); });
    EXPECT_TRUE(decided);
    return out;
  }
  std::vector<std::string> assertionLines() { return lines("DATA:Connection:Internet:hasDataAssertionsTrigger"); }
  void hold(std::map<int32_t, std::vector<std::string>> holders) {
    std::lock_guard<std::mutex> held(radio().fService.fLock);
    radio().fService.fHolders = std::move(holders);
  }

  Open<DataConnectionInternet> fInternet{fObserver};
};

TEST_F(InternetTest, PermanentAssertionFollowsOnlyTheLargestFiniteTimeout) {
  run([&] { fInternet.updateInactivityTimeout(std::numeric_limits<double>::max()); });
  EXPECT_TRUE(asserted());
  // 1e308 is huge but still below the largest double, about 1.8e308, so it counts as an ordinary
  // timeout and clears the permanent assertion.
  run([&] { fInternet.updateInactivityTimeout(1e308); });
  EXPECT_FALSE(asserted());
  EXPECT_THAT(lines("DATA:Connection:Internet:updateInactivityTimeout"),
              ElementsAre("PermanentlyAsserted true", "PermanentlyAsserted false"));
  EXPECT_THAT(assertionLines(), ElementsAre("no pdp assertions but permanently asserted", "Internet is not asserted"));
}

struct HolderCase {
  const char* label;
  std::map<int32_t, std::vector<std::string>> holders;
  bool asserted;
  const char* line;
};

TEST_F(InternetTest, SharingServiceHoldersDoNotCountAndTheFirstOtherEndsTheScan) {
  // The sharing service is matched as a substring, so "xSharvane" is skipped as well, while an
  // empty name counts as a real holder. With holders on contexts 1 and 2 the scan stops at "a" on
  // pdp1 and never reports "c". Context 4 lies outside the scanned range.
  const std::vector<HolderCase> cases = {
      {"only the sharing service", {{0, {"Sharvane"}}}, false, "Internet is not asserted"},
      {"containing its name", {{0, {"xSharvane", "Sharvane-x"}}}, false, "Internet is not asserted"},
      {"an empty holder counts", {{0, {""}}}, true, "found  on pdp0, assuming internet asserted"},
      {"first other holder, later context", {{0, {"Sharvane"}}, {1, {"a", "b"}}, {2, {"c"}}}, true,
       "found a on pdp1, assuming internet asserted"},
      {"beyond the context count", {{4, {"a"}}}, false, "Internet is not asserted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hold(c.holders);
    fLog->clear();
    EXPECT_EQ(asserted(), c.asserted);
    EXPECT_THAT(assertionLines(), ElementsAre(c.line));
  }
}

TEST_F(InternetTest, ActivationErrorIsKeptAndHandedToTheDataService) {
  // The hook answers false, yet error 33 must still reach the data service exactly once.
  run([&] { EXPECT_FALSE(fInternet.activateFailedTrigger(static_cast<ZIVError>(33), 0)); });
  std::lock_guard<std::mutex> held(radio().fService.fLock);
  EXPECT_THAT(radio().fService.fErrors, ElementsAre(33));
}

TEST_F(InternetTest, OnlyTheOriginatorRunsTheActivatingStep) {
  run([&] {
    // The answer turns from true to false once this connection is the originator.
    EXPECT_TRUE(fInternet.activatingTrigger(nullptr));
    fInternet.fActivateOriginator = true;
    EXPECT_FALSE(fInternet.activatingTrigger(nullptr));
  });
}

TEST_F(InternetTest, DumpEndsWithThePermanentAssertion) {
  run([&] { fInternet.dump(); });
  const auto dump = lines("DATA:");
  ASSERT_FALSE(dump.empty());
  // The shared dump comes first and this type adds its own state as the last line.
  EXPECT_EQ(dump.front(), "Connection:Internet:");
  EXPECT_EQ(dump.back(), "\tfPermanentlyAsserted=false");
}

}  // namespace
}  // namespace wdtest::types
