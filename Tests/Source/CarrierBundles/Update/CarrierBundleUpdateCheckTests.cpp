// The over-the-air bundle update check against the test HTTP server on 127.0.0.1, with versions
// files signed by a key made at test time (configured as the developer key), archives made by
// the fixture script and the framework bundle under a temporary platform root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/HostilePlists.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TestKeys.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsTypeSharedRef;
using R = BundleUpdateResult;

// Runs whole update checks and judges them by their results, log lines, notifications, metric
// records and leftover files. A test packs an archive, puts its digest in a versions list built
// from the short value helpers, has the table signed and served, and then calls check(). That
// order matters: the digest must exist before the list, and the list must be complete before it is
// signed. The fixture also sets a log sink, a notification answer and an after-download hook
// outside its own object, which TearDown puts back.
const std::string kScript = std::string(WD_SOURCE_DIR) + "/Tests/Source/CarrierBundles/Update/update_fixture.py";
constexpr const char* kTable = "PortavelCarrierBundlesByProductVersion";

// ---- Property-list values, briefly.
TsTypeSharedRef S(const std::string& s) { return TsTypeSharedRef::adopt(TsStringCreateWithStdString(s)); }
// Wrapped without adopt, unlike the values around it: those come from Create calls, whose
// reference is handed over to the wrapper.
TsTypeSharedRef B(bool b) { return TsTypeSharedRef(TsBooleanGet(b)); }
TsTypeSharedRef N(int32_t n) { return TsTypeSharedRef::adopt(TsNumberCreateInt32(n)); }
TsTypeSharedRef Data(const std::string& bytes) {
  return TsTypeSharedRef::adopt(TsDataCreate(bytes.data(), bytes.size()));
}
// Takes its entries as a list of pairs, so that a nested property list can be written as one
// expression. The returned reference owns the new dictionary.
TsTypeSharedRef D(const std::vector<std::pair<std::string, TsTypeSharedRef>>& entries) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  for (const auto& [k, v] : entries) TsDictionarySetValueForKey(d, k, v.get());
  return TsTypeSharedRef::adopt(d);
}
TsTypeSharedRef A(const std::vector<TsTypeSharedRef>& values) {
  TsMutableArrayRef a = TsArrayCreateMutable();
  for (const auto& v : values) TsArrayAppendValue(a, v.get());
  return TsTypeSharedRef::adopt(a);
}
// An unchecked cast that borrows the value: pass only what D() made, and keep it alive while the
// result is in use.
TsDictionaryRef dict(const TsTypeSharedRef& v) { return static_cast<TsDictionaryRef>(v.get()); }

// Makes one shell word of a path. The text itself must hold no single quote, which would end the
// word early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A version entry.
TsTypeSharedRef version(const std::string& url, const std::optional<std::string>& digest, const std::string& build) {
  // An empty url and an absent digest leave their keys out altogether, which is how the cases for
  // a missing BundleURL or Digest are made. version("", good, "12") has only BuildVersion and
  // Digest.
  std::vector<std::pair<std::string, TsTypeSharedRef>> e{{"BuildVersion", S(build)}};
  if (!url.empty()) e.emplace_back("BundleURL", S(url));
  if (digest) e.emplace_back("Digest", Data(*digest));
  return D(e);
}

// A criteria entry naming a bundle, with the bundle on the device.
TsTypeSharedRef named(const std::string& name, BundleType type, const std::string& currentVersion) {
  // The bundle on the device gets the same ID as the one asked for, so the outcome of a case hangs
  // on the versions: 12 on the device against an offered 12 is no update, against 13 it is one.
  return D({{"kBundleNameToCheckForUpdate", S(name)},
            {"kUpdateBundleType", N(static_cast<int32_t>(type))},
            {"BundleIDOnTheDevice", S(name)},
            {"BundleVersionOnTheDevice", S(currentVersion)}});
}

