// The emergency-number store's matching and its choice of the local emergency number, with the
// carrier's exception list read from a real bundle file under the test's platform root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"

namespace {

using Type = EmergencyNumbersListType;

// Each case builds its own store instead of using a shared one, so the lists of one row cannot
// affect the next. The captured log lines show which list and which rule led to a result.
class EmergencyNumbersTest : public calltest::ControllerFixture {
 protected:
  // A plain store holding the defaults (and, when given, these lists), made after the fixture's
  // log server so that its lines are captured.
  std::shared_ptr<EmergencyNumbers> makeStore(const std::vector<std::pair<Type, std::vector<std::string>>>& lists = {}) {
    // Handing over the defaults does not fill any list yet; the kDefault list stays empty until
    // they are set below.
    auto store = EmergencyNumbers::createWithDefaults({"911", "112", "*911", "#911"});
    // The lists are changed on the store's own queue. As sync returns only after the block has
    // run, the references it captures stay valid and the store is complete when handed out.
    store->getQueue()->sync([&] {
      store->setEmergencyNumbers(Type::kDefault, store->getDefaultNumbers(), false);
      for (const auto& [type, entries] : lists) store->setEmergencyNumbers(type, entries, false);
    });
    return store;
  }
};

// A number on the exception list is no emergency number even though it matches. The exceptions
// count only as an array: the same 112 given as a plain string is ignored, and an empty array is
// read but excludes nothing. "+911" does not match the listed 911.
TEST_F(EmergencyNumbersTest, MatchesDialledNumbersAgainstTheListsAndTheCarrierExceptions) {
  struct Row {
    const char* dialled;
    const char* exceptions;  // plist text of the carrier domain
    bool emergency;
    PhoneNumberType type;
    std::vector<std::string> lines;
    // Proves a step did not happen, for instance that no skip list was found when the carrier
    // domain has none.
    std::vector<std::string> absentLines;
  };
  const Row rows[] = {
      {"911", "", true, PhoneNumberType::Emergency,
       {"Found emergency number and it's not in exception list",
        "Scanning list EmergencyNumbersListType::kDefault. Matched (Number, Category): '911', '0'"},
       {"Found a skip list."}},
      {"+911", "", false, PhoneNumberType::Normal, {}, {"Matched (Number"}},
      {"112", "<key>EmergencyNumberExceptions</key><array><string>112</string></array>", false,
       PhoneNumberType::Normal,
       {"Found a skip list. Checking the number against the skip list.",
        "Comparing original number [112] vs. skip list: [112]. Should we skip? [yes]",
        "112 matched but it's part of the emergency number exception list, so skipping"},
       {"Matched (Number"}},
      {"911", "<key>EmergencyNumberExceptions</key><array><string>112</string></array>", true,
       PhoneNumberType::Emergency,
       {"Comparing original number [911] vs. skip list: [112]. Should we skip? [no]",
        "Found emergency number and it's not in exception list"},
       {}},
      // An integer element compares as its decimal text.
      {"112", "<key>EmergencyNumberExceptions</key><array><integer>112</integer></array>", false,
       PhoneNumberType::Normal, {"Should we skip? [yes]"}, {}},
      {"112", "<key>EmergencyNumberExceptions</key><string>112</string>", true, PhoneNumberType::Emergency, {},
       {"Found a skip list."}},
      {"112", "<key>EmergencyNumberExceptions</key><array/>", true, PhoneNumberType::Emergency,
       {"Found a skip list. Checking the number against the skip list."}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.dialled) + " with " + row.exceptions);
    // Loaded before the store is made, so the row's exceptions are in place for everything the
    // store does.
    loadBundleDomain("com.vorlane.carrier", row.exceptions);
    auto store = makeStore();
    // Discards the lines written while the lists were filled, so that the checks see the matching
    // alone.
    fLines->clear();
    ZIVPhoneNumber number(row.dialled);
    // Not const, because a match is reported through the object as well: isEmergencyNumber() sets
    // the type and the category that are compared next.
    ZIVPhoneNumber candidate(number.getTypeOfNumber(), number.getDigits());
    EXPECT_EQ(store->isEmergencyNumber(candidate), row.emergency);
    EXPECT_EQ(candidate.getType(), row.type);
    EXPECT_EQ(candidate.getCategory(), 0u);
    for (const std::string& line : row.lines) EXPECT_TRUE(hasLine(line)) << line;
    for (const std::string& line : row.absentLines) EXPECT_FALSE(hasLine(line)) << line;
  }
}

