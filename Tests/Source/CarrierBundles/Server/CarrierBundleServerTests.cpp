// The carrier bundle server's commands as the bundle handler sends them, on real bundle folders
// under a temporary platform root, with the real mobile helper making and removing the links.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/CarrierBundleServer.h"
#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Source/CarrierBundles/ICCIDCache.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Tests/Source/CarrierBundles/Server/BundleRootFixture.h"
#include "Tests/Support/Files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hvu::ts::TsSharedRef;
using wdtest::bundleCriteria;
using wdtest::kSystemBundles;
using wdtest::kUserBundles;
using wdtest::simCriteria;

// Default technology for matchRequest and match, so a test that names none asks with a value the
// multimode rule accepts. The multimode test passes 8 instead, which has no bit in common with 4.
constexpr int64_t kGsmUmts = 4;
// Fields that a match reply carries, even as empty strings, and that a look-up reply must leave
// out. The look-up test walks this list for each of its cases.
const char* const kNoLinkKeys[] = {kLinkingPathKey, kPrefFileKey, kCarrierFilePathNameKey};

// An empty reference becomes a default vemo object instead of being converted, so a request can
// carry a criteria field without a dictionary in it. The "no criteria" case relies on this and
// expects the manager to call the information invalid.
vemo::object asVemo(const TsSharedRef<TsDictionaryRef>& criteria) {
  return criteria ? hvu::ts_to_vemo(criteria.get()) : vemo::object();
}

// A null command leaves the command key out altogether, which is how the missing-command case is
// built. Fields are written after the command, in list order, so a field with a repeated key
// replaces the earlier value.
vemo::dict request(const char* command, std::initializer_list<std::pair<const char*, vemo::object>> fields = {}) {
  vemo::dict d;
  if (command) d.set_value(kBundleCommandKey, vemo::makeString(command));
  for (const auto& [key, value] : fields) d.set_value(key, value);
  return d;
}

// The type is cast to a plain integer with no range check, so tests can send values outside the
// enumeration, such as 6 or 256. The type travels as a signed number and the technology as an
// unsigned one.
vemo::dict matchRequest(BundleType type, const TsSharedRef<TsDictionaryRef>& criteria, int64_t technology = kGsmUmts) {
  return request("kMatchBundle", {{kBundleTypeKey, vemo::makeInt64(static_cast<int64_t>(type))},
                                  {kMatchingCriteriaKey, asVemo(criteria)},
                                  {kWirelessTechnologyKey, vemo::makeUInt64(static_cast<uint64_t>(technology))}});
}