// The voice flag matters only when the device has no entry of its own in ByProductType: the check
// then looks under Handrel with voice calls and under Tablor without.
TsTypeSharedRef criteria(const std::string& device, bool voice, const std::vector<TsTypeSharedRef>& entries) {
  return D({{"DeviceName", S(device)}, {"SupportsVoiceCall", B(voice)}, {"kBundleUpdateCheckCriteria", A(entries)}});
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders must be there before a check runs: the archive is saved in /var/wireless/Library
    // and unpacked under /tmp.
    for (const char* folder : {"/var/wireless/Library", "/var/mobile/Library/Preferences", "/tmp", "/etc/quiddle"}) {
      fs::create_directories(fRoot(folder));
    }
    fs::create_directories(fServed);
    fs::create_directories(fKeys);
    setProductVersion("9.3");
    fClock = dispatch::TestClock::install();
    kmd::metrics::initKmdMetrics(8);
    fServer = std::make_unique<wdtest::HttpFixture>(fServed);
    // Port 0 means that the server did not start. The failure is fatal here, so the test body is
    // not run against a useless address.
    ASSERT_NE(fServer->port(), 0);
    CarrierBundleInterface::setOTAServerOverrideUrl(fServer->url("/files/version.xml"));
    // Keeps only lines that begin with the notification prefix. The list is locked because a line
    // may be logged on another thread than the one reading it.
    fPreviousSink = ts::setLogSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> lock(fNoticeLock);
      if (line.find("User notification: ") == 0) fNotices.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
    ts::setLogSink(fPreviousSink);
    ts::testing::setUserNotificationAnswer(std::nullopt);
    // Hooks set by the tests capture their locals by reference or the paths of this root, and must
    // not outlive the test.
    bundleupdate::testing::setAfterDownloadForTesting(nullptr);
  }

  void setProductVersion(const std::string& v) {
    wdtest::writeFile(fRoot(quiddle::kDeviceDescriptionFile),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ProductVersion</key>"
                      "<string>" + v + "</string></dict></plist>\n");
    // Comes after the write, so that the next lookup reads the new file and not a version
    // remembered from the old one. The case table depends on it, as it changes the version between
    // checks.
    quiddle::testing::reset();
  }

  // True when the script succeeds. The arguments go through a shell as they are, so callers quote
  // each path themselves.
  bool script(const std::string& args) {
    return wdtest::runShell("python3 " + quoted(kScript) + " " + args);
  }
  // An archive of the bundle in the served folder; its SHA-1.
  std::string archive(const std::string& file, const std::string& name, const std::string& options) {
    // The options are left unquoted on purpose: the shell splits them into separate arguments.
    // That is why the message texts in this file have no blanks.
    EXPECT_TRUE(script("archive " + quoted(fServed + "/" + file) + " " + name + " " + options)) << options;
    // Taken over the file just written. Packing again under the same name gives a new digest, so
    // the versions file has to be made again as well.
    return wdtest::sha1OfFile(fServed + "/" + file);
  }
  // The served "version.xml": `versions` with its table signed by the configured key (or, with
  // `otherKey`, by a key that is not configured).
  void serveVersions(const TsTypeSharedRef& versions, bool otherKey = false) {
    // This path is below the platform root and names the same file as fServed + "/unsigned.plist",
    // which the script reads next.
    ASSERT_TRUE(TsPropertyListWriteToFile(versions.get(), "/served/unsigned.plist", kTsPropertyListXMLFormat, nullptr));
    // The usual signer is paired with the configured developer key file. The other signer gets a
    // file in the keys folder instead, so its signature does not match the configured key.
    const std::string keyFile = otherKey ? fKeys + "/unused.der" : fRoot(kCarrierBundleDeveloperKeyFile);
    ASSERT_TRUE(script("sign " + quoted(otherKey ? fKeys + "/other" : fKeys + "/signer") + " " + quoted(keyFile) + " " +
                       quoted(fServed + "/unsigned.plist") + " " + quoted(fServed + "/version.xml")));
  }
  std::string url(const std::string& file) { return fServer->url("/files/" + file); }

  // Makes a new handler for each check and runs it on the calling thread, so all results, log
  // lines and metrics are there when it returns. The criteria stay owned by the caller.
  BundleUpdateResults check(const TsTypeSharedRef& c, BundleUpdateCheckTrigger trigger = BundleUpdateCheckTrigger::kUser) {
    return CarrierBundleUpdateHandler::create(dict(c), trigger)->checkForUpdate();
  }
  bool logged(const std::string& line) { return fLogs.has("cb.update", line); }
  size_t loggedCount(const std::string& line) { return fLogs.count("cb.update", line); }
  std::string loggedLines() {
    std::string all;
    for (const auto& l : fLogs.texts("cb.update")) all += "  " + l + "\n";
    return all;
  }
  // Returns a copy made under the lock, so the caller can look through it while the sink may still
  // add lines.
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(fNoticeLock);
    return fNotices;
  }

  // Nothing of a check stays behind: no unpacked folder, no archive.
  void expectNothingLeft(const std::string& what) {
    for (const auto& e : fs::directory_iterator(fRoot("/tmp"))) {
      // rfind with position 0 tests for a prefix only, so 0 means that the name starts with
      // CBTemp. and an unpacked folder was left behind.
      EXPECT_NE(e.path().filename().string().rfind("CBTemp.", 0), 0u) << what << ": " << e.path();
    }
    for (const auto& e : fs::directory_iterator(fRoot("/var/wireless/Library"))) {
      EXPECT_NE(e.path().extension(), ".kzbl") << what << ": " << e.path();
    }
  }

  // Declared first because the two folder paths below are computed from it, and because members
  // are destroyed in reverse order: the server goes before the root whose folder it serves.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  const std::string fServed = fRoot("/served");
  const std::string fKeys = fRoot("/keys");
  std::shared_ptr<dispatch::TestClock> fClock;
  std::unique_ptr<wdtest::HttpFixture> fServer;
  ts::LogSink fPreviousSink;
  std::mutex fNoticeLock;
  std::vector<std::string> fNotices;
};

// The decline text is what makes an update optional. A bundle with only the first three strings
// gets a notice with a single button and counts as mandatory.
const std::string kFourStrings =
    "--strings CBMessageTitle=Bundle-title --strings CBMessageBody=Bundle-body "
    "--strings CBMessageAcceptButton=Bundle-accept --strings CBMessageDeclineButton=Bundle-decline";

// ------------------------------------------------------------------------------------------
// Choosing the bundle and its version, comparing, downloading and verifying.

