// The bundle handler's SID and equivalent-bundle tables: which bundle's file is used, names
// turned into criteria through scripted look-ups, the per-key caches and their reset on a path
// change.

#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Source/CarrierBundles/Handler/HandlerFixture.h"

namespace wdtest {
namespace {

// Runs the bundle handler on small table files and a scripted bundle server, and checks which
// table is chosen, how the names in a row become look-up criteria and when a kept result is
// dropped. The script installed in SetUp decides whether a name counts as a bundle, so expected
// criteria follow from the table and the script together. Where a test relies on the paths chosen
// at the start, it writes the tables and settings before it calls start. Results are then checked
// against the log lines and the number of look-up requests the server received.
constexpr const char* kCarrierId = "kHvPostponementInfoCarrierID";
constexpr const char* kImsiKey = "InternationalMobileSubscriberIdentity";

// The server's bundles: "X.bundle" for the carrier ID "CarrierX", "V.bundle" for the IMSI prefix
// "311480", no bundle for any other carrier ID, and "Unknown.bundle" for any other IMSI.
std::string scriptedBundles(const vemo::dict& c) {
  // The two misses differ: a strange carrier ID gives an empty name, a strange IMSI gives
  // "Unknown.bundle". "Unheard" fails in both ways, and neither answer may count as a bundle.
  if (c.contains(kCarrierId)) return c.getString(kCarrierId) == "CarrierX" ? "X.bundle" : "";
  return c.getString(kImsiKey) == "311480" ? "V.bundle" : "Unknown.bundle";
}

Cdma1xCell cellWithSid(uint16_t sid) {
  Cdma1xCell cell;
  cell.fSid = sid;
  cell.fNid = 7;  // not part of the key
  return cell;
}

class BundleTablesHandlerTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    // Installed before any test calls start, so look-ups made from the start on already get these
    // answers.
    fServer->setLookups(scriptedBundles);
  }
  // Reloads the carrier and default domains with these keys.
  void loadSettings(const std::string& carrierBody, const std::string& defaultBody) {
    // Both domains are loaded on every call, so a key left out of a body is gone. In "only the
    // carrier's", a default version of 9.2 left from the case before would beat the carrier's 1.0.
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsCarrierDomain, carrierFile("carrier", carrierBody));
    CarrierSettings::instance()->loadPreferenceFile(kCarrierSettingsDefaultDomain, carrierFile("default", defaultBody));
  }
};

TEST_F(BundleTablesHandlerTest, TheTableFileComesFromTheBundleWithTheNewerVersion) {
  start();
  // Both files have the same content and differ in name, so the returned path alone tells whose
  // table was chosen.
  const std::string carrierSid = tableFile(BundleType::kCarrier, "sid.txt", "header\n");
  const std::string defaultSid = tableFile(BundleType::kDefault, "sid-default.txt", "header\n");
  struct Case {
    const char* what;
    const char* carrierVersion;  // nullptr: no version key
    const char* defaultVersion;
    const char* carrierName;
    const char* line;
    std::string path;
  };
  // Versions are compared part by part as numbers: "2.0" loses to "10.0", although it sorts after
  // it as text. A tie goes to the carrier. In the last case the carrier wins with 5 against 4 but
  // names no existing file, and the result is empty; the default's existing table is not taken in
  // its place.
  const Case cases[] = {
      {"numbers, not text order", "2.0", "10.0", "sid.txt", "Choosing SID Table file inside the default bundle",
       defaultSid},
      {"equal versions", "3.1", "3.1", "sid.txt", "Choosing SID Table file inside the carrier bundle", carrierSid},
      {"a newer carrier table", "10.0", "9.2", "sid.txt", "Choosing SID Table file inside the carrier bundle",
       carrierSid},
      {"only the carrier's", "1.0", nullptr, "sid.txt", "Choosing SID Table file inside the carrier bundle", carrierSid},
      {"only the default's", nullptr, "1.0", "sid.txt", "Choosing SID Table file inside the default bundle", defaultSid},
      {"neither version", nullptr, nullptr, "sid.txt", "No SID Table file in carrier or default bundles", ""},
      {"a name without a file", "5", "4", "gone.txt",
       "SID Table file /var/mobile/Library/Carrier Bundle.bundle/gone.txt does not exist", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string carrier = plistString("SIDTableFileName", c.carrierName);
    std::string fallback = plistString("SIDTableFileName", "sid-default.txt");
    // Both bodies hold a file name in every case and only the version key may be absent, so
    // "neither version" shows that a file name without a version is not enough to be chosen.
    if (c.carrierVersion) carrier += plistString("SIDTableVersion", c.carrierVersion);
    if (c.defaultVersion) fallback += plistString("SIDTableVersion", c.defaultVersion);
    loadSettings(carrier, fallback);
    // Cleared after the settings are loaded, so the count of one below covers this choice only.
    fLines->clear();
    const std::string path = run([&] { return fHandler->chooseTableFile("SIDTableFileName", "SIDTableVersion", "SID Table"); });
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(linesOf(c.line), 1u);
  }
}

TEST_F(BundleTablesHandlerTest, SidNamesBecomeCriteriaAndEveryResultIsCachedUntilThePathChanges) {
  // One row for each way a look-up can go: a first name that fails and a second that works, a
  // numeric name that works as an IMSI prefix, and a name that fails altogether. SID 4400 has no
  // row.
  const std::string table = "SID | Bundles\n4100 | Unheard, CarrierX\n4200 | 311480\n4300 | Unheard\n";
  const std::string sid = tableFile(BundleType::kCarrier, "sid.txt", table);
  bundleSettings(plistString("SIDTableFileName", "sid.txt") + plistString("SIDTableVersion", "1.0"), "");
  start();  // the default's first announcement chooses the paths
  EXPECT_EQ(linesOf("CDMA 1x SID lookup table path is changing from '' to '" + sid + "'"), 1u);

  struct Case {
    uint16_t sid;
    Dict expected;
  };
  const Case cases[] = {
      // Unknown as a folder name, then known as a carrier ID.
      {4100, criteria({{kCarrierId, "CarrierX"}})},
      {4200, criteria({{kImsiKey, "311480"}})},
      {4300, Dict()},  // no name gives a bundle
      {4400, Dict()},  // not in the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    EXPECT_TRUE(same(run([&] { return fHandler->lookupCdma1xCell(cellWithSid(c.sid)); }).get(), c.expected.get()));
  }
  EXPECT_TRUE(loggedStart("Found bundle matching is "));
  EXPECT_EQ(linesOf("After loading the SID table, did not find the result for " + asString(cellWithSid(4400))), 1u);

  // Cached, found or not: the file is not read again.
  std::filesystem::remove(fRoot(sid));
  // Taken after the first round and with the table file gone. The second round must give the same
  // answers without raising this count, also for 4300 and 4400, whose empty results have to be
  // remembered like the found ones.
  const size_t lookUps = fServer->requests("kLookupBundle").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    fLines->clear();
    EXPECT_TRUE(same(run([&] { return fHandler->lookupCdma1xCell(cellWithSid(c.sid)); }).get(), c.expected.get()));
    EXPECT_EQ(linesOf("Found the result for " + asString(cellWithSid(c.sid))), 1u);
    EXPECT_FALSE(loggedStart("Failed to open the file"));
  }
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), lookUps);

  // A newer default table: the path changes and the caches are emptied.
  tableFile(BundleType::kDefault, "sid2.txt", "SID|Bundles\n4100|311480\n");
  fLines->clear();
  // Version 2.0 beats the carrier's 1.0, so the choice moves to the default bundle's table. The
  // carrier's settings stay as they were.
  CarrierSettings::instance()->loadPreferenceFile(
      kCarrierSettingsDefaultDomain,
      carrierFile("default", plistString("SIDTableFileName", "sid2.txt") + plistString("SIDTableVersion", "2.0")));
  run([&] { fHandler->refreshSidTablePath(); });
  EXPECT_TRUE(loggedStart("CDMA 1x SID lookup table path is changing from '" + sid + "' to '"));
  // SID 4100 was cached as CarrierX. Getting the IMSI criteria now shows that the old entry is
  // gone, and the "After loading" line shows that the answer came from reading the new table.
  EXPECT_TRUE(same(run([&] { return fHandler->lookupCdma1xCell(cellWithSid(4100)); }).get(),
                   criteria({{kImsiKey, "311480"}}).get()));
  EXPECT_EQ(linesOf("After loading the SID table, found the result for " + asString(cellWithSid(4100))), 1u);
}