// Searching backwards from position 0 can match only at the start of the line. It is for log lines
// with a fixed head and a printed dictionary as their tail, where comparing the full text would
// tie the test to the dictionary's format.
bool startsWithAny(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class CarrierBundleServerTest : public wdtest::BundleRootTest {
 protected:
  void SetUp() override {
    BundleRootTest::SetUp();
    // Tests that model a daemon restart create a second server beside this one on the same root.
    // What that server knows must then come from the file system, since this one keeps the records
    // of its own matches.
    fServer = CarrierBundleServer::create();  // a fresh server (and manager) for each test
    // The start line is written on the server's own queue. Without this wait it could arrive after
    // a test has cleared the log, and break the checks that compare the complete list of lines.
    settle();  // its start line is written
  }
  void TearDown() override {
    // The hook is set through a free function and not on the server, so it would outlive this
    // test's server. Clearing it keeps the update test's blocking check out of the tests that
    // follow in the same process.
    setBundleUpdateCheckForTesting(nullptr);
    BundleRootTest::TearDown();
  }
  vemo::object send(const vemo::dict& r) { return fServer->handleCommand(r); }
  // A null reply turns into a dictionary whose isNull() is true, so callers can test for a refused
  // request without looking at the raw object first.
  vemo::dict match(BundleType type, const TsSharedRef<TsDictionaryRef>& criteria, int64_t technology = kGsmUmts) {
    return vemo::dict(send(matchRequest(type, criteria, technology)));
  }
  // The fallback of -1 makes a null reply, or one without a result, fail the comparison, since no
  // test here expects that value.
  int64_t matchResult(BundleType type, const TsSharedRef<TsDictionaryRef>& criteria) {
    return match(type, criteria).getInt64(kBundleMatchResultKey, -1);
  }
  // Sends the type and criteria but no technology, unlike a match request.
  vemo::dict lookup(BundleType type, const TsSharedRef<TsDictionaryRef>& criteria) {
    return vemo::dict(send(request("kLookupBundle", {{kBundleTypeKey, vemo::makeInt64(static_cast<int64_t>(type))},
                                                      {kMatchingCriteriaKey, asVemo(criteria)}})));
  }
  // The posted commands before this call have run once it returns.
  void settle() { fServer->executeSync([] {}); }
  std::vector<std::string> serverLines() const { return fLogs.texts("cb.server"); }
  // Links of every type made under the decided-true hook: carrier to a user-location bundle,
  // default to "Default.bundle", the others to system bundles.
  void linkEveryType() {
    // The helper must run before the first match, because without it the links cannot be made and
    // a match answers with the set-up error. The function returns void, as the ASSERT macros
    // require.
    startHelper();
    // Both carrier names begin with 310410, and the user-location one is longer and newer. The SIM
    // matches are expected to take it, so the second SIM and the operator end at this bundle as
    // well as the carrier.
    fUserBundle = bundle(kUserBundles, "310410123", "2.0", "com.example.user");
    fSystemBundle = bundle(kSystemBundles, "310410", "1.0", "com.example.one");
    fBootstrapBundle = bundle(kSystemBundles, "bs-310410", "1.0", "com.example.bs");
    fDefaultBundle = bundle(kSystemBundles, "Default.bundle", "1.0", "com.example.default");
    // Without a decided verdict a match fails verification and answers with the set-up error, so
    // none of the links below would be made.
    setBundleValidationVerdictForTesting(true);
    // The default type finds its bundle by name: the criteria put the folder name "Default.bundle"
    // where a SIM's identity would otherwise stand.
    ASSERT_EQ(matchResult(BundleType::kDefault, bundleCriteria({{"InternationalMobileSubscriberIdentity", "Default.bundle"}})),
              kBundleChangeTypeInitialSetUp);
    for (BundleType type : {BundleType::kCarrier, BundleType::kCarrier_2, BundleType::kOperator, BundleType::kBootstrap}) {
      ASSERT_EQ(matchResult(type, simCriteria()), kBundleChangeTypeInitialSetUp) << asString(type);
    }
    ASSERT_EQ(linkOf(BundleType::kCarrier), fUserBundle);
    ASSERT_EQ(linkOf(BundleType::kBootstrap), fBootstrapBundle);
    // Back to the undecided state, so callers start with links in place but verification open. A
    // test that needs further matches to pass has to set the verdict again after this helper.
    setBundleValidationVerdictForTesting(std::nullopt);
  }

  std::shared_ptr<CarrierBundleServer> fServer;
  std::string fUserBundle, fSystemBundle, fBootstrapBundle, fDefaultBundle;
};

// The near misses show that names are compared whole and by case: "kMatchbundle" differs from
// "kMatchBundle" in one letter, and "kDump" is the beginning of the real command "kDumpState".
TEST_F(CarrierBundleServerTest, CommandsOutsideTheTableAnswerNullAndDoNothing) {
  bundle(kSystemBundles, "310410");
  const auto before = snapshot();
  const struct {
    vemo::dict given;
    const char* line;
  } cases[] = {
      {request(nullptr), "Received command at the server: "},
      {request("kMatchbundle"), "Received command at the server: kMatchbundle"},
      {request("kDump"), "Received command at the server: kDump"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fLogs.capture().clear();
    EXPECT_TRUE(send(c.given).isNull());
    // A null reply alone does not prove that nothing happened, since posted commands answer null
    // too. Waiting for the queue lets work that was posted by mistake show up in the logs before
    // they are read.
    settle();
    // The whole list is compared, not just searched, so an extra server line fails the test as
    // well.
    EXPECT_EQ(serverLines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(fLogs.texts("cb.man").empty());
  }
  vemo::dict wrongType;
  wrongType.set_value(kBundleCommandKey, vemo::makeInt64(1));  // no string: the empty command
  EXPECT_TRUE(send(wrongType).isNull());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CarrierBundleServerTest, MatchesThatChangeNothing) {
  bundle(kSystemBundles, "310410");
  // Separates two ways of changing nothing. The server refuses the request with a null reply, or
  // the manager handles it and the reply is a full record of empty strings with the no-change
  // result.
  struct Case {
    const char* what;
    vemo::dict given;
    bool nullReply;
    const char* serverLine;   // null: none expected
    const char* managerLine;  // null: no line of the manager at all
  };
  // Starts from a valid request and then overwrites the criteria, so the string in place of a
  // dictionary is the one thing wrong with it.
  vemo::dict stringCriteria = matchRequest(BundleType::kCarrier, simCriteria());
  stringCriteria.set_value(kMatchingCriteriaKey, vemo::makeString("310410"));
  // The type is narrowed before it is tested. 256 is 0x100, whose low byte is 0, so it is refused
  // just like type 0. 6 stays 6, passes the test for unknown and gets a record, though the manager
  // logs nothing for it.
  const Case cases[] = {
      {"type 0", matchRequest(BundleType::kUnknown, simCriteria()), true,
       "Unknown bundle type in the match bundle request", nullptr},
      {"type 6", matchRequest(static_cast<BundleType>(6), simCriteria()), false, nullptr, nullptr},
      {"type 256 is 0 in the low bits", matchRequest(static_cast<BundleType>(256), simCriteria()), true,
       "Unknown bundle type in the match bundle request", nullptr},
      {"empty criteria", matchRequest(BundleType::kCarrier, bundleCriteria({})), false, nullptr,
       "Invalid matching information"},
      {"no criteria", matchRequest(BundleType::kOperator, TsSharedRef<TsDictionaryRef>()), false, nullptr,
       "Invalid matching information"},
      {"criteria of the wrong type", stringCriteria, false, nullptr, "Invalid matching information"},
      {"carrier without SIM data", matchRequest(BundleType::kCarrier, bundleCriteria({{"MCC", "310"}})), false,
       nullptr, "There is no CarrierID or SIM Info present"},
  };
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fLogs.capture().clear();
    vemo::object reply = send(c.given);
    if (c.nullReply) {
      EXPECT_TRUE(reply.isNull());
    } else {
      vemo::dict d(reply);
      ASSERT_FALSE(d.isNull());
      EXPECT_EQ(d.getInt64(kBundleMatchResultKey, -1), kBundleChangeTypeNoChange);
      EXPECT_EQ(d.getInt64(kBundleTechnologyTypeKey, -1), 0);
      // Present but empty is checked in two steps. isString() shows that the key is there, and the
      // fallback "?" shows that the empty text is the stored value and not a default for a missing
      // key.
      for (const char* key : {kNameOfBundleKey, kBundleIdentifierKey, kMatchedPathKey, kResolvedPathKey,
                              kBundleVersionKey, kLinkingPathKey, kPrefFileKey, kCarrierFilePathNameKey}) {
        EXPECT_TRUE(d.get_value(key).isString()) << key;
        EXPECT_EQ(d.getString(key, "?"), "") << key;
      }
    }
    if (c.serverLine) {
      EXPECT_TRUE(fLogs.has("cb.server", c.serverLine));
    }
    if (c.managerLine) {
      EXPECT_TRUE(fLogs.has("cb.man", c.managerLine));
    } else {
      // Silence of the manager is part of the expectation: for these types the request must end
      // before the matching code logs its first line.
      EXPECT_TRUE(fLogs.texts("cb.man").empty());
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CarrierBundleServerTest, WhatAMatchSearchesAndLogs) {
  bundle(kSystemBundles, "310410");
  bundle(kSystemBundles, "bs-310410", "1.0", "com.example.bs");
  setBundleValidationVerdictForTesting(true);
  startHelper();

  // The default type needs neither a carrier ID nor SIM data: overlays and search run.
  fLogs.capture().clear();
  // MCC alone is enough to start a default search, which then fails because no default bundle
  // exists. The carrier type given the same criteria stops earlier with no change, as the test
  // above shows, so the two results tell a failed search from one that did not start.
  vemo::dict byMcc = match(BundleType::kDefault, bundleCriteria({{"MCC", "310"}}));
  EXPECT_EQ(byMcc.getInt64(kBundleMatchResultKey), kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "------------ Device Overlay ------------ "));
  EXPECT_TRUE(fLogs.has("cb.man", "Unable to find a matching BundleType::kDefault bundle"));
  // The two spaces after the type name belong to the logged text. Only the beginning is compared,
  // because the printed criteria follow it.
  EXPECT_TRUE(startsWithAny(serverLines(), "Matching the BundleType::kDefault  bundle with criteria: "));

  // A bootstrap match looks at "bs-" entries only.
  vemo::dict bootstrap = match(BundleType::kBootstrap, simCriteria());
  EXPECT_EQ(bootstrap.getInt64(kBundleMatchResultKey), kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(bootstrap.getString(kNameOfBundleKey), "bs-310410");
  EXPECT_EQ(bootstrap.getString(kBundleIdentifierKey), "com.example.bs");

  // The second SIM's type is served too; an operator without a bundle unlinks nothing it has not.
  EXPECT_EQ(match(BundleType::kCarrier_2, simCriteria()).getString(kNameOfBundleKey), "310410");
  fLogs.capture().clear();
  // The identity begins with 20801, which neither bundle name fits, so the search comes back
  // empty. The set-up error is then the answer to a missing bundle, as the verdict set above rules
  // out a failed verification.
  EXPECT_EQ(match(BundleType::kOperator, bundleCriteria({{"InternationalMobileSubscriberIdentity", "208011234567890"}}))
                .getInt64(kBundleMatchResultKey),
            kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "Unable to find a matching BundleType::kOperator bundle"));
  EXPECT_TRUE(startsWithAny(serverLines(), "Reply dictionary after matching the carrier bundle: "));
}

TEST_F(CarrierBundleServerTest, WithoutAMultimodeMatchASecondPassDropsTheCarrierId) {
  bundle(kSystemBundles, "310410");
  auto given = bundleCriteria({{"InternationalMobileSubscriberIdentity", wdtest::kBundleImsi},
                               {"IntegratedCircuitCardIdentity", wdtest::kBundleIccid},
                               {"kHvPostponementInfoCarrierID", "CarrierX"}});
  // The reply is left unread because the test is about the passes. The first runs with the carrier
  // ID and finds no multimode match, then the ID is dropped once and the search runs again. That
  // gives two overlay headings and one removal line.
  match(BundleType::kCarrier, given);
  EXPECT_EQ(fLogs.count("cb.man", "------------ Device Overlay ------------ "), 2u);
  EXPECT_EQ(fLogs.count("cb.man", "Removing carrier id from the Info passed in"), 1u);
  // The reduced criteria are kept: the dump no longer shows the carrier ID.
  fLogs.capture().clear();
  EXPECT_TRUE(send(request("kDumpState")).isNull());
  // The dump is posted and its null reply comes at once, so its lines can be read only after the
  // queue has been drained.
  settle();
  EXPECT_TRUE(fLogs.has("cb.server", "Dumping carrier and default bundle states"));
  // The identity is still in the dump, which shows that the second pass dropped the carrier ID
  // alone and not the criteria as a whole.
  EXPECT_TRUE(fLogs.has("cb.man", "IMSI = '310410123456789'"));
  EXPECT_FALSE(fLogs.has("cb.man", "Carrier ID = 'CarrierX'"));
}

TEST_F(CarrierBundleServerTest, InitializeAnswersFourTypesRebuiltFromTheLinks) {
  linkEveryType();
  // The carrier's preferences link points at a generated overlay file.
  const std::string overlay = std::string(wdtest::kBundleOverlays) + "/mvno+carrier+310410+310410+1.0.plist";
  wdtest::writeFile(fRoot(overlay), "<plist><dict/></plist>");
  const std::string pref = getBundlePreferencesPath(BundleType::kCarrier);
  // The old link has to go first, because create_symlink fails on a path that already exists.
  fs::remove(fRoot(pref));
  // A relative link is resolved from the folder that holds it, so the target is computed against
  // the link's parent folder and not against the root.
  fs::create_symlink(fs::relative(fRoot(overlay), fs::path(fRoot(pref)).parent_path()), fRoot(pref));

  // The first server still holds the records of its matches, so its answer would prove nothing
  // about the links. The new one has seen no match and can fill its reply only from what is on
  // disk.
  auto restarted = CarrierBundleServer::create();
  fLogs.capture().clear();
  vemo::dict reply(restarted->handleCommand(request("kInitialize")));
  ASSERT_FALSE(reply.isNull());
  // The order of the keys is checked too. The second SIM's type is linked on disk at this point,
  // yet it has no entry in this reply.
  EXPECT_EQ(reply.keys(), (std::vector<std::string>{kDefaultBundleKey, kCarrierBundleKey, kOperatorBundleKey,
                                                     kBootstrapBundleKey}));
  // The carrier's file is expected at the overlay, because that is where its preferences link now
  // points. The other three links were left as made, so their files are the carrier.plist inside
  // the matched bundle.
  const struct {
    const char* key;
    BundleType type;
    std::string matched;
    std::string carrierFile;
  } expected[] = {
      {kDefaultBundleKey, BundleType::kDefault, fDefaultBundle, fDefaultBundle + "/carrier.plist"},
      {kCarrierBundleKey, BundleType::kCarrier, fUserBundle, overlay},
      {kOperatorBundleKey, BundleType::kOperator, fUserBundle, fUserBundle + "/carrier.plist"},
      {kBootstrapBundleKey, BundleType::kBootstrap, fBootstrapBundle, fBootstrapBundle + "/carrier.plist"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    vemo::dict d = reply.getDict(e.key);
    // There is no match result among these keys: the records describe what is linked and do not
    // report a change.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{kNameOfBundleKey, kBundleIdentifierKey, kMatchedPathKey,
                                                   kResolvedPathKey, kBundleVersionKey, kLinkingPathKey, kPrefFileKey,
                                                   kCarrierFilePathNameKey, kBundleTechnologyTypeKey}));
    EXPECT_EQ(d.getString(kMatchedPathKey), e.matched);  // the device path, not the link's relative text
    EXPECT_EQ(d.getString(kNameOfBundleKey), fs::path(e.matched).filename().string());
    EXPECT_EQ(d.getString(kLinkingPathKey), getBundleLinkPath(e.type));
    EXPECT_EQ(d.getString(kPrefFileKey), getBundlePreferencesPath(e.type));
    EXPECT_EQ(d.getString(kCarrierFilePathNameKey), e.carrierFile);
  }
  EXPECT_EQ(reply.getDict(kCarrierBundleKey).getString(kBundleVersionKey), "2.0");
  // The new server was told nothing about an overlay, so this type has to be worked out from the
  // file the preferences link leads to.
  EXPECT_TRUE(fLogs.has("cb.man", "Is carrier bundle's plist file overridden: kMVNOOverlay"));
  EXPECT_TRUE(fLogs.has("cb.server", "Initializing the bundles"));
  EXPECT_TRUE(startsWithAny(fLogs.texts("cb.server"), "Reply dictionary after initialization: "));
}

// This build has no signature scheme: every match fails verification and answers 5, but no
// bundle, no carrier file and no link goes, the default bundle's link included.
TEST_F(CarrierBundleServerTest, WithoutASchemeEveryMatchAnswersFiveAndChangesNothing) {
  linkEveryType();
  auto restarted = CarrierBundleServer::create();
  // Loads the records from the links, as at a daemon's start, and keeps them for comparison with
  // the replies below.
  vemo::dict linked(restarted->handleCommand(request("kInitialize")));
  const auto before = snapshot();
  fLogs.capture().clear();
  const struct {
    BundleType type;
    const char* key;  // the type's record in the initialise reply; null for the second SIM
    TsSharedRef<TsDictionaryRef> criteria;
  } cases[] = {
      {BundleType::kDefault, kDefaultBundleKey, bundleCriteria({{"InternationalMobileSubscriberIdentity", "Default.bundle"}})},
      {BundleType::kCarrier, kCarrierBundleKey, simCriteria()},
      {BundleType::kCarrier_2, nullptr, simCriteria()},
      {BundleType::kOperator, kOperatorBundleKey, simCriteria()},
      {BundleType::kBootstrap, kBootstrapBundleKey, simCriteria()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(asString(c.type));
    vemo::dict reply(restarted->handleCommand(matchRequest(c.type, c.criteria)));
    EXPECT_EQ(reply.getInt64(kBundleMatchResultKey), kBundleChangeTypeSetupError);
    // The text names a failed set-up, but the checks after the loop show that an undecided verdict
    // leaves the files alone. The removal text belongs to a decided failure.
    EXPECT_TRUE(fLogs.has("cb.man", std::string("There was an error setting up the ") + asString(c.type) +
                                        " bundle, unfortunately we now have to brick the phone"));
    if (c.key) {  // the record as it was
      // The reply reports failure yet still carries the linked paths. An undecided verification
      // must not clear the type's record, or the handler would lose sight of links that are still
      // on disk.
      vemo::dict was = linked.getDict(c.key);
      for (const char* key : {kMatchedPathKey, kLinkingPathKey, kPrefFileKey, kCarrierFilePathNameKey}) {
        EXPECT_EQ(reply.getString(key), was.getString(key)) << key;
      }
    }
  }
  for (const std::string& line : fLogs.texts("cb.man")) {
    EXPECT_EQ(line.find("removing from file system"), std::string::npos) << line;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(linkOf(BundleType::kDefault), fDefaultBundle);
  EXPECT_EQ(linkOf(BundleType::kCarrier), fUserBundle);
}

// The user location is the device folder under "Carrier Bundles": a bundle there is found and
// linked (linkEveryType links the carrier to one), and the overlays and the ICCID cache beside
// it are never taken for candidate bundles.
TEST_F(CarrierBundleServerTest, TheUserLocationIsTheDeviceFolderWithoutOverlaysOrTheIccidCache) {
  for (const char* folder : {"/var/mobile/Library/Carrier Bundles/Overlay", "/var/mobile/Library/Carrier Bundles/ICCIDCache"}) {
    fs::create_directories(fRoot(folder));
    wdtest::writeFile(fRoot(std::string(folder) + "/x.plist"), "<plist><dict/></plist>");
  }
  // This folder is the control for the checks at the end. It proves that an unfit entry does get
  // logged as "Not a valid bundle", so the lack of such a line for the two other folders shows
  // that they were not listed.
  fs::create_directories(fRoot(std::string(kUserBundles) + "/junk"));  // a listed entry that is no bundle
  linkEveryType();
  EXPECT_EQ(fUserBundle, std::string("/var/mobile/Library/Carrier Bundles/Tablor/310410123"));
  // linkEveryType leaves the verdict undecided, and a look-up takes a user-location bundle only
  // when it verifies.
  setBundleValidationVerdictForTesting(true);
  vemo::dict found = lookup(BundleType::kCarrier, simCriteria());
  EXPECT_EQ(found.getString(kMatchedPathKey), fUserBundle);
  const std::string syslog = wdtest::readFile(fRoot("/var/log/system.log"));
  EXPECT_NE(syslog.find("Not a valid bundle /var/mobile/Library/Carrier Bundles/Tablor/junk"), std::string::npos)
      << syslog;
  for (const char* folder : {"Overlay", "ICCIDCache"}) {
    EXPECT_EQ(syslog.find(std::string("Not a valid bundle /var/mobile/Library/Carrier Bundles/") + folder),
              std::string::npos)
        << syslog;
  }
}

// A carrier ID that matches nothing removes the type's links even while no scheme decides
// verification; the bundles and the other types' links stay.
TEST_F(CarrierBundleServerTest, ACarrierIdThatMatchesNothingRemovesTheTypesLinks) {
  linkEveryType();
  const auto before = snapshot();
  fLogs.capture().clear();
  // The verdict is still undecided here, so this and the test without a scheme mark the boundary.
  // A bundle found but not verified keeps the links, while a carrier ID for which no bundle is
  // found takes them away.
  vemo::dict reply(fServer->handleCommand(
      matchRequest(BundleType::kCarrier, bundleCriteria({{"kHvPostponementInfoCarrierID", "NoSuchCarrier"}}))));
  EXPECT_EQ(reply.getInt64(kBundleMatchResultKey), kBundleChangeTypeSetupError);
  EXPECT_TRUE(fLogs.has("cb.man", "Unable to find a matching BundleType::kCarrier bundle"));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundlePreferencesPath(BundleType::kCarrier))));
  EXPECT_TRUE(fs::exists(fRoot(fUserBundle + "/Info.plist")));
  EXPECT_EQ(linkOf(BundleType::kDefault), fDefaultBundle);
  EXPECT_EQ(linkOf(BundleType::kBootstrap), fBootstrapBundle);
  // The snapshot is keyed by path. Taking the two expected removals out of the earlier one and
  // comparing the rest catches side effects that the single checks above would miss.
  auto expected = before;
  expected.erase(getBundleLinkPath(BundleType::kCarrier));
  expected.erase(getBundlePreferencesPath(BundleType::kCarrier));
  EXPECT_EQ(snapshot(), expected) << "only the carrier's two links went";
}