TEST_F(UpdateCheckTest, VersionsFilesAgainstTheServer) {
  // Packed once for all the cases; each case only makes and signs a new versions file around this
  // digest.
  const std::string good = archive("Acme.kzbl", "Acme", kFourStrings);
  const std::string archivePath = bundleArchivePath("Acme");
  // Product-version keys 7.1, 8.0, 9.3, 10.0 and 6.1; 9.3 offers build `build`.
  auto versionsOf = [&](TsTypeSharedRef nine) {
    auto other = version(url("Acme.kzbl"), good, "99");
    return D({{"7.1", other}, {"8.0", other}, {"9.3", nine}, {"10.0", other}, {"6.1", other}});
  };
  // Leaving the digest out here means the correct one, while in version() it means none at all. A
  // case that wants a wrong digest passes its own 20 bytes, the length of a SHA-1.
  auto acme = [&](const std::string& build, std::optional<std::string> digest = std::nullopt,
                  const std::string& file = "Acme.kzbl") {
    auto nine = version(url(file), digest ? *digest : good, build);
    return D({{"ByProductType", D({{"Wristlet4,2", versionsOf(nine)}})}});
  };
  // Carries no bundle name, device bundle ID or device version. The check has to find the name
  // through the IMSI and cannot compare versions, yet it goes on with the update instead of
  // answering kNoUpdate.
  auto imsiEntry = [](const std::string& imsi, BundleType type, const char* gid1) {
    std::vector<std::pair<std::string, TsTypeSharedRef>> e{{"InternationalMobileSubscriberIdentity", S(imsi)},
                                                          {"kUpdateBundleType", N(static_cast<int32_t>(type))}};
    if (gid1) e.emplace_back("GID1", S(gid1));
    return D(e);
  };
  // The IMSI 310410123456789 starts with 310410 and alone would give Acme, but GID1 AB fits the
  // MVNO entry, so AcmeMVNO is the better match. For a bootstrap entry the search key is
  // bs-310410, which gives AcmeBoot.
  const auto plmns = D({{"310410", D({{"BundleName", S("Acme")},
                                       {"MVNOs", A({D({{"BundleName", S("AcmeMVNO")}, {"GID1", S("AB")}})})}})},
                        {"bs-310410", D({{"BundleName", S("AcmeBoot")}})}});

  // Results are compared whole and in order, with one per bundle: two entries naming Acme give one
  // result. The listed lines must all be logged, but other lines may appear beside them.
  struct Case {
    const char* what;
    TsTypeSharedRef versions;
    TsTypeSharedRef criteria;
    std::string productVersion;
    std::vector<R> results;
    std::vector<std::string> lines;
    bool signWithOtherKey = false;
    bool tamper = false;
    const char* status = nullptr;  // a served path answered 404
  };
  // Without maps the key for the carriers by MCC and MNC is left out, which is enough for cases
  // whose criteria name the bundle.
  auto ok = [&](TsTypeSharedRef bundles, TsTypeSharedRef maps = nullptr) {
    std::vector<std::pair<std::string, TsTypeSharedRef>> v{{kTable, bundles}};
    if (maps) v.emplace_back("PortavelCarriersByMccMnc", maps);
    return D(v);
  };
  // The check takes the highest product-version key that is not above the device's: 9.3 takes 9.3
  // and leaves 10.0, and takes 8.0 where that is the only key. For 6.1 nothing is left, although
  // there is a key 6.1. Note also that kNewUpdateFailed is the result of a download that went well
  // and was accepted, while a missing or unverified archive gives kDownloadFailed.
  const Case cases[] = {
      {"two entries naming one bundle", ok(D({{"Acme", acme("12")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12"), named("Acme", BundleType::kOperator, "1")}),
       "9.3", {R::kNoUpdate}, {"Acme is already covered"}},
      {"no bundle name: the best match of the collection", ok(D({{"AcmeMVNO", acme("12")}}), plmns),
       criteria("Wristlet4,2", true, {imsiEntry("310410123456789", BundleType::kCarrier, "AB")}), "9.3",
       {R::kNewUpdateFailed},
       {"Best match found is AcmeMVNO",
        "Bundle name is not provided, the best match found from the version.xml is AcmeMVNO",
        "Either no current bundle ID or version"}},
      {"a bootstrap entry's IMSI gets bs- before the search", ok(D({}), plmns),
       criteria("Wristlet4,2", true, {imsiEntry("310410123456789", BundleType::kBootstrap, nullptr)}), "9.3",
       {R::kNoUpdate},
       {"Bundle name is not provided, the best match found from the version.xml is AcmeBoot",
        "No entry for bundle AcmeBoot in the PortavelCarrierBundlesByProductVersion"}},
      {"9.3 of 7.1, 8.0, 9.3 and 10.0; 12 against 12", ok(D({{"Acme", acme("12")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kNoUpdate},
       {"latest version available: 9.3", "Current bundle ID Acme and version 12, Available bundle ID: Acme and version 12",
        "Not a new bundle, nothing to download"}},
      {"product version 6.1: no candidate (6.1 is below 7.0)", ok(D({{"Acme", acme("12")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "6.1", {R::kUnknown},
       {"Cannot find version specific dict"}},
      {"no DeviceName entry, no voice calls: Tablor",
       ok(D({{"Acme", D({{"ByProductType", D({{"Tablor", D({{"8.0", version(url("Acme.kzbl"), good, "12")}})},
                                               {"Handrel", D({{"9.0", version("", good, "12")}})}})}})}})),
       criteria("Wristlet9,9", false, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kNoUpdate},
       {"No entry for the device Wristlet9,9 in ByProductType", "latest version available: 8.0"}},
      {"no DeviceName entry and no Handrel entry: kUnknown",
       ok(D({{"Acme", D({{"ByProductType", D({{"Tablor", D({{"8.0", version(url("Acme.kzbl"), good, "12")}})}})}})}})),
       criteria("Wristlet9,9", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kUnknown},
       {"No entry for the device Handrel in ByProductType"}},
      {"FallbackToByProductVersion",
       ok(D({{"Acme", D({{"ByProductType", D({{"Wristlet4,2", D({{"FallbackToByProductVersion", B(true)},
                                                                 {"9.0", version("", good, "12")}})}})},
                         {"8.2", version(url("Acme.kzbl"), good, "12")}})}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kNoUpdate},
       {"Falling back to product version based search", "latest version available: 8.2"}},
      {"no BundleURL",
       ok(D({{"Acme", D({{"ByProductType", D({{"Wristlet4,2", D({{"9.0", version("", good, "13")}})}})}})}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kMalformedXML},
       {"No bundle URL key found in the version specific dict"}},
      {"13 against 12: a download", ok(D({{"Acme", acme("13")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kNewUpdateFailed},
       {"Current bundle ID has a lower version than the one available", "Save location:" + archivePath,
        "Bundle has been downloaded at " + archivePath + " successfully", "Update downloaded for bundle: Acme"}},
      {"a wrong Digest", ok(D({{"Acme", acme("13", std::string(20, 'x'))}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kDownloadFailed},
       {"Save location:" + archivePath, "Verification failed for the downloaded bundle",
        "Failed to download and save the update"}},
      {"no Digest",
       ok(D({{"Acme", D({{"ByProductType", D({{"Wristlet4,2", D({{"9.0", version(url("Acme.kzbl"), std::nullopt, "13")}})}})}})}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kDownloadFailed},
       {"No bundle digest found in the version specific dict", "Verification failed for the downloaded bundle"}},
      {"the archive answered 404", ok(D({{"Acme", acme("13")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}), "9.3", {R::kDownloadFailed},
       {"Failed to download the bundle", "Failed to download and save the update"}, false, false, "/files/Acme.kzbl"},
      {"a signature over a changed copy", ok(D({{"Acme", acme("13")}, {"Other", acme("13")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12"), named("Other", BundleType::kOperator, "1")}),
       "9.3", {R::kNoUpdate, R::kNoUpdate},
       {"PortavelCarrierBundlesByProductVersion dict failed verification",
        "No entry for bundle Other in the PortavelCarrierBundlesByProductVersion"}, false, true},
      {"a signature by a key that is not configured", ok(D({{"Acme", acme("13")}, {"Other", acme("13")}})),
       criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12"), named("Other", BundleType::kOperator, "1")}),
       "9.3", {R::kNoUpdate, R::kNoUpdate},
       {"PortavelCarrierBundlesByProductVersion dict failed verification",
        "No entry for bundle Acme in the PortavelCarrierBundlesByProductVersion"}, true},
  };
  for (const Case& c : cases) {
    // Without this, a line logged by an earlier case would satisfy a later one.
    fLogs.capture().clear();
    setProductVersion(c.productVersion);
    // Otherwise the 404 set by one case would still apply to the archive in the cases after it.
    fs::remove(fServed + "/status.json");
    serveVersions(c.versions, c.signWithOtherKey);
    if (c.tamper) {
      // Changed after signing: the build version of Acme's 9.3 entry.
      std::string bytes = wdtest::readFile(fServed + "/version.xml");
      // The text is 19 characters long, 8 + 2 + 9, and its replacement has the same length. The
      // file stays well-formed, so the check gets as far as the signature and fails there.
      size_t at = bytes.find("<string>13</string>");
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, 19, "<string>14</string>");
      wdtest::writeFile(fServed + "/version.xml", bytes);
    }
    // Only the archive's path is given a status, so version.xml is still served and the failure
    // falls on the download.
    if (c.status) wdtest::writeFile(fServed + "/status.json", std::string("{\"") + c.status + "\": 404}");

    BundleUpdateResults results = check(c.criteria);
    // Only the outcomes are compared here; what identifies each result is checked in the next
    // test.
    std::vector<R> got;
    for (const auto& r : results) got.push_back(r.second);
    EXPECT_EQ(got, c.results) << c.what << "\n" << loggedLines();
    for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << c.what << ": " << line << "\n" << loggedLines();
    expectNothingLeft(c.what);
  }
}

TEST_F(UpdateCheckTest, AnEntryWithoutANameIsIdentifiedByItselfAndOneWithoutAMatchGivesNoResult) {
  // The table knows Acme but not AcmeMVNO, so the entry that finds its match still ends in
  // kNoUpdate. The PLMN has no BundleName of its own, only one in its MVNO list, which accounts
  // for the log line about the missing name.
  serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({})}})}})},
                   {"PortavelCarriersByMccMnc", D({{"310410", D({{"MVNOs", A({D({{"BundleName", S("AcmeMVNO")},
                                                                                   {"GID1", S("AB")}})})}})}})}}));
  auto fits = D({{"InternationalMobileSubscriberIdentity", S("310410999")}, {"GID1", S("AB")}});
  auto nothing = D({{"InternationalMobileSubscriberIdentity", S("999990000")}});
  BundleUpdateResults results = check(criteria("Wristlet4,2", true, {fits, nothing}));
  // Two entries went in and one result comes out: an entry without a match adds nothing. A caller
  // must therefore go by the identifier and not by the position in the list.
  ASSERT_EQ(results.size(), 1u) << loggedLines();
  // With no name given, the criteria entry itself stands as the identifier, and it is compared by
  // content.
  EXPECT_TRUE(TsEqual(results[0].first.get(), fits.get()));
  EXPECT_EQ(results[0].second, R::kNoUpdate);
  EXPECT_TRUE(logged("No bundle name mentioned for the PLMN: 310410"));
  EXPECT_TRUE(logged("Did not get the bundle to look for the update"));
}

TEST_F(UpdateCheckTest, WithoutAServerTheListIsEmpty) {
  // Stays in scope for the whole test, so the port keeps refusing while the check tries to
  // connect.
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  const std::string address = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/version.xml";
  CarrierBundleInterface::setOTAServerOverrideUrl(address);
  EXPECT_TRUE(check(criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "1")})).empty());
  EXPECT_TRUE(logged("Connecting to the URL: " + address));
  EXPECT_TRUE(logged("Failed to load version.xml from the server"));
  EXPECT_FALSE(logged("URL is not being overridden, using the default URL"));

  // The built-in address of this build names no server: nothing is asked of a name server.
  CarrierBundleInterface::setOTAServerOverrideUrl(std::nullopt);
  // The first check logged the same failure line, so the last expectation would pass on that one
  // if it were kept.
  fLogs.capture().clear();
  // The criteria list is empty, yet the load is still tried and logged: the versions file is
  // fetched before the entries matter.
  EXPECT_TRUE(check(criteria("Wristlet4,2", true, {})).empty());
  EXPECT_TRUE(logged("URL is not being overridden, using the default URL"));
  EXPECT_TRUE(logged(std::string("Connecting to the URL: ") + kBuiltInBundleVersionsUrl));
  EXPECT_TRUE(logged("Failed to load version.xml from the server"));
}

// ------------------------------------------------------------------------------------------
// Showing the update, with the metrics it sends.

TEST_F(UpdateCheckTest, TheBundlesMessageAndTheUsersAnswer) {
  // The framework's strings serve only a bundle that has none. They too lack a decline text, so
  // that fallback is also a mandatory notice. Their texts differ from the bundle's, which shows in
  // the log line which set was used.
  ASSERT_TRUE(script("framework " + quoted(fRoot.path()) +
                     " --strings CBMessageTitle=Framework-title --strings CBMessageBody=Framework-body"
                     " --strings CBMessageAcceptButton=Framework-accept"));
  const std::string archivePath = bundleArchivePath("Acme");
  struct Case {
    const char* what;
    std::string strings;
    // No value leaves the notification at its default answer, which the check takes as acceptance.
    std::optional<TsOptionFlags> answer;
    R result;
    std::vector<std::string> lines;
    uint32_t metric;
    // Compared only when the metric is 0x800DE, so the value in the declined case has no effect.
    // It is true after a mandatory notice and false when an optional update was accepted.
    bool updated;
    // In the log line a dash stands for a button that is not there: "OK" / - / - is a notice that
    // can only be confirmed.
    std::string shown;  // a part of the notification's log line
  };
  const Case cases[] = {
      {"declined", kFourStrings, kTsUserNotificationAlternateResponse, R::kNewUpdateRefused,
       {"User has declined the update, aborting the update"}, 0x800DF, true,
       R"(header "Bundle-title", message "Bundle-body", buttons "Bundle-accept" / "Bundle-decline")"},
      {"accepted", kFourStrings, std::nullopt, R::kNewUpdateFailed,
       {"User has accepted the update, will install the update", "Installation is needed for the bundle at " + archivePath},
       0x800DE, false, R"(buttons "Bundle-accept" / "Bundle-decline")"},
      {"mandatory: no decline text",
       "--strings CBMessageTitle=T --strings CBMessageBody=Bd --strings CBMessageAcceptButton=OK", std::nullopt,
       R::kNewUpdateFailed,
       {"This is a mandatory update, showing the notice", "Installation is needed for the bundle at " + archivePath},
       0x800DE, true, R"(header "T", message "Bd", buttons "OK" / - / -)"},
      {"no strings in the bundle: the framework's", "", std::nullopt, R::kNewUpdateFailed,
       {"There is no localization directory in the downloaded bundle, using the one from Halvessa framework itself",
        "This is a mandatory update, showing the notice"},
       0x800DE, true, R"(header "Framework-title", message "Framework-body", buttons "Framework-accept" / - / -)"},
  };
  for (const Case& c : cases) {
    fLogs.capture().clear();
    {
      std::lock_guard<std::mutex> lock(fNoticeLock);
      fNotices.clear();
    }
    ts::testing::setUserNotificationAnswer(c.answer);
    const std::string digest = archive("Acme.kzbl", "Acme", c.strings);
    // The strings differ from case to case, so the archive and its digest do too, and the versions
    // file must be signed again each time.
    serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({{"Wristlet4,2", D({{"9.0", version(url("Acme.kzbl"), digest, "13")}})}})}})}})}}));
    // Records pile up over the cases. The count taken here makes the two new ones records[before]
    // and records[before + 1].
    const size_t before = metrictest::readRecords().size();
    BundleUpdateResults results = check(criteria("Wristlet4,2", true, {named("Acme", BundleType::kOperator, "12")}),
                                        BundleUpdateCheckTrigger::kSubscriberInfoChanged);
    ASSERT_EQ(results.size(), 1u) << c.what << "\n" << loggedLines();
    EXPECT_EQ(results[0].second, c.result) << c.what << "\n" << loggedLines();
    for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << c.what << ": " << line << "\n" << loggedLines();
    auto shown = notices();
    // Fatal, because the next line reads the first notice. It also shows that the user was asked
    // exactly once.
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_NE(shown[0].find(c.shown), std::string::npos) << c.what << ": " << shown[0];

    // The metrics of this check: the update check, then its result.
    auto records = metrictest::readRecords();
    ASSERT_EQ(records.size(), before + 2) << c.what;
    EXPECT_EQ(records[before].id(), 0x800DBu);
    auto checked = metrictest::decode<kmd::metrics::WendmireBundleUpdateCheck>(records[before]);
    ASSERT_EQ(checked.info_size(), 1);
    EXPECT_EQ(checked.info(0).bundle_name(), "Acme");
    EXPECT_EQ(records[before + 1].id(), c.metric) << c.what;
    // The record ID decides which message type the bytes are decoded as: 0x800DE is the failed
    // update, 0x800DF the declined one.
    if (c.metric == 0x800DE) {
      auto failed = metrictest::decode<kmd::metrics::WendmireBundleUpdateFailed>(records[before + 1]);
      EXPECT_EQ(failed.updated(), c.updated) << c.what;
      ASSERT_EQ(failed.info_size(), 1);
      EXPECT_EQ(failed.info(0).bundle_name(), "Acme");
      EXPECT_EQ(failed.info(0).a(), "Acme.kzbl") << c.what;
      EXPECT_EQ(failed.info(0).b(), "13") << c.what;
    } else {
      auto declined = metrictest::decode<kmd::metrics::WendmireBundleUpdateDeclined>(records[before + 1]);
      ASSERT_EQ(declined.info_size(), 1);
      EXPECT_EQ(declined.info(0).a(), "Acme.kzbl");
      EXPECT_EQ(declined.info(0).b(), "13");
    }
    expectNothingLeft(c.what);
  }
}

// The framework script is not run here, so once the bundle turns out to have no strings, the
// fallback finds none either. The update then ends as failed, without any notice.
TEST_F(UpdateCheckTest, WithoutStringsInTheBundleOrTheFrameworkNothingIsShown) {
  const std::string digest = archive("Acme.kzbl", "Acme", "");
  serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({{"Tablor", D({{"9.0", version(url("Acme.kzbl"), digest, "13")}})}})}})}})}}));
  BundleUpdateResults results = check(criteria("Wristlet4,2", false, {named("Acme", BundleType::kCarrier, "12")}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].second, R::kNewUpdateFailed);
  EXPECT_TRUE(logged("Failed to load user strings to show the dialog")) << loggedLines();
  EXPECT_TRUE(notices().empty());
  // at(0) throws if no such record was written, which fails the test rather than reading past the
  // end.
  auto failed = metrictest::decode<kmd::metrics::WendmireBundleUpdateFailed>(metrictest::recordsOf(0x800DE).at(0));
  EXPECT_FALSE(failed.updated());
  expectNothingLeft("no strings");
}

