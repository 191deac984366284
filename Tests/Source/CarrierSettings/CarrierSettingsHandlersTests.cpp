// The carrier-settings requests against the request server of this process, sent by copies of
// vemoctl with different permissions, with a carrier file under a temporary root, the model-mask
// gates set, and fakes for the subscriber side, the SIM query and the bundle look-up. The build
// is an internal one, so the server logs whole replies.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/CarrierSettings/CarrierSettingsHandlers.h"
#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/Files.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

namespace {

namespace fs = std::filesystem;

// The tests clear bits from this mask to switch parts off: without 0x40 a property request is
// answered with an empty object, and without 0x8000 the bundle info loses the ICCID. Leaving 0x40
// alone makes the credential request answer false.
constexpr uint32_t kAllGates = 0x40 | 0x2000 | 0x8000;

class FakeSim final : public SimModel {
 public:
  explicit FakeSim(std::string iccid) : fIccid(std::move(iccid)) {}
  std::string copyIccid() override { return fIccid; }

 private:
  std::string fIccid;
};

using SimRadio = wdtest::SimRadioModule;

// The PIN and lock calls do nothing, because the handlers are only tested for how they read the
// two slot states. Any slot number other than kSimCard1x gets the GW state, so a request for an
// unexpected slot would not fail here.
class FakeSimStates final : public SubscriberInterface {
 public:
  FakeSimStates(subscriber::SimState gw, subscriber::SimState oneX) : fGw(gw), f1x(oneX) {}
  void changePin(const std::string&, const std::string&) override {}
  void saveSimLock(bool, const std::string&) override {}
  void fetchSimLock() override {}
  subscriber::SimState getSimState(int32_t slot) override { return slot == subscriber::kSimCard1x ? f1x : fGw; }

 private:
  subscriber::SimState fGw;
  subscriber::SimState f1x;
};

// The look-up has to arrive on the interface's own queue, or assertCurrent objects. The profile is
// fixed when the fake is made, so a test installs a new fake for each profile it wants.
class FakePellack final : public PellackInterface {
 public:
  explicit FakePellack(std::optional<PellackProfileDetails> profile) : fProfile(std::move(profile)) {}
  std::optional<PellackProfileDetails> copyProfileDetails(uint32_t slot) override {
    queue()->assertCurrent();
    askedSlot = static_cast<int>(slot);
    return fProfile;
  }
  // Written on the interface's queue and read by the test's thread, hence atomic. It stays at -1
  // until a look-up comes, so a check for slot 0 also proves that the handler asked at all.
  std::atomic<int> askedSlot{-1};