// Notices are shown only on internal and carrier builds, and the build type is read once per
// process: each case runs in a child process of its own on an internal build.
class CarrierBundleServerNoticeTest : public CarrierBundleServerTest {
 protected:
  // Collects the notices shown (the platform logs each one) until `until` holds or 60 s pass.
  static std::vector<std::string> noticesUntil(const std::function<bool(const std::vector<std::string>&)>& until,
                                               const std::function<void()>& run) {
    // The state is shared because the sink stays installed after this function returns. A line
    // logged later, perhaps from another thread, would otherwise write to locals that are gone.
    auto seen = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    auto changed = std::make_shared<std::condition_variable>();
    ts::setLogSink([seen, changed](int, std::string_view line) {
      // Other log lines leave before the lock is taken, so they neither wait for it nor wake the
      // waiting test.
      if (line.rfind("User notification:", 0) != 0) return;
      std::lock_guard<std::mutex> hold(seen->first);
      seen->second.emplace_back(line);
      changed->notify_all();
    });
    // Runs without the lock held. The sink takes the same lock, so a notice logged on this thread
    // during the run would otherwise block against itself.
    run();
    std::unique_lock<std::mutex> hold(seen->first);
    // The condition is tested before the first wait, so notices shown during the run count at
    // once. On a timeout the notices so far are returned, and the caller's own counts turn that
    // into a failure.
    changed->wait_for(hold, 60s, [&] { return until(seen->second); });
    return seen->second;
  }
  static size_t countOf(const std::vector<std::string>& notices, const std::string& header) {
    size_t n = 0;
    // The closing quote and comma are part of the search text, so a header must match to its end.
    // The comparison adds 1 for a line that has it and 0 for one that does not.
    for (const std::string& line : notices) n += line.find("header \"" + header + "\",") != std::string::npos;
    return n;
  }
  // Must come before the process first reads the build type, since that answer is kept for the
  // life of the process.
  void makeInternalBuild() {
    const std::string host = fRoot(quiddle::kDeviceDescriptionFile);
    fs::create_directories(fs::path(host).parent_path());
    wdtest::writeFile(host, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>InternalBuild</key><true/></dict></plist>\n");
  }
};

TEST_F(CarrierBundleServerNoticeTest, AnUndecidedFailureShowsVerificationFailedAndRemovesNothing) {
  // In this style the child starts the test binary again and runs this test from its set-up,
  // instead of continuing from a fork of a process that already has threads. The child so gets a
  // working server queue and its own reading of the build type.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        makeInternalBuild();
        const std::string system = bundle(kSystemBundles, "310410", "1.0", "com.example.one");
        const std::string user = bundle(kUserBundles, "310410123", "1.0", "com.example.user");
        send(request("kInitialize"));  // the system location's names are cached, as at the daemon's start
        auto notices = noticesUntil([](const auto& n) { return countOf(n, "Verification Failed") > 0; },
                                    [&] { match(BundleType::kCarrier, simCriteria()); });
        settle();
        const bool ok = canDisplayNotice() && countOf(notices, "Verification Failed") == 1 &&
                        countOf(notices, "Bundle Removed") == 0 && fs::exists(fRoot(user + "/Info.plist")) &&
                        fs::exists(fRoot(system + "/Info.plist"));
        if (!ok) {
          // The parent sees just the exit code and the error output of the child, so the reason
          // for a failure is printed there before the process ends.
          fprintf(stderr, "notices may be shown: %d\n", canDisplayNotice());
          for (const auto& n : notices) fprintf(stderr, "notice: %s\n", n.c_str());
        }
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A decided failure of a user-location bundle: the removal line, the bundle removed, then the
// "Bundle Removed" notice, the links removed and 5.
TEST_F(CarrierBundleServerNoticeTest, ADecidedFailureRemovesTheUserBundleThenTellsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The bundle is first linked under a passing verdict, so there are links to lose. The hook then
  // passes the call without a carrier file and fails the one with it, which makes the rejection a
  // decided one.
  EXPECT_EXIT(
      {
        makeInternalBuild();
        startHelper();
        const std::string user = bundle(kUserBundles, "310410", "1.0", "com.example.user");
        setBundleValidationVerdictForTesting(true);
        const bool linked = matchResult(BundleType::kCarrier, simCriteria()) == kBundleChangeTypeInitialSetUp;
        // The folder passes; the bundle with its carrier file does not.
        setBundleValidationForTesting([](const std::string&, TsDictionaryRef carrierFile, bool) { return !carrierFile; });
        int64_t result = -1;
        bool goneBeforeNotice = false;
        auto notices = noticesUntil(
            [&](const auto& n) {
              // The condition is evaluated as notices arrive, so the file system is looked at
              // while the removal notice is fresh. Checking after the match had returned would
              // show that the bundle is gone, but not that it went before the notice.
              if (countOf(n, "Bundle Removed") > 0 && !fs::exists(fRoot(user))) goneBeforeNotice = true;
              return countOf(n, "Bundle Removed") > 0;
            },
            [&] { result = matchResult(BundleType::kCarrier, simCriteria()); });
        const bool ok = linked && result == kBundleChangeTypeSetupError && goneBeforeNotice &&
                        countOf(notices, "Verification Failed") == 1 && countOf(notices, "Bundle Removed") == 1 &&
                        fLogs.has("cb.man", "BundleType::kCarrier failed to verify and it's within the mobile "
                                            "directory, removing from file system") &&
                        !fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))) &&
                        !fs::is_symlink(fRoot(getBundlePreferencesPath(BundleType::kCarrier)));
        if (!ok) {
          // "linked" is printed first because a failed first match would explain the other two
          // values.
          fprintf(stderr, "linked %d result %lld gone %d\n", linked, static_cast<long long>(result), goneBeforeNotice);
          for (const auto& n : notices) fprintf(stderr, "notice: %s\n", n.c_str());
        }
        fHelper.reset();  // it holds the child's standard error open
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CarrierBundleServerTest, DecidedMatchesLinkCompareAndUnlink) {
  startHelper();
  // The extra keys end up in the bundle's carrier file. This one asks for the SIM's ICCID to be
  // cached, which the later steps of the test depend on.
  const std::string six = bundle(kSystemBundles, "310410", "1.0", "com.example.one", "<key>SaveICCIDToCache</key><true/>");
  setBundleValidationVerdictForTesting(true);
  vemo::dict first = match(BundleType::kCarrier, simCriteria());
  EXPECT_EQ(first.getInt64(kBundleMatchResultKey), kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(first.getString(kMatchedPathKey), six);
  EXPECT_EQ(first.getString(kLinkingPathKey), getBundleLinkPath(BundleType::kCarrier));
  EXPECT_EQ(first.getString(kCarrierFilePathNameKey), six + "/carrier.plist");
  EXPECT_EQ(first.getString(kBundleIdentifierKey), "com.example.one");
  EXPECT_EQ(first.getInt64(kBundleTechnologyTypeKey), kBundleTechnologySimBased);
  // Made relative under the root and read back as device paths.
  EXPECT_TRUE(fs::read_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))).is_relative());
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
  EXPECT_EQ(prefLinkOf(BundleType::kCarrier), six + "/carrier.plist");
  EXPECT_TRUE(ICCIDCache(wdtest::kBundleIccid, "com.example.one").isCached());  // its carrier file asks for it
  // The same SIM and bundle again: the links already fit, so the second match compares and reports
  // no change.
  EXPECT_EQ(matchResult(BundleType::kCarrier, simCriteria()), kBundleChangeTypeNoChange);

  // A better bundle of another identifier for a SIM that the linked one served already.
  const std::string better = bundle(kUserBundles, "310410123", "1.0", "com.example.two");
  // Without the cache entry from the first match, the longer name in the user location would win
  // and count as a bundle change. With it, the link stays where it was and the newly matched
  // bundle is given up.
  EXPECT_EQ(matchResult(BundleType::kCarrier, simCriteria()), kBundleChangeTypeNoChange);
  EXPECT_TRUE(fLogs.has("cb.man", "ICCID of this sim is stored in cache. Not considering this as a bundle change"));
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
  EXPECT_FALSE(fs::exists(fRoot(better)));  // the matched user-location bundle goes

  // A carrier file that does not ask for the cache drops the SIM from it.
  wdtest::writeFile(fRoot(six + "/carrier.plist"), "<plist><dict/></plist>");
  // The user-location bundle is gone by now, so this match finds the linked one again. The result
  // is no change, yet the carrier file is read anew and the cache entry goes.
  EXPECT_EQ(matchResult(BundleType::kCarrier, simCriteria()), kBundleChangeTypeNoChange);
  EXPECT_FALSE(ICCIDCache(wdtest::kBundleIccid, "com.example.one").hasBundle());

  // No bundle for this SIM: the type is unlinked, the bundle stays.
  EXPECT_EQ(matchResult(BundleType::kCarrier, bundleCriteria({{"InternationalMobileSubscriberIdentity", "999990000000000"},
                                                              {"IntegratedCircuitCardIdentity", wdtest::kBundleIccid}})),
            kBundleChangeTypeSetupError);
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundlePreferencesPath(BundleType::kCarrier))));
  EXPECT_TRUE(fs::exists(fRoot(six + "/Info.plist")));
}