// ------------------------------------------------------------------------------------------
// Unpacking: only the verified file, only into the private folder.

// A versions file nested far too deep, whatever hides its closing tags, is refused like any
// unreadable one: the check ends without a result instead of taking the daemon down.
TEST_F(UpdateCheckTest, ADeepVersionsFileIsRefusedWithoutACrash) {
  for (const auto& hostile : wdtest::hostileDeepPlists()) {
    SCOPED_TRACE(hostile.name);
    fLogs.capture().clear();
    // Written straight to the served folder without a signature, since the file must already be
    // refused when it is read.
    wdtest::writeFile(fServed + "/version.xml", hostile.bytes);
    // An empty list, as for a server that cannot be reached. A file that is readable but fails
    // verification gives kNoUpdate for each bundle instead.
    EXPECT_TRUE(check(criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")})).empty());
    EXPECT_TRUE(logged("Failed to load version.xml from the server")) << loggedLines();
  }
}

TEST_F(UpdateCheckTest, RefusedArchivesAndSwappedFilesWriteNothingOutside) {
  const std::string archivePath = bundleArchivePath("Acme");
  // A path outside the temporary root. The process ID keeps test runs on one machine apart. An
  // entry with this name could land at the real path or below the root, so both places are looked
  // at.
  const std::string outside = "/tmp/wd-ota-escape-" + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::string options;
    std::string line;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get both
    // paths as arguments.
    void (*swap)(const std::string& hostArchive, const std::string& served) = nullptr;
  };
  // The link at Payload/Acme.bundle/out starts in Acme.bundle: two steps up reach the top of the
  // unpacked folder, the third leaves it. The byte cap is 64 * 1024 * 1024 = 67108864, and the
  // archive holds one byte more. The 10000 added entries exceed their cap together with the
  // bundle's own. The names x and ./x are one file once the path is normalized.
  const Case cases[] = {
      {"an entry ../escape", "--file ../escape=x --file Payload/Acme.bundle/../../escape2=x", "entry name leads out: ../escape"},
      {"an absolute path", "--file " + outside + "=x", "entry name leads out: " + outside},
      {"a link leading out", "--link Payload/Acme.bundle/out=../../../escape", "link leads out: Payload/Acme.bundle/out"},
      {"an absolute link", "--link Payload/Acme.bundle/etc=/etc", "link leads out: Payload/Acme.bundle/etc"},
      {"past the byte cap", "--zeros Payload/Acme.bundle/big=67108865", "more than 67108864 bytes unpacked"},
      {"past the entry cap", "--many 10000", "more than 10000 entries"},
      {"two entries of one name", "--file Payload/Acme.bundle/x=a --file Payload/Acme.bundle/./x=b",
       "two entries of one name: Payload/Acme.bundle/./x"},
      {"replaced by a link after the download", kFourStrings, "is not a regular file",
       [](const std::string& hostArchive, const std::string& served) {
         // The digest still matches when read through the link, so it is the file type that must
         // give the swap away.
         fs::remove(hostArchive);
         fs::create_symlink(served + "/Acme.kzbl", hostArchive);  // the very same bytes, through a link
       }},
      {"replaced by another file after the download", kFourStrings, "Verification failed for the downloaded bundle",
       [](const std::string& hostArchive, const std::string& served) {
         // copy_file does not overwrite an existing file by default, so the downloaded one has to
         // go first.
         fs::remove(hostArchive);
         fs::copy_file(served + "/Other.kzbl", hostArchive);
       }},
  };
  // A well-formed archive that also holds a bundle named Acme. If the swap went unnoticed, its
  // texts would show up in a notice.
  archive("Other.kzbl", "Acme", "--strings CBMessageTitle=Evil --strings CBMessageBody=Evil --strings CBMessageAcceptButton=Evil");
  for (const Case& c : cases) {
    fLogs.capture().clear();
    const std::string digest = archive("Acme.kzbl", "Acme", c.options);
    serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({{"Wristlet4,2", D({{"9.0", version(url("Acme.kzbl"), digest, "13")}})}})}})}})}}));
    const std::string served = fServed;
    const std::string host = fRoot(archivePath);
    auto swap = c.swap;
    // Set anew for every case, even without a swap, so that the function of the case before is not
    // called again. The paths are captured by value.
    bundleupdate::testing::setAfterDownloadForTesting([swap, served, host](const std::string&) {
      if (swap) swap(host, served);
    });
    BundleUpdateResults results = check(criteria("Wristlet4,2", true, {named("Acme", BundleType::kCarrier, "12")}));
    ASSERT_EQ(results.size(), 1u) << c.what << "\n" << loggedLines();
    // Not kDownloadFailed: the download itself was verified and fine. These archives are turned
    // down afterwards, when the saved file is opened and unpacked, and a swapped file is caught
    // because it is verified again at that point.
    EXPECT_EQ(results[0].second, R::kNewUpdateFailed) << c.what << "\n" << loggedLines();
    bool found = false;
    // The expected text is only a part of the line, so whole-line matching would not find it.
    for (const auto& l : fLogs.texts("cb.update")) found = found || l.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": " << c.line << "\n" << loggedLines();
    // The copy failure is expected only where unpacking began; a swapped file is turned down
    // before that.
    if (!c.swap) {
      EXPECT_TRUE(logged("MANIX copy failed from " + archivePath)) << c.what;
    }
    // The notice takes its texts from the unpacked bundle, so none may appear for a refused
    // archive.
    EXPECT_TRUE(notices().empty()) << c.what;
    for (const char* p : {"/tmp/escape", "/escape", "/escape2", "/tmp/escape2", "/var/wireless/escape"}) {
      // symlink_status looks at the link itself. With a plain exists(), a link whose target is
      // missing would count as nothing written.
      EXPECT_FALSE(fs::exists(fs::symlink_status(fRoot(p)))) << c.what << ": " << p;
    }
    EXPECT_FALSE(fs::exists(outside)) << c.what;
    EXPECT_FALSE(fs::exists(fRoot(outside))) << c.what;
    expectNothingLeft(c.what);
  }
}