TEST_F(BundleTablesHandlerTest, NamesWithoutAnyBundleGiveNoCriteria) {
  start();
  fLines->clear();
  EXPECT_FALSE(run([&] { return fHandler->validateBundleNames(std::nullopt); }));
  EXPECT_EQ(linesOf("No results when validating bundle names"), 1u);
  EXPECT_FALSE(run([&] { return fHandler->validateBundleNames(std::vector<std::string>{}); }));
  // The first name that gives a bundle wins; later names are not asked.
  fServer->clear();
  // Both names are known to the script, so only their order decides. The single request also shows
  // that "311480" was not tried as a carrier ID first.
  Dict found = run([&] { return fHandler->validateBundleNames(std::vector<std::string>{"311480", "CarrierX"}); });
  EXPECT_TRUE(same(found.get(), criteria({{kImsiKey, "311480"}}).get()));
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), 1u);
}

TEST_F(BundleTablesHandlerTest, EquivalentResultsAreCachedPerNetwork) {
  // The row's network is one quoted string, "20801", which has to match MCC "208" joined with MNC
  // "01".
  const std::string eq = tableFile(BundleType::kDefault, "eq.txt", "PLMN|Bundles\n\"20801\" | CarrierX\n");
  bundleSettings("", plistString("EquivalentBundleTableFileName", "eq.txt") +
                         plistString("EquivalentBundleTableVersion", "1"));
  start();
  EXPECT_EQ(linesOf("Equivalent bundle table path is changing from '' to '" + eq + "'"), 1u);
  const MCCAndMNC known("208", "01");
  // Shares the MCC with the known network, so a match or a cache key that used the MCC alone would
  // wrongly return CarrierX here.
  const MCCAndMNC other("208", "02");
  EXPECT_TRUE(same(run([&] { return fHandler->lookupEquivalentBundle(known); }).get(),
                   criteria({{kCarrierId, "CarrierX"}}).get()));
  EXPECT_FALSE(run([&] { return fHandler->lookupEquivalentBundle(other); }));
  EXPECT_EQ(linesOf("After loading the Equivalent table, found the result for " + asString(known)), 1u);
  EXPECT_EQ(linesOf("After loading the Equivalent table, did not find the result for " + asString(other)), 1u);
  // With the file gone, the second round can only be answered from the cache. The miss for 208 02
  // is logged as a found result as well, since an empty result is an entry of its own.
  std::filesystem::remove(fRoot(eq));
  fLines->clear();
  EXPECT_TRUE(run([&] { return fHandler->lookupEquivalentBundle(known); }));
  EXPECT_FALSE(run([&] { return fHandler->lookupEquivalentBundle(other); }));
  EXPECT_EQ(linesOf("Found the result for " + asString(known)), 1u);
  EXPECT_EQ(linesOf("Found the result for " + asString(other)), 1u);
}

}  // namespace
}  // namespace wdtest