TEST_F(CarrierBundleServerTest, AUserBundleWhoseVersionChangedIsRemovedAndMatchedAgain) {
  startHelper();
  // The name is one digit shorter than the user bundle's and fits the same SIM less closely. It is
  // passed over until the longer one has been removed.
  const std::string fallback = bundle(kSystemBundles, "31041", "1.0", "com.example.one");
  const std::string user = bundle(kUserBundles, "310410", "1.0", "com.example.one");
  setBundleValidationVerdictForTesting(true);
  ASSERT_EQ(matchResult(BundleType::kCarrier, simCriteria()), kBundleChangeTypeInitialSetUp);
  // The record made by the first match says 1.0 while the disk now says 0.9. The changed version
  // makes the daemon drop the bundle, although the path and the identifier are the same.
  bundle(kUserBundles, "310410", "0.9", "com.example.one");  // replaced behind the daemon's back
  vemo::dict again = match(BundleType::kCarrier, simCriteria());
  // The second search in the same request ends in a fresh set-up and not in no change, even though
  // the fallback has the same identifier as the removed bundle.
  EXPECT_EQ(again.getInt64(kBundleMatchResultKey), kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(again.getString(kMatchedPathKey), fallback);
  EXPECT_FALSE(fs::exists(fRoot(user)));
  EXPECT_EQ(linkOf(BundleType::kCarrier), fallback);
}

// A card with a 1x and a GSM/UMTS identity: the multimode overlay is kept only when the
// technologies include GSM/UMTS; otherwise the bundle's own carrier file and overlay type are
// put back.
TEST_F(CarrierBundleServerTest, AMultimodeOverlayIsUsedOnlyWithGsmUmts) {
  startHelper();
  // The carrier file lists 310410 as a supported SIM and gives an override for it, so the overlay
  // applies to this card by its identities. What decides between the two matches below is the
  // technology alone.
  const std::string six = bundle(kSystemBundles, "310410", "1.0", "com.example.one",
                                 "<key>AllowedMultimodeSIMs</key><dict><key>g</key><dict><key>SupportedSIMs</key>"
                                 "<array><string>310410</string></array><key>OverrideConfiguration</key><dict>"
                                 "<key>CarrierName</key><string>Multi</string></dict></dict></dict>");
  setBundleValidationVerdictForTesting(true);
  auto multimode = bundleCriteria({{"InternationalMobileSubscriberIdentity", wdtest::kBundleImsi},
                                   {"IntegratedCircuitCardIdentity", wdtest::kBundleIccid},
                                   {"1xIMSI", wdtest::kBundleImsi},
                                   {"GwIMSI", wdtest::kBundleImsi}});
  // 8 does not contain the GSM/UMTS value 4. The overlay is first chosen and then withdrawn, which
  // is why the log speaks of restoring the file name and the overlay type.
  vemo::dict cdma = match(BundleType::kCarrier, multimode, 8);
  EXPECT_EQ(cdma.getInt64(kBundleMatchResultKey), kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(cdma.getString(kCarrierFilePathNameKey), six + "/carrier.plist");
  EXPECT_TRUE(fLogs.has("cb.man", "Restoring the carrier file name to " + six + "/carrier.plist"));
  EXPECT_TRUE(fLogs.has("cb.man", "Restoring the carrier file name overridden state to kNoOverlay"));
  EXPECT_EQ(prefLinkOf(BundleType::kCarrier), six + "/carrier.plist");

  vemo::dict gsm = match(BundleType::kCarrier, multimode, kGsmUmts);
  EXPECT_TRUE(fLogs.has("cb.man", "Going to use overlay bundle bundle"));
  EXPECT_NE(gsm.getString(kCarrierFilePathNameKey).find("/Carrier Bundles/Overlay/"), std::string::npos)
      << gsm.getString(kCarrierFilePathNameKey);
  // The bundle is the one already linked and just its carrier file changes, so the result is an
  // override switch rather than a new set-up or no change.
  EXPECT_EQ(gsm.getInt64(kBundleMatchResultKey), kBundleChangeTypeOverrideSwitch);
  EXPECT_EQ(prefLinkOf(BundleType::kCarrier), gsm.getString(kCarrierFilePathNameKey));
}

// No helper serves: the links cannot be made, a failed set-up; the record keeps the new values.
TEST_F(CarrierBundleServerTest, ALinkThatCannotBeMadeAnswersFive) {
  const std::string six = bundle(kSystemBundles, "310410");
  setBundleValidationVerdictForTesting(true);
  vemo::dict reply = match(BundleType::kCarrier, simCriteria());
  EXPECT_EQ(reply.getInt64(kBundleMatchResultKey), kBundleChangeTypeSetupError);
  EXPECT_EQ(reply.getString(kMatchedPathKey), six);
  EXPECT_TRUE(fLogs.has("cb.man", "Could not link bundle file!"));
  startHelper();
  // The failed attempt left the new values in the record, as the matched path above shows. The
  // retry must still create the links and report an initial set-up: a record without links must
  // not pass for no change.
  EXPECT_EQ(matchResult(BundleType::kCarrier, simCriteria()), kBundleChangeTypeInitialSetUp);
  EXPECT_EQ(linkOf(BundleType::kCarrier), six);
}

TEST_F(CarrierBundleServerTest, LookUpsCarryNoLinkFieldsAndChangeNothing) {
  startHelper();
  const std::string six = bundle(kSystemBundles, "310410");
  const std::string user = bundle(kUserBundles, "310410123", "2.0", "com.example.user");
  const std::string unknown = bundle(kSystemBundles, "Unknown.bundle", "1.0", "com.example.unknown");
  // Done before the snapshot and the look-ups, so that they start from a filled listing of the
  // system location.
  send(request("kInitialize"));  // the system location's names are cached, as at the daemon's start
  const struct {
    const char* what;
    BundleType type;
    TsSharedRef<TsDictionaryRef> criteria;
    // Empty means undecided. For a user-location bundle that counts like a rejection, and the
    // look-up goes on to the system bundle 310410. With true the longer user-location name
    // 310410123 is returned.
    std::optional<bool> verdict;
    std::string matched;
  } cases[] = {
      {"the user bundle", BundleType::kCarrier, simCriteria(), true, user},
      {"the second SIM's type", BundleType::kCarrier_2, simCriteria(), true, user},
      {"type 6 searches as any other", static_cast<BundleType>(6), simCriteria(), true, user},
      {"no scheme: not verified, still found", BundleType::kCarrier, simCriteria(), std::nullopt, six},
      {"a decided rejection skips it, and deletes nothing", BundleType::kCarrier, simCriteria(), false, six},
      {"no fitting bundle: the unknown one", BundleType::kOperator,
       bundleCriteria({{"InternationalMobileSubscriberIdentity", "208011234567890"}}), true, unknown},
      {"a carrier ID never falls back", BundleType::kCarrier, bundleCriteria({{"kHvPostponementInfoCarrierID", "Nope"}}),
       true, ""},
  };
  // Taken once for the whole table, so the comparison after the loop covers the rejected case too,
  // where a match would have removed the user bundle.
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setBundleValidationVerdictForTesting(c.verdict);
    vemo::dict reply = lookup(c.type, c.criteria);
    ASSERT_FALSE(reply.isNull());
    EXPECT_EQ(reply.getString(kMatchedPathKey), c.matched);
    for (const char* key : kNoLinkKeys) EXPECT_FALSE(reply.contains(key)) << key;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(BundleType::kCarrier))));
  fLogs.capture().clear();
  EXPECT_TRUE(lookup(BundleType::kUnknown, simCriteria()).isNull());
  EXPECT_TRUE(fLogs.has("cb.server", "Unknown bundle type in the lookup bundle request"));
}