// "d/l" leads back to Payload, so a text that by name stays inside ("d/l/d/l/d/l/../../../evil")
// really climbs out of the unpacked folder: an archive whose link steps through another link is
// refused, and the strings of the folder outside never reach the alert.
TEST_F(UpdateCheckTest, ALinkThatStepsThroughAnotherLinkIsRefused) {
  // The folder outside holds a full set of strings, so following the link would produce a visible
  // notice and not just a missing-strings failure.
  wdtest::writeFile(fRoot("/evil/en.lproj/CBMessage.strings"),
                    "\"CBMessageTitle\" = \"Evil\";\n\"CBMessageBody\" = \"Evil\";\n\"CBMessageAcceptButton\" = \"Evil\";\n");
  wdtest::writeFile(fRoot("/evil/Info.plist"), "<plist><dict/></plist>");
  // By name, d/l/d/l/d/l/../../../evil is Payload/d/l/d/evil. On disk each d/l leads back to
  // Payload, so the three steps up go to the CBTemp folder, to /tmp and to the root, and evil is
  // the folder written above. The archive's real bundle is called Decoy to leave the name
  // Acme.bundle free for the link.
  const std::string digest =
      archive("Acme.kzbl", "Decoy", "--link Payload/d/l=.. --link Payload/Acme.bundle=d/l/d/l/d/l/../../../evil");
  serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({{"Handrel", D({{"9.0", version(url("Acme.kzbl"), digest, "13")}})}})}})}})}}));
  BundleUpdateResults results = check(criteria("Wristlet8,1", true, {named("Acme", BundleType::kCarrier, "12")}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].second, R::kNewUpdateFailed);
  EXPECT_TRUE(logged("Unpacking " + bundleArchivePath("Acme") + " stopped: link passes through another link: "
                     "Payload/Acme.bundle")) << loggedLines();
  // Passes with no notice at all; what counts is that none carries the outside texts.
  for (const std::string& n : notices()) EXPECT_EQ(n.find("Evil"), std::string::npos) << n;
  expectNothingLeft("link through a link");
}

