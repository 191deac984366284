#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "Source/Events/CarrierBundleEvents.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

const char* const kBundle = "/var/mobile/Library/CarrierDefault.bundle";

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "</dict>\n</plist>\n";
}

std::string key(const std::string& k) { return "<key>" + xmlEscape(k) + "</key>"; }
std::string str(const std::string& v) { return "<string>" + xmlEscape(v) + "</string>"; }
std::string array(const std::vector<std::string>& items) {
  std::string out = "<array>";
  for (const std::string& i : items) out += i;
  return out + "</array>";
}

TEST(BoundedLookupCache, LoadsOncePerEntryAndEvictsInArrivalOrder) {
  std::vector<std::string> loads;
  BoundedLookupCache<std::string, int> cache(2, -1, [&](const std::string& key) -> std::optional<int> {
    loads.push_back(key);
    if (key == "none") return std::nullopt;
    return static_cast<int>(key.size());
  });
  EXPECT_EQ(cache.get("a"), 1);
  EXPECT_EQ(cache.get("none"), -1);
  EXPECT_EQ(cache.get("a"), 1);     // hit
  EXPECT_EQ(cache.get("none"), -1); // the miss is cached
  EXPECT_EQ(cache.get("ccc"), 3);   // evicts "a", the oldest
  EXPECT_EQ(cache.get("a"), 1);     // loaded again, evicts "none"
  EXPECT_EQ(loads, (std::vector<std::string>{"a", "none", "ccc", "a"}));
  EXPECT_EQ(cache.size(), 2u);

  int calls = 0;
  BoundedLookupCache<std::string, int> none(0, 7, [&](const std::string&) -> std::optional<int> {
    ++calls;
    return 1;
  });
  EXPECT_EQ(none.get("x"), 7);
  EXPECT_EQ(calls, 0) << "capacity 0 answers the default without looking anything up";
}

class IsoMccCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fRoot(kBundle));
    cache().onDefaultBundleChanged(kBundleChangeTypeUnknown);  // forget earlier tests' tables
  }
  void TearDown() override { cache().onDefaultBundleChanged(kBundleChangeTypeUnknown); }

  static IsoMccCache& cache() { return IsoMccCache::instance(); }

  void writeTable(const std::string& name, const std::string& text) {
    std::ofstream(fRoot(std::string(kBundle) + "/" + name)) << text;
  }
  void writeMcc2Iso(const std::map<std::string, std::string>& pairs) {
    std::string body;
    for (const auto& [m, i] : pairs) body += key(m) + str(i) + "\n";
    writeTable("MCC2ISO.plist", plist(body));
  }

  wdtest::TempRoot fRoot;
};

TEST_F(IsoMccCacheTest, LooksUpBothWaysAndIgnoresEntriesOfAnotherType) {
  writeTable("MCC2ISO.plist", plist(key("310") + str("us") + key("234") + str("gb") + key("999") +
                                    "<integer>5</integer>"));
  writeTable("ISO2MCC.plist",
             plist(key("us") + array({str("310"), "<integer>1</integer>", str("311")}) + key("gb") +
                   str("234") + key("xx") + array({})));
  EXPECT_EQ(cache().copyIsoForMcc("310"), "us");
  EXPECT_EQ(cache().copyIsoForMcc(234u), "gb");
  EXPECT_EQ(cache().copyIsoForMcc("999"), "") << "not a string";
  EXPECT_EQ(cache().copyIsoForMcc("111"), "");
  EXPECT_EQ(cache().copyMccsForIso("us"), (std::vector<std::string>{"310", "311"}));
  EXPECT_TRUE(cache().copyMccsForIso("gb").empty()) << "not an array";
  EXPECT_TRUE(cache().copyMccsForIso("xx").empty());
  EXPECT_TRUE(cache().copyMccsForIso("US").empty()) << "case-sensitive";
}

TEST_F(IsoMccCacheTest, NumberUsesOnlyItsFirstThreeDigits) {
  writeMcc2Iso({{"310", "us"}, {"7", "zz"}});
  EXPECT_EQ(cache().copyIsoForMcc(3104u), "us");
  EXPECT_EQ(cache().copyIsoForMcc(310u), "us");
  EXPECT_EQ(cache().copyIsoForMcc(7u), "zz");
}

TEST_F(IsoMccCacheTest, MissingOrBrokenTablesAnswerEmpty) {
  EXPECT_EQ(cache().copyIsoForMcc("310"), "");
  EXPECT_TRUE(cache().copyMccsForIso("us").empty());
  EXPECT_FALSE(cache().isEuCountry("de"));
  cache().onDefaultBundleChanged(kBundleChangeTypeUpdate);
  writeTable("MCC2ISO.plist", "<plist><dict><key>310</key><string>us</stri");
  writeTable("EUISO.plist", plist(key("eu-countries") + str("de")));  // not an array
  EXPECT_EQ(cache().copyIsoForMcc("310"), "");
  EXPECT_FALSE(cache().isEuCountry("de"));
}

TEST_F(IsoMccCacheTest, MissesAreCachedToo) {
  writeMcc2Iso({{"310", "us"}});
  EXPECT_EQ(cache().copyIsoForMcc("234"), "");
  writeMcc2Iso({{"310", "us"}, {"234", "gb"}});
  EXPECT_EQ(cache().copyIsoForMcc("234"), "") << "the miss is remembered";
  cache().onDefaultBundleChanged(kBundleChangeTypeCarrierChange);
  EXPECT_EQ(cache().copyIsoForMcc("234"), "gb");
}