TEST_F(CarrierBundleServerTest, ARescanKeepsTheLinksUnlessTheMatchesAreReset) {
  linkEveryType();
  vemo::dict init(send(request("kInitialize")));
  // The initialise command above filled this listing. linkEveryType put three entries in the
  // system location: 310410, bs-310410 and Default.bundle.
  ASSERT_EQ(TsArrayGetCount(copyCachedDirectoryContents(kSystemBundles)), 3);
  bundle(kSystemBundles, "311480", "1.0", "com.example.new");
  // Taken after the new bundle has been written, so the comparison covers the rescan and not the
  // test's own change.
  const auto before = snapshot();
  fLogs.capture().clear();
  EXPECT_TRUE(send(request("kRescanCarrierBundles")).isNull());
  settle();
  EXPECT_TRUE(fLogs.has("cb.server", "Recanning the carrier bundles in the file system"));
  EXPECT_FALSE(fLogs.has("cb.server", "Deleting bundle links"));
  EXPECT_EQ(snapshot(), before);
  // The cached count goes from 3 to 4 only if the rescan reads the folder again. A rescan that
  // kept the old listing would still answer 3.
  EXPECT_EQ(TsArrayGetCount(copyCachedDirectoryContents(kSystemBundles)), 4);  // the new one is seen
  // The rescan also leaves this value in the carrier bundle preferences. It is read after
  // settle(), because the command is posted.
  auto placeholder = TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
      TSSTR("Placeholder"), TSSTR("com.vorlane.wendmire.carrier_bundle"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  EXPECT_EQ(TsDescription(placeholder), "PlaceholderValue");

  // The same command with the reset flag set. Without the flag the links were kept, so the flag
  // alone makes the difference.
  EXPECT_TRUE(send(request("kRescanCarrierBundles", {{kResetBundleMatchesKey, vemo::makeBool(true)}})).isNull());
  settle();
  EXPECT_TRUE(fLogs.has("cb.server", "Deleting bundle links"));
  for (BundleType type : {BundleType::kDefault, BundleType::kCarrier, BundleType::kCarrier_2, BundleType::kOperator,
                          BundleType::kBootstrap}) {
    SCOPED_TRACE(asString(type));
    EXPECT_FALSE(fs::is_symlink(fRoot(getBundleLinkPath(type))));
    EXPECT_FALSE(fs::is_symlink(fRoot(getBundlePreferencesPath(type))));
  }
  // The reset takes away links and not what they point at, so the bundles can be matched again.
  EXPECT_TRUE(fs::exists(fRoot(fDefaultBundle + "/Info.plist")));
}

TEST_F(CarrierBundleServerTest, OneUpdateCheckAtATime) {
  // Shared by the test, the check hook and the event subscriber, which may run on different
  // threads. The mutex guards the fields, and the condition variable is signalled after each
  // change that someone waits for.
  struct Held {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
    std::vector<std::string> fired;
  };
  auto held = std::make_shared<Held>();
  // The hook holds the check open until the test releases it, which gives a fixed moment in which
  // a second request can be sent. "released" stays true afterwards, so the later check runs
  // straight through. The trigger is returned as an identifier, so the results show which one
  // arrived.
  setBundleUpdateCheckForTesting([held](TsDictionaryRef, BundleUpdateCheckTrigger trigger) {
    std::unique_lock<std::mutex> hold(held->lock);
    ++held->started;
    held->changed.notify_all();
    held->changed.wait(hold, [&] { return held->released; });
    return BundleUpdateResults{
        {hvu::ts::TsTypeSharedRef(hvu::ts::makeTsStringFromStdString("com.x.a")), BundleUpdateResult::kNewUpdate},
        {hvu::ts::TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(asString(trigger))), BundleUpdateResult::kNoUpdate}};
  });
  event::Connection subscription = event::bundle_update_results.connect([held](const BundleUpdateResults& results) {
    std::lock_guard<std::mutex> hold(held->lock);
    held->fired.push_back(asString(results));
    held->changed.notify_all();
  });
  auto check = [&](int64_t trigger) {
    return send(request("kCheckBundleUpdate", {{kMatchingCriteriaKey, asVemo(simCriteria())},
                                               {kUpdateTriggerKey, vemo::makeInt64(trigger)}}));
  };
  // The condition is read under the lock, and a stuck check ends in a failure after 60 seconds
  // instead of hanging the test run.
  auto waitFor = [&](auto condition) {
    std::unique_lock<std::mutex> hold(held->lock);
    return held->changed.wait_for(hold, 60s, [&] { return condition(*held); });
  };

  EXPECT_TRUE(check(static_cast<int64_t>(BundleUpdateCheckTrigger::kUser)).isNull());
  ASSERT_TRUE(waitFor([](const Held& h) { return h.started == 1; }));
  EXPECT_TRUE(fServer->isUpdateInProgress());
  fLogs.capture().clear();
  EXPECT_TRUE(check(static_cast<int64_t>(BundleUpdateCheckTrigger::kUser)).isNull());
  // This returns while the first check is still held open, so the check must not occupy the queue
  // on which the server runs its commands. If it did, the test would stand still here.
  settle();
  EXPECT_TRUE(fLogs.has("cb.server", "Carrier bundle update is already in progress, ignoring this request"));
  {
    std::lock_guard<std::mutex> hold(held->lock);
    held->released = true;
    held->changed.notify_all();
  }
  ASSERT_TRUE(waitFor([](const Held& h) { return h.fired.size() == 1; }));
  // Each result is printed as "[ identifier : result], " in the order the hook returned them, so
  // the text ends with a comma and a space even after the last one.
  EXPECT_EQ(held->fired[0],
            std::string("[ com.x.a : BundleUpdateResult::kNewUpdate], [ ") + asString(BundleUpdateCheckTrigger::kUser) +
                " : BundleUpdateResult::kNoUpdate], ");
  EXPECT_TRUE(fLogs.has("evt", "Firing event 'bundle_update_results': with params= " + held->fired[0]));
  // Once the results are out the server is idle again, and the next request starts a check.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       fServer->isUpdateInProgress() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(fServer->isUpdateInProgress());
  EXPECT_TRUE(check(static_cast<int64_t>(BundleUpdateCheckTrigger::kSubscriberInfoChanged)).isNull());
  ASSERT_TRUE(waitFor([](const Held& h) { return h.fired.size() == 2; }));
  // Three requests were sent and two checks started, so the one ignored during the first check was
  // dropped and not queued for later.
  EXPECT_EQ(held->started, 2);
  EXPECT_NE(held->fired[1].find(asString(BundleUpdateCheckTrigger::kSubscriberInfoChanged)), std::string::npos);
  // The event is global and would go on calling this subscriber, with its captured state, for
  // results fired by later tests.
  subscription.disconnect();
}

}  // namespace