 private:
  std::optional<PellackProfileDetails> fProfile;
};

// Keeps three cases apart: flag true, flag false, and a profile that exists but carries no flag.
PellackProfileDetails profileWithFlag(std::optional<bool> active) {
  PellackProfileDetails p;
  p.fActive = active;
  return p;
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// The keys are picked to differ in treatment: AttachAPN is public and holds a password for the
// redaction test, while DeviceManagement needs the carrier-settings permission. The title
// "Account" becomes the first half of the localisation key Account_MYACCOUNTURLTITLE, so changing
// it means changing the string tables in the bookmark test too.
const char* const kCarrierFile = R"(<dict>
  <key>AttachAPN</key><dict><key>apn</key><string>internet.example</string><key>password</key><string>s3cr3t-apn-pw</string></dict>
  <key>DeviceManagement</key><dict><key>Enabled</key><true/></dict>
  <key>MyAccountURL</key><string>https://account.example/</string>
  <key>MyAccountURLTitle</key><string>Account</string>
  <key>CarrierBookmarks</key><array><dict><key>URL</key><string>https://help.example/</string></dict></array>
</dict>)";

// Requests go to the settings object shared by the whole process, so SetUp loads the standard
// carrier file again for each test. A test may therefore load another file without restoring the
// first.
class CarrierSettingsRequests : public wdtest::RestFixture {
 protected:
  std::shared_ptr<hvu::LogServer> makeLogServer() override { return HvLogServer::getInstance(); }
  // Writes one entry per named client, tied to the user id this process runs under. The
  // "public-client" the tests also send from is left out on purpose: it stands for a caller with
  // no permissions granted.
  void prepareRoot() override {
    std::string entries;
    const std::pair<const char*, const char*> clients[] = {
        {"spi-client", R"("spi")"},
        {"carrier-client", R"("spi", "carrier-settings")"},
        {"identity-client", R"("identity")"},
    };
    for (const auto& [name, granted] : clients) {
      // The separator is empty for the first entry only, which keeps the array valid JSON. For
      // "spi-client" the entry names /usr/bin/spi-client and grants the list ["spi"].
      entries += std::string(entries.empty() ? "" : ",\n") + R"({"executable": "/usr/bin/)" + name +
                 R"(", "uid": )" + std::to_string(::geteuid()) +
                 R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": [)" + granted + "]}}";
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its mode is set. The chmod then makes the mode 0644 whatever umask the test runs
    // under.
    std::ofstream(fRoot("/etc/vemo/entitlements.json")) << "{\"entries\": [" << entries << "]}";
    ::chmod(fRoot("/etc/vemo/entitlements.json").c_str(), 0644);
  }
  void SetUp() override {
    // An internal build (read once per process, before the log server is made).
    fs::create_directories(fRoot("/etc/quiddle"));
    // The directory has to exist first: an ofstream does not create missing directories and would
    // fail here without any error being reported.
    std::ofstream(fRoot("/etc/quiddle/DeviceDescription.plist"))
        << plist("<dict><key>InternalBuild</key><true/></dict>");
    fs::create_directories(fRoot("/var/wireless/Library/Preferences"));
    SimRadio::installed();
    RestFixture::SetUp();
    setModelMask(kAllGates);
    loadCarrierFile(kCarrierFile);
  }
  // The mask, the fakes and the look-up are process-wide and would otherwise leak into the next
  // test. The look-up of the bundle-info test also refers to local variables of that test, so no
  // bundle-info request may be sent between the end of the test body and this reset.
  void TearDown() override {
    setModelMask(0);
    installSubscriberInterfaceForTesting(nullptr);
    installPellackInterfaceForTesting(nullptr);
    setPlatformQueryForTesting({});
    CarrierBundleInterface::setLookupForTesting({});
    CarrierBundleInterface::setCarrierBundlePathForTesting("");
    SimRadio::installed().setSim(nullptr);
    RestFixture::TearDown();
  }

  // Replaces the whole carrier dictionary, so keys from the earlier file are gone afterwards, not
  // merged. The file is written under the temporary root, but the settings get the path without
  // that root.
  void loadCarrierFile(const std::string& body) {
    fs::create_directories(fRoot("/bundles"));
    wdtest::writeFile(fRoot("/bundles/carrier.plist"), plist(body));
    auto settings = CarrierSettings::instance();
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
    // Loading happens on the settings' queue. This empty task waits behind it, so a request sent
    // after the return sees the new file.
    settings->executeSync([] {});
  }
  // A bundle at /bundles/<name> with an English "carrier" table, linked as the carrier bundle.
  // (The localization handler keeps a table once read, so each table gets a bundle of its own.)
  void linkBundleWithTable(const std::string& name, const std::string& bytes) {
    // As with the carrier file, the table is written below the temporary root while the bundle
    // path handed over leaves the root out.
    fs::create_directories(fRoot("/bundles/" + name + "/en.lproj"));
    wdtest::writeFile(fRoot("/bundles/" + name + "/en.lproj/carrier.strings"), bytes);
    CarrierBundleInterface::setCarrierBundlePathForTesting("/bundles/" + name);
  }
  size_t count(const std::string& text) { return logged(text); }
};

TEST_F(CarrierSettingsRequests, TheUnitRegistersFiveReplyRequestsWithTheirPermissions) {
  // A fake registry records the registrations, so names, order and permissions are checked without
  // sending a request.
  wdtest::FakeRequestHandlerRegistry registry;
  installCarrierSettingsHandlers(registry);
  EXPECT_EQ(registry.expectInOrder({
                {"kCarrierSettingsGetProperty", true, kPermissionPublic},
                {"kCarrierSettingsGetBookmarks", true, kPermissionPublic},
                {"kCarrierSettingsIsUimRequired", true, kPermissionSpi},
                {"kCarrierSettingsIsPhoneNumberCredentialValid", true, kPermissionSpi},
                {"kCarrierSettingsGetBundleInfo", true, kPermissionIdentity},
            }),
            0u);
}