TEST_F(IsoMccCacheTest, SixthKeyEvictsTheFirstAskedEvenAfterAHit) {
  writeMcc2Iso({{"201", "a1"}, {"202", "a2"}, {"203", "a3"}, {"204", "a4"}, {"205", "a5"},
                {"206", "a6"}});
  for (const char* m : {"201", "202", "203", "204", "205"}) cache().copyIsoForMcc(m);
  // Change every answer on disk: cached keys keep the old one until they are evicted.
  writeMcc2Iso({{"201", "b1"}, {"202", "b2"}, {"203", "b3"}, {"204", "b4"}, {"205", "b5"},
                {"206", "b6"}});
  EXPECT_EQ(cache().copyIsoForMcc("201"), "a1") << "a hit, which must not refresh its place";
  EXPECT_EQ(cache().copyIsoForMcc("206"), "b6");
  EXPECT_EQ(cache().copyIsoForMcc("202"), "a2");
  EXPECT_EQ(cache().copyIsoForMcc("201"), "b1") << "the first asked was evicted by the sixth";
}

TEST_F(IsoMccCacheTest, BundleChangeClearsExceptNoChange) {
  writeMcc2Iso({{"310", "us"}});
  writeTable("EUISO.plist", plist(key("eu-countries") + array({str("de")})));
  EXPECT_EQ(cache().copyIsoForMcc("310"), "us");
  EXPECT_TRUE(cache().isEuCountry("de"));
  writeMcc2Iso({{"310", "xx"}});
  writeTable("EUISO.plist", plist(key("eu-countries") + array({str("fr")})));

  cache().onDefaultBundleChanged(kBundleChangeTypeNoChange);
  EXPECT_EQ(cache().copyIsoForMcc("310"), "us") << "no change: the table is not read again";
  EXPECT_TRUE(cache().isEuCountry("de"));

  cache().onDefaultBundleChanged(kBundleChangeTypeUpdate);
  EXPECT_EQ(cache().copyIsoForMcc("310"), "xx");
  EXPECT_FALSE(cache().isEuCountry("de"));
  EXPECT_TRUE(cache().isEuCountry("fr"));
}

TEST_F(IsoMccCacheTest, TheDefaultBundleEventReachesTheCache) {
  writeMcc2Iso({{"310", "us"}});
  EXPECT_EQ(cache().copyIsoForMcc("310"), "us");
  writeMcc2Iso({{"310", "xx"}});
  event::default_bundle_setup(kBundleChangeTypeInitialSetUp);
  // The slot runs on a global queue; the next look-ups read the new table once it has run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cache().copyIsoForMcc("310") != "xx" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(cache().copyIsoForMcc("310"), "xx");
}

// The tables shipped in the default carrier bundle, checked against a sample of the public
// provider database they were made from.
class ShippedCountryTables : public IsoMccCacheTest {
 protected:
  void SetUp() override {
    IsoMccCacheTest::SetUp();
    fs::path tables = fs::path(WD_SOURCE_DIR) / "ZIV/Modules/Registration/Includes/Common/CountryTables";
    for (const char* name : {"MCC2ISO.plist", "ISO2MCC.plist", "EUISO.plist"}) {
      fs::copy_file(tables / name, fRoot(std::string(kBundle) + "/" + name));
    }
  }
};

TEST_F(ShippedCountryTables, MccToIsoAndBack) {
  struct Case {
    const char* mcc;
    const char* iso;
  } cases[] = {
      {"310", "us"}, {"311", "us"}, {"234", "gb"}, {"262", "de"}, {"208", "fr"}, {"404", "in"},
      {"405", "in"}, {"440", "jp"}, {"334", "mx"}, {"722", "ar"}, {"505", "au"}, {"302", "ca"},
      {"250", "ru"}, {"460", "cn"}, {"724", "br"}, {"655", "za"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache().copyIsoForMcc(c.mcc), c.iso) << c.mcc;
    std::vector<std::string> back = cache().copyMccsForIso(c.iso);
    EXPECT_NE(std::find(back.begin(), back.end(), c.mcc), back.end()) << c.iso;
    cache().onDefaultBundleChanged(kBundleChangeTypeUpdate);  // read fresh for every country
  }
  EXPECT_EQ(cache().copyMccsForIso("us"), (std::vector<std::string>{"310", "311", "312"}));
  EXPECT_EQ(cache().copyMccsForIso("gb"), (std::vector<std::string>{"234"}));
  EXPECT_EQ(cache().copyIsoForMcc("000"), "");
}

TEST_F(ShippedCountryTables, EuMembers) {
  for (const char* iso : {"at", "be", "bg", "cy", "cz", "de", "dk", "ee", "es", "fi", "fr", "gr",
                          "hr", "hu", "ie", "it", "lt", "lu", "lv", "mt", "nl", "pl", "pt", "ro",
                          "se", "si", "sk"}) {
    EXPECT_TRUE(cache().isEuCountry(iso)) << iso;
  }
  for (const char* iso : {"gb", "ch", "no", "is", "us", "DE", ""}) {
    EXPECT_FALSE(cache().isEuCountry(iso)) << iso;
  }
}

}  // namespace