TEST_F(EmergencyNumbersTest, TheTestNumberMatchesAsEmergencyTestAndCategoriesAreCopied) {
  loadBundleDomain("com.vorlane.carrier", "");
  // Shows the forms an entry can take: the number alone, the number with a category, and the
  // number in quotes. Without a category it counts as 0, so "822" has 0 and "117,3" has 3.
  auto store = makeStore({{Type::kTest, {"822"}}, {Type::kCarrier, {"\"999\",255", "117,3"}}});
  ZIVPhoneNumber test(ZIVPhoneNumber::kTypeOfNumberUnknown, "822");
  EXPECT_TRUE(store->isEmergencyNumber(test));
  EXPECT_EQ(test.getType(), PhoneNumberType::Emergency_Test);
  ZIVPhoneNumber carrier(ZIVPhoneNumber::kTypeOfNumberUnknown, "117");
  EXPECT_TRUE(store->isEmergencyNumber(carrier));
  EXPECT_EQ(carrier.getCategory(), 3u);
  EXPECT_TRUE(hasLine("Scanning list EmergencyNumbersListType::kCarrier. Matched (Number, Category): '117', '3'"));
}

// Category 255 (ALL) beats category 0 (NONE) wherever it stands: with 911,0 among the defaults and
// 999,255 in the test list the result is 999. If neither category occurs, an entry with another
// one is taken, such as 118 with 4. With no entries at all the number is empty and the category 0.
TEST_F(EmergencyNumbersTest, ChoosesTheLocalEmergencyNumber) {
  struct Row {
    const char* name;
    std::vector<std::pair<Type, std::vector<std::string>>> lists;
    // When false, the kDefault list is left empty, which the last two rows need so that 911 cannot
    // be chosen.
    bool defaults;
    bool test;
    std::string number;
    uint32_t category;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"defaults", {}, true, false, "911", 0,
       {"Matched category NONE!",
        "Matched emergency number 911 with category 0 in emergency list EmergencyNumbersListType::kDefault"}},
      {"ALL wins over the NONE found before it", {{Type::kTest, {"\"999\",255"}}}, true, false, "999", 255,
       {"Matched category ALL!",
        "Matched emergency number 999 with category 255 in emergency list EmergencyNumbersListType::kTest"}},
      {"the first ALL in list order wins", {{Type::kCarrier, {"000,255"}}, {Type::kTest, {"\"999\",255"}}}, true, false,
       "000", 255, {"in emergency list EmergencyNumbersListType::kCarrier"}},
      {"test mode", {{Type::kTest, {"822"}}}, true, true, "822", 0,
       {"Testing so found default test number",
        "Matched emergency number 822 with category 0 in emergency list EmergencyNumbersListType::kTest"}},
      {"test mode without 822", {}, true, true, "911", 0,
       {"Did not match ALL or NONE category!",
        "Matched emergency number 911 with category 0 in emergency list EmergencyNumbersListType::kCarrier"}},
      {"only categorised entries", {{Type::kSIM, {"118,4"}}}, false, false, "118", 4,
       {"Did not match ALL or NONE category!"}},
      {"every list empty", {}, false, false, "", 0, {"Matched emergency number  with category 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // makeStore() is not used here because it always fills the default list.
    auto store = EmergencyNumbers::createWithDefaults({"911", "112", "*911", "#911"});
    store->getQueue()->sync([&] {
      if (row.defaults) store->setEmergencyNumbers(Type::kDefault, store->getDefaultNumbers(), false);
      for (const auto& [type, entries] : row.lists) store->setEmergencyNumbers(type, entries, false);
    });
    // Needed for each row, as several expect the same text and a line from the row before would
    // satisfy the check.
    fLines->clear();
    ZIVPhoneNumber local = store->getLocalEmergencyNumber(row.test);
    EXPECT_EQ(local.getDialString(), row.number);
    EXPECT_EQ(local.getCategory(), row.category);
    for (const std::string& line : row.lines) EXPECT_TRUE(hasLine(line)) << line;
  }
}

TEST_F(EmergencyNumbersTest, AnEntryWithoutANumberIsListedButNeverStored) {
  // The second entry is the risky one: its number is empty but its category is 255, which would
  // win the choice of the local number if it were stored.
  auto store = makeStore({{Type::kCarrier, {"", "\"\",255", "117"}}});
  EXPECT_TRUE(hasLine("Adding emergency numbers ;\"\",255;117; from EmergencyNumbersListType::kCarrier"));
  // Stored entries carry their category in the text, so "117" comes back as "117,0". The local
  // number is then 117 and not 911, although both have category 0, because the carrier's list is
  // looked at ahead of the defaults.
  EXPECT_EQ(store->getAllEmergencyNumbers()[Type::kCarrier], (std::vector<std::string>{"117,0"}));
  // The empty ALL entry did not become the local number.
  EXPECT_EQ(store->getLocalEmergencyNumber(false).getDialString(), "117");
}

}  // namespace