// Two kinds of missing answer are kept apart. A key that is not permitted gets the same null as a
// key that does not exist, so the caller cannot tell which it was, while a request without a
// usable key string gets an empty object.
TEST_F(CarrierSettingsRequests, GetPropertyAnswersPublicKeysToEveryoneAndTheRestOnlyWithCarrierSettings) {
  // The client receives the password as it stands in the file; the redaction checked in the next
  // test concerns the log line only.
  const std::string apn = R"({"kCarrierSettingsKey":{"apn":"internet.example","password":"s3cr3t-apn-pw"}})";
  const std::string dm = R"({"kCarrierSettingsKey":{"Enabled":true}})";
  struct Case {
    const char* client;
    const char* request;
    std::string reply;
  } cases[] = {
      {"public-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"AttachAPN"})", apn},
      {"public-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"DeviceManagement"})",
       R"({"kCarrierSettingsKey":null})"},
      {"spi-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"DeviceManagement"})",
       R"({"kCarrierSettingsKey":null})"},
      {"carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"DeviceManagement"})", dm},
      {"carrier-client",
       R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"DeviceManagement","kActiveServiceProvider":1})",
       dm},
      {"carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"NoSuchKey"})",
       R"({"kCarrierSettingsKey":null})"},
      // No usable key: an empty reply.
      {"carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty"})", "{}"},
      {"carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":null})", "{}"},
      {"carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":7})", "{}"},
      {"carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":["AttachAPN"]})", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client) + " " + c.request);
    EXPECT_EQ(send(c.client, c.request), c.reply);
  }
  // Without the gate nothing is answered, whoever asks.
  setModelMask(kAllGates & ~0x40u);
  EXPECT_EQ(send("carrier-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"AttachAPN"})"),
            "{}");
}

TEST_F(CarrierSettingsRequests, TheFullReplyLineRedactsTheAttachAPNPassword) {
  // The build type is read once per process. If something read it before this fixture wrote its
  // property list, the server does not log full replies and the lines counted below would never
  // appear.
  if (!wdVemoServerFullDumps()) GTEST_SKIP() << "build type fixed earlier in this process";
  send("public-client", R"({"kRequest":"kCarrierSettingsGetProperty","kCarrierSettingsKey":"AttachAPN"})");
  EXPECT_EQ(count("reply to request 'kCarrierSettingsGetProperty'. Full reply: "), 1u);
  EXPECT_EQ(count("<redacted>"), 1u);
  // Finding the APN name once shows that the dictionary really was written to the log, so the zero
  // count for the password below is not just the result of a missing dump.
  EXPECT_EQ(count("internet.example"), 1u);
  EXPECT_EQ(count("s3cr3t-apn-pw"), 0u);
}

// The title is looked up as the carrier's title plus _MYACCOUNTURLTITLE. When the table has no
// such entry, or there is no table or bundle, the plain title "Account" is sent under the
// localised key, so the link is never lost for want of a translation.
TEST_F(CarrierSettingsRequests, BookmarksCarryTheAccountLinkWithItsLocalisedTitle) {
  const std::string bookmarks = R"("CarrierBookmarks":[{"URL":"https://help.example/"}])";
  struct Case {
    const char* name;
    const char* bundle;
    const char* table;  // the bundle's "carrier" table; null: none
    std::string title;
  } cases[] = {
      {"a localised entry", "A.bundle", "\"Account_MYACCOUNTURLTITLE\" = \"My account\";\n", "My account"},
      {"no entry for the title", "B.bundle", "\"Other_MYACCOUNTURLTITLE\" = \"Other\";\n", "Account"},
      {"a bundle without the table", "C.bundle", nullptr, "Account"},
      {"no bundle linked (this device)", "", nullptr, "Account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.table) {
      linkBundleWithTable(c.bundle, c.table);
    } else {
      // The C.bundle case still gets an en.lproj directory, so what is missing there is the table
      // itself and not the language.
      const std::string path = *c.bundle ? std::string("/bundles/") + c.bundle : "";
      if (!path.empty()) fs::create_directories(fRoot(path + "/en.lproj"));
      CarrierBundleInterface::setCarrierBundlePathForTesting(path);
    }
    // The log runs on through the cases, so each one compares with the count before its own
    // request. The third case, for example, starts at 2 and must end at 3: one localisation
    // attempt per request, even with nothing to find.
    const size_t asked = count("String to localize: Account_MYACCOUNTURLTITLE");
    EXPECT_EQ(send("public-client", R"({"kRequest":"kCarrierSettingsGetBookmarks"})"),
              R"({"kCarrierSettingsBookmarks":{"MyAccountURLTitle_Localized":")" + c.title +
                  R"(","MyAccountURL":"https://account.example/",)" + bookmarks + "}}");
    EXPECT_EQ(count("String to localize: Account_MYACCOUNTURLTITLE"), asked + 1);
  }
  // These totals cover the whole loop: four cases log the link and the plain title, but only the
  // first has a translation that yields "My account".
  EXPECT_EQ(count("URL: https://account.example/"), 4u);
  EXPECT_EQ(count("URL Title: Account"), 4u);
  EXPECT_EQ(count("Localized string: My account"), 1u);
}

