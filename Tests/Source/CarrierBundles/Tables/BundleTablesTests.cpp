// The SID and equivalent-bundle table files, read from a temporary platform root.

#include <gtest/gtest.h>

#include <filesystem>

#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleTables.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using Names = std::vector<std::string>;
// Writes small table files, loads them with the real loaders and compares both the resulting map
// and the logged lines. The path is relative to the platform root: the loaders get it as it
// stands, while write() maps it through fRoot to reach the same file. Each test writes its file
// before loading, and the capture is shared by all loads of a test, so counts depend on when it
// was last cleared.
constexpr const char* kPath = "/bundles/table.txt";

class BundleTablesTest : public ::testing::Test {
 protected:
  void write(const std::string& body) {
    std::filesystem::create_directories(fRoot("/bundles"));
    wdtest::writeFile(fRoot(kPath), body);
  }
  size_t lines(const std::string& text) const { return fLogs.count("cb", text); }
  // Looks for a part of a line, so that a test can show that a skipped entry left no trace in the
  // log.
  bool anyLineHas(const std::string& part) const {
    for (const std::string& line : fLogs.texts("cb")) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  hvu::StaticLogger fLog = makeNamedLogger("cb");
};

TEST_F(BundleTablesTest, SidTableFiles) {
  struct Case {
    const char* what;
    const char* body;
    std::map<uint16_t, BundleNames> expected;
    const char* line;     // a line logged once; null for none expected
    const char* notSeen;  // text no line may hold; null for none
    // Two for the value "," in quotes: it is split at the comma first, and each half is an empty
    // name once its quote is gone.
    size_t times = 1;     // how often `line` is logged
  };
  // Keys keep their low 16 bits: 70000 - 65536 = 4464. Text without leading digits, such as xyz,
  // becomes key 0 and is not dropped.
  const Case cases[] = {
      {"the first data line is the header", "4100|A\n4200|B\n", {{4200, Names{"B"}}}, nullptr, "4100"},
      {"blanks, quotes and an empty name", "SID|Names\n  \"4100\" | \"A\", \"\", B  \n", {{4100, Names{"A", "B"}}},
       "Empty Bundle Name value", nullptr},
      {"a line without a separator", "h\nno separator here\n4400|D\n", {{4400, Names{"D"}}},
       "Not able to parse the line no separator here in the /bundles/table.txt file", nullptr},
      {"comments and empty lines are skipped silently", "h\n# 4300|C\n\n   \n4400|D\n", {{4400, Names{"D"}}}, nullptr,
       "4300"},
      {"an empty value", "h\n4500|\"\"\n4501|X\n", {{4501, Names{"X"}}}, "Empty strings in the file (4500), ()", nullptr},
      {"every name empty: present, without names", "h\n4600|\",\"\n", {{4600, Names{}}}, "Empty Bundle Name value",
       nullptr, 2},
      {"a later line replaces an earlier one", "h\n4700|A\n4700|B, C\n", {{4700, Names{"B", "C"}}}, nullptr, nullptr},
      {"fields after the second are ignored", "h\n4800|A|B\n", {{4800, Names{"A"}}}, nullptr, nullptr},
      {"leading digits, none gives 0, 16 bits kept", "h\n12ab|A\nxyz|B\n70000|C\n",
       {{12, Names{"A"}}, {0, Names{"B"}}, {4464, Names{"C"}}}, nullptr, nullptr},
      {"Windows line ends", "h\r\n4900|A\r\n", {{4900, Names{"A"}}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.body);
    // Cleared for each case, since the expected counts are for one load only.
    fLogs.capture().clear();
    SidTable table;
    loadSidTableFrom(kPath, table, fLog);
    std::map<uint16_t, BundleNames> got;
    // Copied to a map keyed by SID, which leaves the other cell fields and the table's own order
    // out of the comparison.
    for (const auto& [cell, names] : table) got[cell.fSid] = names;
    EXPECT_EQ(got, c.expected);
    if (c.line) {
      EXPECT_EQ(lines(c.line), c.times) << c.line;
    }
    if (c.notSeen) {
      EXPECT_FALSE(anyLineHas(c.notSeen)) << c.notSeen;
    }
  }
  // A cell found in the table matches on its SID alone.
  write("h\n4100|A\n");
  SidTable table;
  loadSidTableFrom(kPath, table, fLog);
  Cdma1xCell reported;
  reported.fSid = 4100;
  // The file gives no NID or base ID, so these values differ from the loaded key on purpose.
  reported.fNid = 7;
  reported.fBaseId = 99;
  ASSERT_TRUE(table.count(reported));
  EXPECT_EQ(table.at(reported), BundleNames(Names{"A"}));
}

TEST_F(BundleTablesTest, EquivalentTableFiles) {
  // The first three characters are the MCC and the rest the MNC: 310410 gives 310 and 410, 23415
  // gives 234 and 15. The two characters of 31 leave nothing to split, so its names land under the
  // default pair.
  write("PLMN|Bundles\n310410|Carrier One_GID1-AB, 310410\n\"23415\" | \"Other\"\n31|Short\n");
  EquivalentTable table;
  loadEquivalentTableFrom(kPath, table, fLog);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(MCCAndMNC("310", "410")), BundleNames(Names{"Carrier One_GID1-AB", "310410"}));
  EXPECT_EQ(table.at(MCCAndMNC("234", "15")), BundleNames(Names{"Other"}));
  EXPECT_EQ(table.at(MCCAndMNC()), BundleNames(Names{"Short"}));  // three characters or fewer: no pair
  EXPECT_EQ(lines("Preparing the result for [310]-[410]"), 1u);
}

TEST_F(BundleTablesTest, NothingToRead) {
  SidTable table;
  // Put in beforehand to show that a load that fails does not clear the table.
  table[sidTableKey("1")] = Names{"kept"};
  loadSidTableFrom("", table, fLog);  // no path: nothing, not even a line
  // Checked before the next load, which does log a line.
  EXPECT_TRUE(fLogs.texts("cb").empty());
  loadSidTableFrom("/bundles/missing.txt", table, fLog);
  EXPECT_EQ(lines("Failed to open the file /bundles/missing.txt"), 1u);
  EXPECT_EQ(table.size(), 1u);  // entries already there stay
  // An empty file has not even a header line, and gives an empty table.
  write("");
  EquivalentTable empty;
  loadEquivalentTableFrom(kPath, empty, fLog);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