TEST_F(UpdateCheckTest, AnArchiveWithALinkInsideIsUnpackedAndItsMessageShown) {
  // The link Base points to en.lproj beside it and stays in the bundle, so it must not be refused
  // as the links that lead out are.
  const std::string digest = archive("Acme.kzbl", "Acme", kFourStrings + " --link Payload/Acme.bundle/Base=en.lproj");
  serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({{"Handrel", D({{"9.0", version(url("Acme.kzbl"), digest, "13")}})}})}})}})}}));
  bundleupdate::testing::setAfterDownloadForTesting([&](const std::string&) {
    // The private folder is made after this point; the archive is still in place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fRoot(bundleArchivePath("Acme")))));
  });
  BundleUpdateResults results = check(criteria("Wristlet8,1", true, {named("Acme", BundleType::kCarrier, "12")}));
  ASSERT_EQ(results.size(), 1u);
  // As in the other accepted cases, this result comes after the notice; the logged acceptance is
  // what shows that unpacking worked.
  EXPECT_EQ(results[0].second, R::kNewUpdateFailed);
  EXPECT_TRUE(logged("User has accepted the update, will install the update")) << loggedLines();
  EXPECT_TRUE(logged("Bundle source dir: /var/wireless/Library, dest dir: /tmp, file name: Acme.kzbl, "
                     "bundle path in mobile: " + bundleArchivePath("Acme")));
  expectNothingLeft("link inside");
}