// The link needs both the URL and its title, and either one missing drops it without touching the
// bookmarks. Bookmarks are passed on only when they are an array; a plain string is left out, and
// the reply still holds an empty dictionary.
TEST_F(CarrierSettingsRequests, BookmarksWithoutATitleOrALinkLeaveTheLinkOut) {
  struct Case {
    const char* name;
    const char* file;
    const char* reply;
    const char* line;
  } cases[] = {
      {"a link without its title",
       R"(<dict><key>MyAccountURL</key><string>https://account.example/</string>
          <key>CarrierBookmarks</key><array><string>b</string></array></dict>)",
       R"({"kCarrierSettingsBookmarks":{"CarrierBookmarks":["b"]}})", "Unable to copy the carrier bundle URL"},
      {"bookmarks that are no array",
       R"(<dict><key>MyAccountURL</key><string>https://account.example/</string>
          <key>CarrierBookmarks</key><string>b</string></dict>)",
       R"({"kCarrierSettingsBookmarks":{}})", "Unable to copy the carrier bundle URL"},
      {"no link", R"(<dict><key>MyAccountURLTitle</key><string>Account</string></dict>)",
       R"({"kCarrierSettingsBookmarks":{}})", "There is no account url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loadCarrierFile(c.file);
    const size_t before = count(c.line);
    EXPECT_EQ(send("public-client", R"({"kRequest":"kCarrierSettingsGetBookmarks"})"), c.reply);
    EXPECT_EQ(count(c.line), before + 1);
  }
  // The title is not localised in any of these cases, since the handler gives up on the link
  // before that step.
  EXPECT_EQ(count("String to localize:"), 0u);
  // With the gates closed the reply lacks even the kCarrierSettingsBookmarks key, unlike the empty
  // dictionary an open gate gives when there is nothing to show.
  setModelMask(0);
  EXPECT_EQ(send("public-client", R"({"kRequest":"kCarrierSettingsGetBookmarks"})"), "{}");
}

// Permissions do not include one another: the identity client is refused the UIM request with an
// error but may ask for the bundle info. That answer is an empty array because this test installs
// no platform query.
TEST_F(CarrierSettingsRequests, UimIsNeverRequiredAndIdentityAloneIsNotEnoughToAsk) {
  EXPECT_EQ(send("spi-client", R"({"kRequest":"kCarrierSettingsIsUimRequired"})"),
            R"({"kCarrierSettingsIsUimRequired":false})");
  EXPECT_EQ(send("identity-client", R"({"kRequest":"kCarrierSettingsIsUimRequired"})"), R"({"kPosixError":13})");
  EXPECT_EQ(send("identity-client", R"({"kRequest":"kCarrierSettingsGetBundleInfo"})"),
            R"({"kCarrierSettingsBundleInfo":[]})");
}