// Every file, folder and link under `top`, by relative name, with contents or link targets.
std::map<std::string, std::string> treeOf(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string name = fs::relative(e.path(), top).string();
    // Asked first, because is_directory() follows links and would report a link to a folder as a
    // folder. The iterator does not descend into linked folders by default, so their contents are
    // not listed twice.
    if (e.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[name] = "/";
    } else {
      out[name] = wdtest::readFile(e.path().string());
    }
  }
  return out;
}

// Entry names are UTF-8 whatever the daemon's locale (it never sets one): the tree unpacked for
// the update equals what bsdtar makes of the same archive in a UTF-8 locale.
TEST_F(UpdateCheckTest, UtfEightEntryNamesUnpackAsBsdtarUnpacksThem) {
  if (!wdtest::runShell("command -v bsdtar")) GTEST_SKIP() << "no bsdtar on this machine";
  // The names use UTF-8 sequences of two, three and four bytes, and one is a link whose name and
  // target are both outside ASCII. A hex escape takes in every hex digit that follows, so each one
  // here is followed by another character.
  const std::string names =
      " --file Payload/Acme.bundle/\xc3\xa9.txt=accent"
      " --file Payload/Acme.bundle/\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.txt=cjk"
      " --file Payload/Acme.bundle/\xf0\x9f\x98\x80=astral"
      " --link Payload/Acme.bundle/l\xc3\xafnk=\xc3\xa9.txt";
  const std::string digest = archive("Acme.kzbl", "Acme", kFourStrings + names);
  serveVersions(D({{kTable, D({{"Acme", D({{"ByProductType", D({{"Tablor", D({{"9.0", version(url("Acme.kzbl"), digest, "13")}})}})}})}})}}));

  // The unpacked folder exists while the user is asked: take its tree then.
  std::map<std::string, std::string> unpacked;
  // Takes the place of the fixture's sink, so notices() stays empty in this test.
  ts::setLogSink([&](int, std::string_view line) {
    // Only the first notification counts; once a tree has been taken, later lines leave it as it
    // is.
    if (line.find("User notification: ") != 0 || !unpacked.empty()) return;
    for (const auto& e : fs::directory_iterator(fRoot("/tmp"))) {
      if (e.path().filename().string().rfind("CBTemp.", 0) == 0) unpacked = treeOf(e.path());
    }
  });
  BundleUpdateResults results = check(criteria("Wristlet4,2", false, {named("Acme", BundleType::kCarrier, "12")}));
  // Put back here because the lambda writes to a local of this test, which is gone by the time
  // TearDown runs.
  ts::setLogSink(fPreviousSink);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].second, R::kNewUpdateFailed);
  EXPECT_FALSE(logged("Unpacking " + bundleArchivePath("Acme") + " stopped")) << loggedLines();
  EXPECT_TRUE(logged("Installation is needed for the bundle at " + bundleArchivePath("Acme"))) << loggedLines();

  const std::string reference = fRoot("/bsdtar");
  fs::create_directories(reference);
  // bsdtar unpacks into the current folder, hence the cd; the && keeps it from unpacking elsewhere
  // if that fails.
  ASSERT_TRUE(wdtest::runShell("cd " + quoted(reference) + " && LC_ALL=C.UTF-8 bsdtar -xf " + quoted(fServed + "/Acme.kzbl")));
  const auto expected = treeOf(reference);
  // Covers names, file contents and link targets at once, and fails if either side has an entry
  // more.
  EXPECT_EQ(unpacked, expected);
  // Guards the reference itself: two trees with equally mangled names would also compare equal.
  EXPECT_EQ(expected.count("Payload/Acme.bundle/\xc3\xa9.txt"), 1u);
  EXPECT_EQ(expected.count("Payload/Acme.bundle/\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.txt"), 1u);
  expectNothingLeft("UTF-8 names");
}

}  // namespace