// The 1x slot is looked at first, and the GW slot counts only when the 1x slot holds no usable
// state. Ready and detected cards make the credential valid; locked and dead ones are present but
// not valid.
TEST_F(CarrierSettingsRequests, TheCredentialIsValidOnlyWithAUsableCard) {
  using subscriber::SimState;
  struct Case {
    const char* name;
    SimState gw;
    SimState oneX;
    bool valid;
    // The log line tells which slot decided. In the second case the GW slot is blocked, but the 1x
    // slot is ready (state 6), so the line names the 1x card and the answer is valid.
    std::string line;
  } cases[] = {
      {"1x slot locked", subscriber::kSimStateReady, subscriber::kSimStateLocked, false,
       "1x Card is present, state: 3, valid: 0"},
      {"1x slot ready wins over the GW slot", subscriber::kSimStateBlocked, subscriber::kSimStateReady, true,
       "1x Card is present, state: 6, valid: 1"},
      {"GW slot detected", subscriber::kSimStateDetected, subscriber::kSimStateNoSim, true,
       "GW Card is present, state: 2, valid: 1"},
      {"GW slot dead", subscriber::kSimStateDead, subscriber::kSimStateUnknown, false,
       "GW Card is present, state: 8, valid: 0"},
      {"neither present", subscriber::kSimStateInsertedBlank, subscriber::kSimStateNoSim, false,
       "No Sim Card is present"},
      {"a state outside the enumeration", static_cast<SimState>(42), subscriber::kSimStateNoSim, false,
       "No Sim Card is present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installSubscriberInterfaceForTesting(std::make_shared<FakeSimStates>(c.gw, c.oneX));
    const std::string answer = "phone calls allowed = " + std::to_string(c.valid ? 1 : 0);
    // Taken before the request because lines repeat between cases: "No Sim Card is present" is
    // expected from two of them.
    const size_t lines = count(c.line);
    const size_t answers = count(answer);
    EXPECT_EQ(send("spi-client", R"({"kRequest":"kCarrierSettingsIsPhoneNumberCredentialValid"})"),
              std::string(R"({"kCarrierSettingsIsPhoneNumberCredentialValid":)") + (c.valid ? "true" : "false") + "}");
    EXPECT_EQ(count(c.line), lines + 1);
    EXPECT_EQ(count("UIM is not required, not service provisioned, " + answer), answers + 1);
  }
  // No subscriber interface (this device): no card, so false.
  installSubscriberInterfaceForTesting(nullptr);
  EXPECT_EQ(send("spi-client", R"({"kRequest":"kCarrierSettingsIsPhoneNumberCredentialValid"})"),
            R"({"kCarrierSettingsIsPhoneNumberCredentialValid":false})");
  // Without the registration gate: false at once, without looking at the cards.
  installSubscriberInterfaceForTesting(std::make_shared<FakeSimStates>(subscriber::kSimStateReady, subscriber::kSimStateNoSim));
  // Only the 0x40 bit stays set. The fake still reports a ready GW card, which would make the
  // answer true if the handler looked at it.
  setModelMask(0x40);
  const size_t before = count("UIM is not required");
  EXPECT_EQ(send("spi-client", R"({"kRequest":"kCarrierSettingsIsPhoneNumberCredentialValid"})"),
            R"({"kCarrierSettingsIsPhoneNumberCredentialValid":false})");
  EXPECT_EQ(count("UIM is not required"), before);
  // No baseline is needed: the only case above with a ready GW slot is decided by its 1x slot, so
  // this line must not occur anywhere in the test.
  EXPECT_EQ(count("GW Card is present, state: 6"), 0u);
}

// The network's GIDs and those read from the SIM differ on purpose, BA01 against BA01490000, so a
// test can tell which of the two reached the look-up and which the reply.
PlatformQueryAnswer fullAnswer() {
  PlatformQueryAnswer a;
  a.imsi = "310410123456789";
  a.mcc = "310";
  a.mnc = "410";
  a.gid1 = "BA01";
  a.gid2 = "FF";
  a.simGid1 = "BA01490000";
  a.simGid2 = "FFFF";
  return a;
}

TEST_F(CarrierSettingsRequests, BundleInfoDescribesTheSimAndTheBundleThatFitsIt) {
  // The look-up is called while a request is being served, outside the test's own thread, so the
  // recorded criteria are shared under this lock.
  std::mutex lock;
  std::vector<std::string> criteria;
  CarrierBundleInterface::setLookupForTesting([&](TsDictionaryRef c) {
    std::lock_guard<std::mutex> held(lock);
    criteria.push_back(hvu::ts::show(c));
    BundleLookupResult r;
    // Only MNC 410 finds a bundle. Any other network gets an empty result, which the handler has
    // to turn into the unknown bundle.
    if (hvu::ts::asStdString(TsDictionaryGetValue(c, TSSTR("MNC"))) == "410") {
      r.fName = "Example_US.bundle";
      r.fIdentifier = "com.example.us";
      r.fVersion = "47.1";
    }
    return r;
  });
  const std::string ask = R"({"kRequest":"kCarrierSettingsGetBundleInfo"})";
  const std::string simPart =
      R"("InternationalMobileSubscriberIdentity":"310410123456789","MCC":"310","MNC":"410",)";

  setPlatformQueryForTesting(fullAnswer);
  EXPECT_EQ(send("identity-client", ask),
            R"({"kCarrierSettingsBundleInfo":[{)" + simPart +
                R"("SIMGID1":"BA01490000","SIMGID2":"FFFF","TsBundleIdentifier":"com.example.us","TsBundleVersion":"47.1"}]})");
  {
    // The inner block releases the lock before the next request. Held any longer, it would block
    // the look-up, and the request would wait for it without end.
    std::lock_guard<std::mutex> held(lock);
    ASSERT_EQ(criteria.size(), 1u);
    // The look-up gets the network's GIDs, not the SIM files'.
    EXPECT_NE(criteria[0].find("BA01;"), std::string::npos) << criteria[0];
    EXPECT_EQ(criteria[0].find("BA01490000"), std::string::npos) << criteria[0];
  }

  // A SIM model gives the ICCID, with the SIM-model gate only.
  SimRadio::installed().setSim(std::make_shared<FakeSim>("8901410123456789012"));
  EXPECT_NE(send("identity-client", ask).find(R"("IntegratedCircuitCardIdentity":"8901410123456789012")"),
            std::string::npos);
  // The same SIM is still installed, so the ICCID can only be missing because of the gate.
  setModelMask(kAllGates & ~0x8000u);
  EXPECT_EQ(send("identity-client", ask).find("IntegratedCircuitCardIdentity"), std::string::npos);
  setModelMask(kAllGates);
  SimRadio::installed().setSim(std::make_shared<FakeSim>(""));
  EXPECT_EQ(send("identity-client", ask).find("IntegratedCircuitCardIdentity"), std::string::npos);

  // No bundle fits: the unknown bundle; unknown SIM files are left out.
  setPlatformQueryForTesting([] {
    // The IMSI and the SIM's GIDs stay unset and must not appear in the reply, not even as null.
    // The network GID "AA" serves the look-up only, so it is absent from the reply as well.
    PlatformQueryAnswer a;
    a.mcc = "001";
    a.mnc = "01";
    a.gid1 = "AA";
    return a;
  });
  EXPECT_EQ(send("identity-client", ask),
            R"({"kCarrierSettingsBundleInfo":[{"MCC":"001","MNC":"01","TsBundleIdentifier":"com.vorlane.Unknown","TsBundleVersion":"0.0"}]})");

  // Without an MNC there is no entry and no look-up.
  setPlatformQueryForTesting([] {
    // Everything but the MNC is kept, which shows that its absence alone is enough to empty the
    // answer.
    PlatformQueryAnswer a = fullAnswer();
    a.mnc.reset();
    return a;
  });
  // Earlier requests have already added criteria, so the check is that this number does not grow.
  const size_t lookUps = criteria.size();
  const size_t empty = count("No Carrier ID or SIM Info, returning an empty array");
  EXPECT_EQ(send("identity-client", ask), R"({"kCarrierSettingsBundleInfo":[]})");
  EXPECT_EQ(count("No Carrier ID or SIM Info, returning an empty array"), empty + 1);
  std::lock_guard<std::mutex> held(lock);
  EXPECT_EQ(criteria.size(), lookUps);
}

// Only a flag that is present and true hides the info. No bundle look-up is installed here, so a
// reply that is not hidden names the unknown bundle.
TEST_F(CarrierSettingsRequests, AnActivePellackProfileHidesTheBundleInfo) {
  setPlatformQueryForTesting(fullAnswer);
  const std::string ask = R"({"kRequest":"kCarrierSettingsGetBundleInfo"})";
  struct Case {
    const char* name;
    std::optional<PellackProfileDetails> profile;
    bool hidden;
  } cases[] = {
      {"an active profile", profileWithFlag(true), true},
      {"an inactive profile", profileWithFlag(false), false},
      {"a profile without the flag", profileWithFlag(std::nullopt), false},
      {"no profile", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test keeps its own reference to the fake so that it can read the asked slot after the
    // reply.
    auto pellack = std::make_shared<FakePellack>(c.profile);
    installPellackInterfaceForTesting(pellack);
    const size_t lines = count("Pellack active, not providing any info to get bundle info");
    const std::string reply = send("identity-client", ask);
    if (c.hidden) {
      EXPECT_EQ(reply, R"({"kCarrierSettingsBundleInfo":[]})");
    } else {
      EXPECT_NE(reply.find(R"("TsBundleIdentifier":"com.vorlane.Unknown")"), std::string::npos) << reply;
    }
    // The line must appear once when the info is hidden and not at all otherwise, so the count is
    // compared in the cases that answer normally too.
    EXPECT_EQ(count("Pellack active, not providing any info to get bundle info"), lines + (c.hidden ? 1 : 0));
    EXPECT_EQ(pellack->askedSlot.load(), 0);  // the product configuration's slot
  }
}

}  // namespace
