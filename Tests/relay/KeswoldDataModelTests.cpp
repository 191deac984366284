// The relay data model through a small control that records its slots, on the real
// phone-services storage and preferences under a temporary root, the real crypto service with an
// imported secret, and recording transports: keys, schema versions, writing records, receiving
// batches, the local store, the merge, the dump and the device list.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/ScriptedVyr.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "Tests/relay/RelayRecordValues.h"
#include "relay/KeswoldDataModel.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesControl.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using namespace relaytest;

// The account that start() gives the model and imports kSecret for, so the model's own keys in
// these tests read "phone.services.acct1" and "assignments.acct1".
constexpr const char* kAccount = "acct1";
// Not imported into the crypto service by any test, so a record sealed with it reaches the model
// as a value it cannot decrypt.
const Bytes kOtherSecret(32, 0x33);

// The owner: fireEventAboutCapability asks the role's can-set answer first, which is recorded.
class RecordingOwner final : public PhoneServicesMockService {
 public:
  // The default answer is enough here. What counts is that the question was asked: a batch that
  // needs no service evaluation must leave exactly one kServiceKeswold entry in fired, and one
  // that does need it must leave none.
  ServiceAnswer getServiceCanSet(Service service) override {
    fired.push_back(service);
    return {};
  }
  // Written without a lock. The batch test reads it after receive(), whose last step is an empty
  // executeSync on the control.
  std::vector<Service> fired;
};

// One absorb call: the key and the two contents (null as an empty description).
struct Absorb {
  char kind;  // 'C', 'D', 'A'
  std::string key;
  // Null both for a deletion and for a received value the model could not decrypt, such as a plain
  // string or a record under another secret.
  TsDictionarySharedRef newContent;
  // The decrypted content the store held before the update, null when the key was absent.
  TsDictionarySharedRef oldContent;
};

// A concrete model whose overridden hooks write down their arguments instead of acting on them. It
// also opens up the inherited members a test has to set or read: the account, the device
// identifier, the version counter, the transports and the crypto service.
class TestControl final : public KeswoldDataModel {
 public:
  // The constructor is private, so a control is created here and handed out behind a shared_ptr.
  static std::shared_ptr<TestControl> make(int type, const std::shared_ptr<RecordingOwner>& owner) {
    return make_shared_ptr(new TestControl(type, owner));
  }
  // Locked because waitForRefreshes reads the list from the test thread while the model may be
  // calling in from another one. The pairs tell the causes apart: a batch that asks for evaluation
  // gives {false, true}, a device identifier that arrives late gives {false, false}.
  void serviceRefresh(bool userAction, bool reprovisioning) override {
    std::lock_guard<std::mutex> held(fLock);
    refreshes.emplace_back(userAction, reprovisioning);
    fChanged.notify_all();
  }
  // The three absorb hooks share one recorder, and the letters they pass are the ones
  // recordClassLetter gives for the same kinds of key: 'C' for "phone.services.", 'D' for
  // "device.", 'A' for "assignments.".
  bool absorbNimbrelMainConfigUpdate(TsStringRef key, TsDictionaryRef n, TsDictionaryRef o) override {
    return absorb('C', key, n, o);
  }
  bool absorbNimbrelDeviceConfigUpdate(TsStringRef key, TsDictionaryRef n, TsDictionaryRef o) override {
    return absorb('D', key, n, o);
  }
  bool absorbNimbrelAssignmentsUpdate(TsStringRef key, TsDictionaryRef n, TsDictionaryRef o) override {
    return absorb('A', key, n, o);
  }
  bool reservedQuery() override { return false; }
  // Keeps the counter's value at each save, so a test sees one entry for each counted write, for
  // example {1, 2} after two updates.
  void saveLastNimbrelVersion() override { saved.push_back(fLastNimbrelVer); }

  // The raw pointers have to be taken before the moves, because a moved-from unique_ptr is null.
  // The model owns the transports from then on, so fRecords and fMessages stay valid as long as
  // the control keeps them. start() runs this on the control's queue.
  void install(std::shared_ptr<NimbrelCryptoService> crypto) {
    auto records = std::make_unique<wdtest::RecordingSync>("[records]");
    auto messages = std::make_unique<wdtest::RecordingSync>("[messages]");
    fRecords = records.get();
    fMessages = messages.get();
    fRecordsSync = std::move(records);
    fMessagesSync = std::move(messages);
    fCryptoService = std::move(crypto);
  }
  // An empty string puts the model in the state without an account, in which copyMainConfigKey and
  // copyAccountId return null.
  void setAccount(std::string account) { fAccountId = std::move(account); }
  // Plants the identifier directly, so that a test about records needs no identity service behind
  // it.
  void setDeviceId(const std::string& id) { fDeviceId = hvu::ts::makeTsStringFromStdString(id); }
  uint32_t lastVer() const { return fLastNimbrelVer; }
  // Waits until serviceRefresh was called `n` times.
  bool waitForRefreshes(size_t n) {
    // The predicate is checked before the first wait, so a refresh that came before this call is
    // not missed. The time limit turns a refresh that never comes into a false result instead of a
    // hanging test.
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(20), [&] { return refreshes.size() >= n; });
  }

  // Both pointers are null until install() and do not own what they point to.
  wdtest::RecordingSync* fRecords = nullptr;
  wdtest::RecordingSync* fMessages = nullptr;
  std::vector<Absorb> absorbs;
  std::vector<bool> absorbAnswers;  // answered in order, then false
  std::vector<std::pair<bool, bool>> refreshes;
  std::vector<uint32_t> saved;

 private:
  // The model runs on the owner's queue and gets the owner as a raw pointer. The owner must
  // therefore outlive the control, which is why the fixture releases fControl before fOwner.
  TestControl(int type, const std::shared_ptr<RecordingOwner>& owner)
      : KeswoldDataModel(type, owner->getQueue(), owner.get()) {}
  bool absorb(char kind, TsStringRef key, TsDictionaryRef n, TsDictionaryRef o) {
    // The contents are kept in shared references so that the test can still read them after the
    // model's call has returned.
    absorbs.push_back({kind, std::string(TsStringGetView(key)), TsDictionarySharedRef(n), TsDictionarySharedRef(o)});
    // The size is taken after the push, so the first call reads answer 0. With {true, true} the
    // third call finds 3 > 2 and answers false without indexing past the end.
    return absorbs.size() <= absorbAnswers.size() && absorbAnswers[absorbs.size() - 1];
  }
  std::mutex fLock;
  std::condition_variable fChanged;
};

// Shared setup for the model's tests. The role flags, the preferences cache and the identity
// backend belong to the process and not to a control, so the constructor and destructor put them
// back around each test.
class KeswoldDataModelTest : public ::testing::Test {
 protected:
  KeswoldDataModelTest() {
    processStore();
    freshRoot();
    // Takes no control as argument: what it resets lies outside the model object and would
    // otherwise carry over from the test before.
    keswold_testing::resetDeviceIdFetch();
    config().fIsPrimaryDevice = false;
    config().fIsSecondaryDevice = false;
  }
  ~KeswoldDataModelTest() override {
    // The order matters. The crypto service is released on the queue it was created on, then the
    // control goes while the owner it points to still exists, and the empty executeSync lets work
    // already queued on the owner run before the owner itself is released.
    if (fControl) fControl->executeSync([&] { fCrypto.reset(); });
    fControl.reset();
    if (fOwner) fOwner->executeSync([] {});
    fOwner.reset();
    vyr::setBackend(nullptr);  // the identity service has no device again
    config().fIsPrimaryDevice = false;
    config().fIsSecondaryDevice = false;
  }
  // The one process-wide object. The model's static functions, such as getSchemaMajor and
  // stampRecord, take their role from it, so tests of those set the flags without creating a
  // control.
  static ProductConfiguration& config() { return getProductConfiguration(); }
  // An empty platform root, with no domain remembered from the one before.
  void freshRoot() {
    // Dropping the old root first keeps the two from overlapping: a plain assignment would build
    // the new TempRoot before destroying the old one.
    fRoot.reset();
    fRoot = std::make_unique<wdtest::TempRoot>();
    ts::testing::resetPreferencesCache();
  }

  // A control of the role (0 primary, 1 secondary) with its transports and the crypto service
  // holding kSecret for kAccount (active when `active`).
  TestControl& start(int type, bool active = true) {
    // The flags are set before the owner and the control are created, so whatever these read about
    // the role while being built already fits. A type other than 0 counts as secondary.
    config().fIsPrimaryDevice = type == 0;
    config().fIsSecondaryDevice = type != 0;
    fOwner = PhoneServicesControl::makeStarted<RecordingOwner>();
    fControl = TestControl::make(type, fOwner);
    // Everything the model holds is filled in on its own queue, in one block, so no queued work
    // can meet a half-installed control.
    on([&](TestControl& c) {
      fCrypto = NimbrelCryptoService::create(std::make_unique<wdtest::RecordingSync>("[secrets]"));
      fCrypto->importSecret(kAccount, kSecret);
      // Without this step the secret is known but not chosen for writing, and updateRecord drops
      // the record because it cannot be encrypted.
      if (active) fCrypto->setActiveSecret(kAccount);
      c.install(fCrypto);
      c.setAccount(kAccount);
    });
    // The reference is good until fControl is reset, so the batch test takes a new one in each
    // round of its loop.
    return *fControl;
  }
  template <typename F>
  void on(F f) {
    // executeSync returns after the callable has run, so callers may capture their locals by
    // reference.
    fControl->executeSync([&] { f(*fControl); });
  }
  // Delivers the batch from another thread and waits until the model finished it.
  void receive(TsTypeRef records, TsTypeRef changedKeys) {
    // The end of a batch shows only in the log. This text is the common part of both endings, "-
    // service evaluation required" and "- no changes detected". It has to be counted before the
    // delivery, or a fast batch would be taken for an old one and the wait would run out.
    const char* const end = "finished processing Nimbrel data";
    const size_t before = fLog.capture().count(end);
    // The join proves that processNimbrelData has returned, not that the batch has been evaluated.
    // A null records or changedKeys passes through the casts as null.
    std::thread([&] {
      fControl->processNimbrelData(TsDictionarySharedRef(static_cast<TsDictionaryRef>(records)),
                                   hvu::ts::TsArraySharedRef(static_cast<TsArrayRef>(changedKeys)));
    }).join();
    ASSERT_TRUE(fLog.capture().waitFor(end, before + 1));
    // The end line can be written before the block that logs it is over. An empty block behind it
    // lets the rest, such as the refresh or the capability check, finish before the caller looks.
    fControl->executeSync([] {});
  }
  // The lines of logger `name` that hold `needle`.
  size_t lines(const std::string& name, const std::string& needle) const {
    // Adds 0 or 1 for each line, so a line that holds the needle twice counts once.
    size_t n = 0;
    for (const std::string& line : fLog.texts(name)) n += line.find(needle) != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order of declaration, so the root and the log server outlive
  // the owner, the control and the crypto service.
  std::unique_ptr<wdtest::TempRoot> fRoot;
  wdtest::ScopedDefaultLogServer fLog;
  std::shared_ptr<RecordingOwner> fOwner;
  std::shared_ptr<TestControl> fControl;
  std::shared_ptr<NimbrelCryptoService> fCrypto;
};

// ---- keys

TEST_F(KeswoldDataModelTest, KeysOfRecordsAndWhichBelongToThisDevice) {
  TestControl& c = start(1);
  on([&](TestControl& m) {
    EXPECT_EQ(text(m.copyRecordKey(TSSTR("assignments."), std::string("b")).get()), "assignments.b");
    EXPECT_EQ(text(m.copyMainConfigKey().get()), "phone.services.acct1");
    EXPECT_EQ(text(m.copyAssignmentsKey(std::string("x")).get()), "assignments.x");
    // With no account there is no main configuration key at all: the result is null and not the
    // bare prefix "phone.services.".
    m.setAccount("");
    EXPECT_EQ(m.copyMainConfigKey().get(), nullptr);
    EXPECT_EQ(m.copyAccountId().get(), nullptr);
    // No identity service yet: the secondary has no identifier.
    EXPECT_EQ(text(m.copyDeviceKey().get()), "device-id-is-not-yet-given");
    // An identifier passed in is used as it is, so this form works while the device's own is still
    // unknown.
    EXPECT_EQ(text(m.copyDeviceKey(TSSTR("W1")).get()), "device.W1");
  });
  // One key with the expected answers of three functions. The prefix is an input to
  // suffixAfterPrefix alone; the account and the letter are derived from the key by itself.
  struct Row {
    const char* key;
    const char* prefix;
    std::string suffix;
    std::string account;
    char letter;
  };
  // The suffix is cut by length, without comparing the start of the key: "device." has 7
  // characters, so "vvm.config.x" loses "vvm.con" and leaves "fig.x", and "dev", being shorter,
  // leaves nothing. An account comes from main configuration and assignment keys alone, so
  // "secret.a1" has the suffix "a1" but no account. Keys outside the three record classes get '?'.
  const std::vector<Row> rows = {
      {"phone.services.a1", "phone.services.", "a1", "a1", 'C'},
      {"phone.services.", "phone.services.", "", "", 'C'},
      {"assignments.a2", "assignments.", "a2", "a2", 'A'},
      {"device.D9", "device.", "D9", "", 'D'},
      {"secret.a1", "secret.", "a1", "", '?'},
      {"message.", "message.", "", "", '?'},
      {"vvm.config.x", "device.", "fig.x", "", '?'},
      {"dev", "device.", "", "", '?'},
  };
  for (const Row& r : rows) {
    auto key = hvu::ts::makeTsStringFromStdString(r.key);
    EXPECT_EQ(KeswoldDataModel::suffixAfterPrefix(key.get(), TsStringGetConstant(r.prefix)), r.suffix) << r.key;
    EXPECT_EQ(KeswoldDataModel::copyAccountFromRecordKey(key.get()), r.account) << r.key;
    EXPECT_EQ(KeswoldDataModel::recordClassLetter(key.get()), r.letter) << r.key;
  }
  EXPECT_EQ(KeswoldDataModel::accountFromMainConfigKey(TSSTR("phone.services.z")), "z");
  EXPECT_EQ(KeswoldDataModel::getSyncMode(), 1);
  EXPECT_TRUE(KeswoldDataModel::isNimbrelSignedIn());

  // The secondary passes only its own device record and messages; the primary every key.
  on([&](TestControl& m) {
    m.setDeviceId("W1");
    // Device keys are compared whole, so "device.W" does not pass for W1, while messages are
    // matched by prefix, so both "message." and "message.x" pass.
    for (auto [key, mine] : std::vector<std::pair<const char*, bool>>{{"device.W1", true},
                                                                       {"device.W2", false},
                                                                       {"message.", true},
                                                                       {"message.x", true},
                                                                       {"phone.services.acct1", false},
                                                                       {"device.W", false}}) {
      EXPECT_EQ(m.isKeyForThisDevice(hvu::ts::makeTsStringFromStdString(key).get()), mine) << key;
    }
  });
  (void)c;
}

TEST_F(KeswoldDataModelTest, PrimaryPassesEveryKey) {
  start(0);
  // No device identifier is set here, and another device's record still passes: the primary's
  // answer does not depend on its own identity.
  on([&](TestControl& m) {
    EXPECT_TRUE(m.isKeyForThisDevice(TSSTR("device.W2")));
    EXPECT_TRUE(m.isKeyForThisDevice(TSSTR("phone.services.acct1")));
  });
}

// ---- schema versions

TEST_F(KeswoldDataModelTest, ParsesSchemaVersions) {
  struct Row {
    const char* text;
    uint32_t major;
    uint32_t minor;
    bool logged;
  };
  // 0.0 stands for a version that could not be parsed. A text without a dot gives it silently, a
  // malformed one with a log line. The minor part may be empty ("3." is 3.0) but the major may not
  // (".3" fails). Signs are accepted, and -1 wraps to 4294967295, the largest 32-bit value; one
  // more, 4294967296, does not fit and is rejected.
  const std::vector<Row> rows = {
      {"3", 0, 0, false},          {"3.", 3, 0, false},          {"3.3", 3, 3, false},
      {"a.3", 0, 0, true},         {"3a.3", 0, 0, true},         {"3.3.1", 0, 0, true},
      {"-1.3", 4294967295u, 3, false}, {"+2.1", 2, 1, false},   {"4294967296.3", 0, 0, true},
      {"4294967295.0", 4294967295u, 0, false}, {".3", 0, 0, true}, {"3.x", 0, 0, true},
  };
  for (const Row& r : rows) {
    // The needle is matched as a substring, so "3.3" would also be found in the line for "3.3.1".
    // Taking the difference around a single call keeps the rows from counting each other's lines.
    const size_t before = lines("ps.kdm:parseSchemaVer", std::string("Invalid schema version: ") + r.text);
    auto v = KeswoldDataModel::parseSchemaVer(hvu::ts::makeTsStringFromStdString(r.text).get());
    EXPECT_EQ(v, std::make_pair(r.major, r.minor)) << r.text;
    EXPECT_EQ(lines("ps.kdm:parseSchemaVer", std::string("Invalid schema version: ") + r.text) - before,
              r.logged ? 1u : 0u)
        << r.text;
  }
}

TEST_F(KeswoldDataModelTest, ValidatesSchemaVersionsAgainstMajorThree) {
  config().fIsPrimaryDevice = false;  // the schema major is 3
  // The expected answers of the two modes: loose with exact = false, exact with exact = true.
  struct Row {
    const char* text;
    bool loose;
    bool exact;
  };
  // The version compared against is 3.3. The loose check lets an older major (2.3) or an older
  // minor (3.2) through but not a newer major. "-1.3" fails as newer because its major wraps to
  // 4294967295. "0.3" and "3" fail because a major of 0 is not valid, and "3" parses to 0.0.
  const std::vector<Row> rows = {{"3.3", true, true},  {"2.3", true, false}, {"3.2", true, false},
                                 {"4.3", false, false}, {"0.3", false, false}, {"-1.3", false, false},
                                 {"3", false, false}};
  for (const Row& r : rows) {
    for (bool exact : {false, true}) {
      // The message names the mode, so each mode is counted by its own text, and a version that
      // passes must log nothing.
      const std::string line = std::string("Schema version mismatch: expected") + (exact ? " exact" : "") +
                               ": 3.3, actual: " + r.text;
      const size_t before = lines("ps.kdm:validateSchemaVersion", line);
      const bool valid = KeswoldDataModel::validateSchemaVersion(hvu::ts::makeTsStringFromStdString(r.text).get(), exact);
      EXPECT_EQ(valid, exact ? r.exact : r.loose) << r.text << " exact " << exact;
      EXPECT_EQ(lines("ps.kdm:validateSchemaVersion", line) - before, valid ? 0u : 1u) << line;
    }
  }
}

TEST_F(KeswoldDataModelTest, SchemaMajorFollowsTheRoleAndTheCarrierBundle) {
  auto settings = CarrierSettings::instance();
  const std::string file = "/bundle/carrier.plist";
  // An ofstream does not create missing directories, so the folder has to exist before the first
  // write.
  std::filesystem::create_directories(std::filesystem::path((*fRoot)(file)).parent_path());
  auto write = [&](const char* value) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // loadPreferenceFile reads the file.
    std::ofstream((*fRoot)(file)) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        << "<key>IMSConfig</key><dict><key>MinDataSchemaVerSecondary</key>" << value
                        << "</dict></dict></plist>\n";
    settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, file);
  };
  struct Row {
    bool primary;
    const char* setting;  // null: no bundle file
    uint32_t major;
  };
  // A secondary stays at major 3 whatever the bundle says, even 7. A primary has 2 unless the
  // bundle raises it with an integer; the same 3 written as a string is ignored.
  const std::vector<Row> rows = {{false, nullptr, 3}, {true, nullptr, 2},         {true, "<integer>3</integer>", 3},
                                 {true, "<string>3</string>", 2}, {false, "<integer>7</integer>", 3}};
  for (const Row& r : rows) {
    if (r.setting) {
      write(r.setting);
    } else {
      // No such file is ever written, so loading it clears the setting that the row before may
      // have left in the domain.
      settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundle/none.plist");
    }
    config().fIsPrimaryDevice = r.primary;
    EXPECT_EQ(KeswoldDataModel::getSchemaMajor(), r.major) << r.primary << " " << (r.setting ? r.setting : "none");
  }
  // The settings object is a shared instance, so the carrier domain is emptied again for the tests
  // that follow.
  settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundle/none.plist");
  config().fIsPrimaryDevice = false;
}

// ---- writing records

TEST_F(KeswoldDataModelTest, StampingReplacesTheEnvelope) {
  for (bool primary : {true, false}) {
    config().fIsPrimaryDevice = primary;
    // The content brings its own "ver" and "ts" to show that stamping overwrites them, while
    // "phoneNumber" is carried over.
    auto content = dict({{"ver", str("1.1")}, {"ts", num(3)}, {"phoneNumber", str("+15550100")}});
    // 0xFFFFFFF0 is 4294967280, above the largest signed 32-bit value. Stored as a signed 32-bit
    // number it would read back as -16, so the check below proves that the stamp keeps the full
    // unsigned range.
    auto stamped = KeswoldDataModel::stampRecord(content.get(), 0xFFFFFFF0u);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(text(TsDictionaryGetValueForKey(stamped.get(), "ver")), primary ? "2.3" : "3.3");
    int64_t ts = 0;
    ASSERT_TRUE(TsNumberGetInt64(static_cast<TsNumberRef>(TsDictionaryGetValueForKey(stamped.get(), "ts")), &ts));
    EXPECT_EQ(ts, 4294967280);
    EXPECT_EQ(text(TsDictionaryGetValueForKey(stamped.get(), "phoneNumber")), "+15550100");
    EXPECT_EQ(text(TsDictionaryGetValueForKey(content.get(), "ver")), "1.1");  // the content is left alone
  }
  EXPECT_FALSE(KeswoldDataModel::stampRecord(nullptr, 1));
  config().fIsPrimaryDevice = false;
}

TEST_F(KeswoldDataModelTest, UpdateRecordCountsEveryWriteAndDeletionsSendNull) {
  TestControl& c = start(0);
  auto content = dict({{"phoneNumber", str("+15550100")}, {"masterToken", str("tok-SECRET")}});
  on([&](TestControl& m) {
    // The last argument tells whether the write ends a group. Two updates but a single
    // "updateComplete" are expected, because just the second call passes true.
    m.updateRecord(TSSTR("phone.services.acct1"), content.get(), false);
    m.updateRecord(TSSTR("phone.services.acct1"), content.get(), true);  // unchanged, still counted
  });
  // The counter is advanced and saved for each write, equal content or not.
  EXPECT_EQ(c.saved, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(c.fRecords->calls(),
            (std::vector<std::string>{"update phone.services.acct1", "update phone.services.acct1", "updateComplete"}));
  // What the store and the transport hold is the encrypted stamped record.
  auto updates = c.fRecords->updates();
  ASSERT_EQ(updates.size(), 2u);
  // The second write is the one the store must hold, and its time stamp is the counter's value at
  // that moment, 2.
  TsTypeSharedRef value = updates[1].value;
  ASSERT_EQ(TsGetTypeID(value.get()), kTsTypeIDData);
  EXPECT_TRUE(TsEqual(stored("phone.services.acct1").get(), value.get()));
  TsDictionarySharedRef back = opened(value.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(text(TsDictionaryGetValueForKey(back.get(), "ver")), "2.3");
  int64_t ts = 0;
  TsNumberGetInt64(static_cast<TsNumberRef>(TsDictionaryGetValueForKey(back.get(), "ts")), &ts);
  EXPECT_EQ(ts, 2);
  auto plain = TsTypeSharedRef::adopt(TsPropertyListCreateData(back.get(), kTsPropertyListBinaryFormat, nullptr));
  ASSERT_TRUE(plain);
  // Encryption adds a fixed 28 bytes to the binary property list and no padding. The comparison
  // relies on the opened dictionary serialising to the same length as the one that was sealed.
  EXPECT_EQ(TsDataGetLength(static_cast<TsDataRef>(value.get())),
            TsDataGetLength(static_cast<TsDataRef>(plain.get())) + 28);
  // The bracket holds the class letter and the time stamp, so the second write of a main
  // configuration shows as [C-2].
  EXPECT_EQ(lines("ps.kdm", ">>>>>>> send update [C-2] : phone.services.acct1, value:"), 1u);
  // Searches the captured lines of all loggers, because the token must not slip out through a
  // different one either.
  for (const std::string& line : fLog.capture().texts()) EXPECT_EQ(line.find("tok-SECRET"), std::string::npos) << line;

  // Null content means deletion: the transport gets a null value, the stored record is removed,
  // and the counter stays at 2, since a deletion carries no stamped version.
  on([&](TestControl& m) { m.updateRecord(TSSTR("phone.services.acct1"), nullptr, false); });
  EXPECT_EQ(c.lastVer(), 2u);
  EXPECT_EQ(c.fRecords->calls().back(), "update phone.services.acct1 null");
  EXPECT_FALSE(stored("phone.services.acct1"));
  EXPECT_TRUE(fLog.has("ps.kdm", ">>>>>>> send update to remove phone.services.acct1"));
}

TEST_F(KeswoldDataModelTest, SendRecordMasksTheExpiredTokenOfADeviceRecord) {
  TestControl& c = start(1);
  auto content = dict({{"hardware", str("Wristlet4,2")}, {"last-expired-token", str("old-TOKEN-1")}});
  // sendRecord takes the time stamp from its caller and leaves the counter alone, hence the empty
  // saved list. The value lies above the signed 32-bit range and must come out unchanged in the
  // log tag.
  on([&](TestControl& m) { m.sendRecord(TSSTR("device.W1"), content.get(), 4294467296u, false); });
  EXPECT_EQ(c.saved.size(), 0u);
  EXPECT_EQ(lines("ps.kdm", ">>>>>>> send update [D-4294467296] : device.W1, value:"), 1u);
  for (const std::string& line : fLog.capture().texts()) EXPECT_EQ(line.find("old-TOKEN-1"), std::string::npos) << line;
}

TEST_F(KeswoldDataModelTest, ARecordThatCannotBeEncryptedLeavesStoreAndTransportAlone) {
  TestControl& c = start(1, /*active=*/false);  // the secret has not been made active
  // Sealed by the test helper and not by the model, so the store can hold a proper record although
  // the model is unable to produce one.
  auto before = sealed(dict({{"phoneNumber", str("+15550100")}, {"ts", num(1)}}));
  store("phone.services.acct1", before);
  on([&](TestControl& m) {
    // The call asks for completion, yet the transport must see nothing at all, not even an
    // "updateComplete" for a record that was dropped.
    m.updateRecord(TSSTR("phone.services.acct1"), dict({{"phoneNumber", str("+15550199")}}).get(), true);
  });
  EXPECT_TRUE(TsEqual(stored("phone.services.acct1").get(), before.get()));
  EXPECT_TRUE(c.fRecords->calls().empty());
  // The counter has already moved when the encryption fails, so the dropped write uses up version
  // 1.
  EXPECT_EQ(c.lastVer(), 1u);
  EXPECT_EQ(lines("ps.kdm", "phone.services.acct1 dropped: the record cannot be encrypted"), 1u);
  // The message about the dropped record may name its key but not its content.
  EXPECT_EQ(lines("ps.kdm", "+15550199"), 0u);
  // A deletion still goes out.
  on([&](TestControl& m) { m.updateRecord(TSSTR("phone.services.acct1"), nullptr, false); });
  EXPECT_EQ(c.fRecords->calls(), (std::vector<std::string>{"update phone.services.acct1 null"}));
  EXPECT_FALSE(stored("phone.services.acct1"));
}

TEST_F(KeswoldDataModelTest, WritingBeforeTheTransportsAreInstalledDoesNothing) {
  // start() would install the transports, so the owner and the control are put together by hand
  // here.
  config().fIsPrimaryDevice = true;
  fOwner = PhoneServicesControl::makeStarted<RecordingOwner>();
  fControl = TestControl::make(0, fOwner);
  on([&](TestControl& m) {
    m.updateRecord(TSSTR("phone.services.acct1"), dict({{"a", str("b")}}).get(), true);
    m.sendRecord(TSSTR("device.P"), dict({{"a", str("b")}}).get(), 3, true);
    m.requestDumpStateFromSecondary();
    m.forceCleanUp();
  });
  // The transport is checked before the counter is touched, unlike a failed encryption, which does
  // use up a version.
  EXPECT_EQ(fControl->lastVer(), 0u);
  EXPECT_FALSE(stored("phone.services.acct1"));
  EXPECT_FALSE(stored("device.P"));
  EXPECT_TRUE(fLog.has("ps.kdm", "updateRecord phone.services.acct1 before the records transport is installed - ignored"));
  EXPECT_TRUE(fLog.has("ps.kdm", "sendRecord device.P before the records transport is installed - ignored"));
}

// ---- receiving records

struct BatchRow {
  const char* name;
  int devType;
  std::vector<std::pair<std::string, TsTypeSharedRef>> storeBefore;
  TsTypeSharedRef records;  // a dictionary or null
  TsTypeSharedRef changed;  // an array or null
  // What the absorb hooks return, in the order of the calls. A true asks for a service evaluation
  // at the end of the batch.
  std::vector<bool> answers;
  std::map<std::string, TsTypeSharedRef> storeAfter;  // null: absent
  // kind, key, new content's "phoneNumber"/"hardware" or "(null)", old content's likewise
  std::vector<std::string> absorbs;
  // Texts that must each appear in exactly one line of the batch's log.
  std::vector<std::string> lines;
  bool refresh;  // else the owner's capability check
};

// The first of the three fields that is present wins, so a device record with both hardware and
// account is described by its hardware. An assignments record has none of them and gives "{}".
std::string describe(const TsDictionarySharedRef& d) {
  if (!d) return "(null)";
  for (const char* k : {"phoneNumber", "hardware", "account"}) {
    if (TsTypeRef v = TsDictionaryGetValueForKey(d.get(), k)) return text(v);
  }
  return "{}";
}

TEST_F(KeswoldDataModelTest, ReceivedBatchesAreEvaluatedRecordByRecord) {
  // The time stamps differ from record to record because the log prints them: this one appears as
  // [C-7], main2 as [C-8].
  auto main1 = sealed(dict({{"phoneNumber", str("+1")}, {"ts", num(7)}, {"ver", str("2.3")}}));
  auto main2 = sealed(dict({{"phoneNumber", str("+2")}, {"ts", num(8)}, {"ver", str("2.3")}}));
  auto foreign = sealed(dict({{"phoneNumber", str("+9")}}), kOtherSecret);
  auto assign = sealed(dict({{"assignments", val(dict({{"0", str("W1")}}))}, {"ts", num(2)}}));
  // Four versions of this device's record. Against the stored own, the secondary ignores
  // ownHardware and ownSameAccount, and takes ownOtherAccount because the account link changes
  // from acct1 to acct2.
  auto own = sealed(dict({{"account", str("acct1")}, {"ts", num(3)}}));
  auto ownHardware = sealed(dict({{"account", str("acct1")}, {"hardware", str("Wristlet4,2")}, {"ts", num(4)}}));
  auto ownSameAccount = sealed(dict({{"account", str("acct1")}, {"impi", str("x")}, {"ts", num(5)}}));
  auto ownOtherAccount = sealed(dict({{"account", str("acct2")}, {"ts", num(6)}}));
  auto records = [](std::vector<std::pair<std::string, TsTypeSharedRef>> entries) {
    auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    for (auto& [k, v] : entries) TsDictionarySetValueForKey(d.get(), k, v.get());
    // The returned reference holds the dictionary itself, since d lets go of it when the lambda
    // ends.
    return TsTypeSharedRef(d.get());
  };
  const std::string mk = "phone.services.acct1";
  // Without a changed array the keys of the records are evaluated; with one, its entries are. An
  // entry that is not a string is passed over, and a key without a record counts as a deletion and
  // reaches the absorb hook even if nothing was stored. A value that cannot be decrypted is still
  // stored as it came, and the hook gets null as the new content. A value equal to the stored one
  // stops before the hook, as does a main configuration key with an empty account, which is not
  // stored either.
  const std::vector<BatchRow> rows = {
      {"changed keys: a record key, a number and a key of no record",
       0,
       {},
       records({{mk, main1}}),
       arr({str(mk), num(42), str("other.x")}),
       {},
       {{mk, main1}},
       {"C " + mk + " +1 (null)"},
       {"<<<<<<<  recv new [C-7] : " + mk + ", value:"},
       false},
      {"neither records nor changed keys", 0, {}, {}, {}, {}, {}, {}, {"start processing Nimbrel data"}, false},
      {"a main configuration key without an account",
       0,
       {},
       records({{"phone.services.", main1}}),
       {},
       {},
       {{"phone.services.", {}}},
       {},
       {"invalid key name phone.services."},
       false},
      {"an equal value is ignored",
       0,
       {{mk, main1}},
       records({{mk, main1}}),
       {},
       {},
       {{mk, main1}},
       {},
       {"<<<<<<<  ignored update " + mk + " (cannot decrypt)"},
       false},
      {"a deletion of an absent key",
       0,
       {},
       {},
       arr({str("device.W7")}),
       {},
       {{"device.W7", {}}},
       {"D device.W7 (null) (null)"},
       {"<<<<<<<  recv update to remove device.W7"},
       false},
      {"a string deletes a stored record",
       0,
       {{mk, main1}},
       records({{mk, str("deleted")}}),
       {},
       {},
       {{mk, str("deleted")}},
       {"C " + mk + " (null) +1"},
       {"<<<<<<<  recv update " + mk + " but cannot decrypt"},
       false},
      {"a value under another secret is stored as received",
       0,
       {{mk, main1}},
       records({{mk, foreign}}),
       {},
       {},
       {{mk, foreign}},
       {"C " + mk + " (null) +1"},
       {"<<<<<<<  recv update " + mk + " but cannot decrypt"},
       false},
      {"an update over a stored record",
       0,
       {{mk, main1}},
       records({{mk, main2}}),
       {},
       {},
       {{mk, main2}},
       {"C " + mk + " +2 +1"},
       {"<<<<<<<  recv update [C-8] : " + mk + ", value:"},
       false},
      {"two absorbs asking for evaluation",
       0,
       {},
       records({{mk, main1}, {"assignments.acct1", assign}}),
       arr({str(mk), str("assignments.acct1")}),
       {true, true},
       {{mk, main1}, {"assignments.acct1", assign}},
       {"C " + mk + " +1 (null)", "A assignments.acct1 {} (null)"},
       {"changed " + mk + " trigger service evaluation"},
       true},
      {"the secondary ignores its own record with hardware",
       1,
       {{"device.W1", own}},
       records({{"device.W1", ownHardware}}),
       {},
       {true},
       {{"device.W1", own}},
       {},
       {"<<<<<<<  ignored update [D-4] : device.W1"},
       false},
      {"the secondary ignores its own record with the same account",
       1,
       {{"device.W1", own}},
       records({{"device.W1", ownSameAccount}}),
       {},
       {},
       {{"device.W1", own}},
       {},
       {"<<<<<<<  ignored update [D-5] : device.W1"},
       false},
      {"the secondary takes a new account link for itself",
       1,
       {{"device.W1", own}},
       records({{"device.W1", ownOtherAccount}}),
       {},
       {true},
       {{"device.W1", ownOtherAccount}},
       {"D device.W1 acct2 acct1"},
       {"changed device.W1 trigger service evaluation"},
       true},
      {"the primary takes a device record with hardware",
       0,
       {{"device.W1", own}},
       records({{"device.W1", ownHardware}}),
       {},
       {},
       {{"device.W1", ownHardware}},
       {"D device.W1 Wristlet4,2 acct1"},
       {"<<<<<<<  recv update [D-4] : device.W1, value:"},
       false},
      {"voicemail configuration is skipped",
       0,
       {},
       records({{"vvm.config.a", main1}}),
       {},
       {},
       {{"vvm.config.a", {}}},
       {},
       {},
       false},
  };
  for (const BatchRow& r : rows) {
    SCOPED_TRACE(r.name);
    // The old control and owner have to be gone before their root is replaced, and the control
    // goes first because it points to the owner.
    fControl.reset();
    fOwner.reset();
    freshRoot();
    TestControl& c = start(r.devType);
    // The primary rows get the same identifier. The update to "device.W1" with hardware is
    // therefore about the device's own key in both roles, and the role alone decides whether it is
    // taken.
    on([&](TestControl& m) { m.setDeviceId("W1"); });
    c.absorbAnswers = r.answers;
    for (const auto& [k, v] : r.storeBefore) store(k, v);
    // Removes what start() and the store setup logged, so that the exact counts below cover this
    // batch alone.
    fLog.capture().clear();
    receive(r.records.get(), r.changed.get());

    for (const auto& [k, v] : r.storeAfter) {
      TsTypeSharedRef now = stored(k);
      EXPECT_TRUE(v ? TsEqual(now.get(), v.get()) : !now) << k;
    }
    std::vector<std::string> absorbs;
    for (const Absorb& a : c.absorbs) {
      absorbs.push_back(std::string(1, a.kind) + " " + a.key + " " + describe(a.newContent) + " " +
                        describe(a.oldContent));
    }
    EXPECT_EQ(absorbs, r.absorbs);
    EXPECT_EQ(lines("ps.kdm", "start processing Nimbrel data"), 1u);
    for (const std::string& line : r.lines) EXPECT_EQ(lines("ps.kdm", line), 1u) << line;
    if (r.refresh) {
      // An evaluation caused by received data is not a user action but does count as
      // reprovisioning.
      EXPECT_EQ(c.refreshes, (std::vector<std::pair<bool, bool>>{{false, true}}));
      EXPECT_EQ(lines("ps.kdm", "finished processing Nimbrel data - service evaluation required"), 1u);
      // In the row where two absorbs answer true, one trigger line and one refresh are still all
      // that is expected: the requests of a batch are joined into one.
      EXPECT_EQ(lines("ps.kdm", "trigger service evaluation"), 1u);
      EXPECT_TRUE(fOwner->fired.empty());
    } else {
      EXPECT_TRUE(c.refreshes.empty());
      EXPECT_EQ(lines("ps.kdm", "finished processing Nimbrel data - no changes detected"), 1u);
      // With nothing to evaluate the batch ends in the owner's capability check instead. The two
      // endings exclude each other.
      EXPECT_EQ(fOwner->fired, (std::vector<PhoneServicesInterface::Service>{PhoneServicesInterface::kServiceKeswold}));
    }
  }
}

// ---- identity

TEST_F(KeswoldDataModelTest, SecondaryAsksForItsIdentifierUntilItHasOne) {
  start(1);
  // No identity service is installed yet. The null is not remembered as an answer: the next call
  // after the install asks again and gets the identifier at once.
  on([&](TestControl& m) { EXPECT_EQ(m.getDeviceId(), nullptr); });
  auto vyr = wdtest::ScriptedVyr::install();
  on([&](TestControl& m) {
    EXPECT_EQ(text(m.getDeviceId()), "local-device-1");
    EXPECT_EQ(text(m.copyDeviceKey().get()), "device.local-device-1");
  });
  // The secondary gets its identifier as the result of the call itself, so no refresh is needed to
  // announce it.
  EXPECT_TRUE(fControl->refreshes.empty());
}

TEST_F(KeswoldDataModelTest, PrimaryFetchesItsIdentifierOnceInTheBackground) {
  auto vyr = wdtest::ScriptedVyr::install();
  TestControl& c = start(0);
  // The primary does not wait for the identity service: the first call starts a fetch and returns
  // null, and the arrival of the identifier is announced through serviceRefresh(false, false).
  on([&](TestControl& m) { EXPECT_EQ(m.getDeviceId(), nullptr); });
  ASSERT_TRUE(c.waitForRefreshes(1));
  on([&](TestControl& m) {
    EXPECT_EQ(text(m.getDeviceId()), "local-device-1");
    EXPECT_EQ(m.refreshes, (std::vector<std::pair<bool, bool>>{{false, false}}));
  });
}

// An identity service that has no identifier for this device at first.
class LateVyr final : public wdtest::ScriptedVyr {
 public:
  // Answers with an empty string until answer() is called. The counter and the answer share one
  // lock, so whoever sees the count go up knows that the ask got the answer valid at that time.
  std::string localDeviceId() override {
    std::lock_guard<std::mutex> held(fLock);
    ++fAsked;
    return fAnswer;
  }
  void answer(std::string id) {
    std::lock_guard<std::mutex> held(fLock);
    fAnswer = std::move(id);
  }
  int asked() {
    std::lock_guard<std::mutex> held(fLock);
    return fAsked;
  }

 private:
  std::mutex fLock;
  std::string fAnswer;
  int fAsked = 0;
};

TEST_F(KeswoldDataModelTest, PrimaryFetchesAgainAfterANullAnswer) {
  auto vyr = std::make_shared<LateVyr>();
  vyr::setBackend(vyr);
  TestControl& c = start(0);
  on([&](TestControl& m) {
    EXPECT_EQ(m.getDeviceId(), nullptr);
    EXPECT_EQ(m.getDeviceId(), nullptr);  // one fetch at a time
  });
  // Each hop onto the queue asks again, until the null answer has freed a second fetch.
  while (vyr->asked() < 1) fControl->executeSync([] {});
  // Set after the first ask has been counted, so that ask certainly got the empty answer and the
  // identifier can come from a second fetch alone.
  vyr->answer("late-device");
  while (vyr->asked() < 2) on([&](TestControl& m) { m.getDeviceId(); });
  ASSERT_TRUE(c.waitForRefreshes(1));
  on([&](TestControl& m) { EXPECT_EQ(text(m.getDeviceId()), "late-device"); });
  // Two asks in all: the two calls at the start shared one fetch, and no further one follows once
  // the identifier is known.
  EXPECT_EQ(vyr->asked(), 2);
  // The fetch that came back empty must not cause a refresh, so a single one is expected for two
  // fetches.
  EXPECT_EQ(c.refreshes, (std::vector<std::pair<bool, bool>>{{false, false}}));
}

// ---- local store, merge, dump

TEST_F(KeswoldDataModelTest, LocalStoreSnapshotAndLog) {
  // The platform's preferences give an empty domain for a store never written.
  KeswoldDataModel::logLocalStore();
  EXPECT_TRUE(fLog.has("ps.kdm", "Local store has 0 records"));
  auto none = KeswoldDataModel::copyLocalRecords();
  ASSERT_TRUE(none);
  EXPECT_EQ(TsDictionaryGetCount(none.get()), 0);
  // Six entries, three of them records. The log counts and lists the whole store, whereas
  // copyLocalRecords returns just the main configuration, device and assignments keys.
  for (const char* key : {"phone.services.a", "device.W1", "assignments.a", "subscriber.id", "last.nimbrel.ver",
                          "secret.a"}) {
    store(key, str("v"));
  }
  fLog.capture().clear();
  KeswoldDataModel::logLocalStore();
  EXPECT_TRUE(fLog.has("ps.kdm", "Local store has 6 records"));
  EXPECT_EQ(lines("ps.kdm", "  subscriber.id"), 1u);
  EXPECT_EQ(lines("ps.kdm", "  device.W1"), 1u);
  auto records = KeswoldDataModel::copyLocalRecords();
  ASSERT_TRUE(records);
  std::set<std::string> keys;
  TsDictionaryApply(records.get(), [&](TsStringRef k, TsTypeRef) { keys.insert(std::string(TsStringGetView(k))); });
  EXPECT_EQ(keys, (std::set<std::string>{"phone.services.a", "device.W1", "assignments.a"}));
}

TEST_F(KeswoldDataModelTest, DeepMergeOfOverlays) {
  auto base = dict({{"IMSConfig", val(dict({{"a", num(1)}, {"b", num(2)}}))}});
  auto overlay = dict({{"IMSConfig", val(dict({{"b", num(3)}}))}});
  // With one side missing, the other is returned as the same object, not as a copy; the pointers
  // are compared for that reason.
  EXPECT_EQ(KeswoldDataModel::deepMergeDictionary(base.get(), nullptr).get(), base.get());
  EXPECT_EQ(KeswoldDataModel::deepMergeDictionary(nullptr, overlay.get()).get(), overlay.get());
  EXPECT_FALSE(KeswoldDataModel::deepMergeDictionary(nullptr, nullptr));
  auto merged = KeswoldDataModel::deepMergeDictionary(base.get(), overlay.get());
  // Nested dictionaries are merged key by key: "b" becomes 3 from the overlay and "a" keeps 1,
  // which replacing IMSConfig as a whole would lose. The base itself must stay unchanged.
  EXPECT_TRUE(TsEqual(merged.get(), dict({{"IMSConfig", val(dict({{"a", num(1)}, {"b", num(3)}}))}}).get()));
  EXPECT_TRUE(TsEqual(base.get(), dict({{"IMSConfig", val(dict({{"a", num(1)}, {"b", num(2)}}))}}).get()));

  auto clash = dict({{"IMSConfig", str("not a dictionary")}});
  // A dictionary and a string under the same key cannot be merged. The overlay is then given up
  // entirely and the original base object comes back, with both sides logged.
  auto kept = KeswoldDataModel::deepMergeDictionary(base.get(), clash.get());
  EXPECT_EQ(kept.get(), base.get());
  EXPECT_TRUE(TsEqual(base.get(), dict({{"IMSConfig", val(dict({{"a", num(1)}, {"b", num(2)}}))}}).get()));
  EXPECT_TRUE(fLog.has("ps.kdm", "deepMergeDictionary failed to merge"));
  EXPECT_EQ(lines("ps.kdm", "orig: "), 1u);
  EXPECT_EQ(lines("ps.kdm", "overlay: "), 1u);
}

TEST_F(KeswoldDataModelTest, DumpAndTheSecondarysDumpRequest) {
  TestControl& c = start(0);
  on([&](TestControl& m) {
    m.setDeviceId("P1");
    // Besides logging its own state, the model passes the dump on to the records transport, hence
    // the "dumpState" call checked below.
    m.dumpState();
    m.requestDumpStateFromSecondary();  // no paired device yet
  });
  EXPECT_EQ(lines("ps.kdm:dumpState", "fDevType: Primary, fSerialNumber: "), 1u);
  EXPECT_EQ(lines("ps.kdm:dumpState", ", fDeviceId: P1"), 1u);
  EXPECT_TRUE(fLog.has("ps.kdm:dumpState", "fAccountId: acct1, fPhoneNumber: , fLastNimbrelVer: 0"));
  EXPECT_EQ(c.fRecords->calls(), (std::vector<std::string>{"dumpState"}));
  // The request looked up the paired device, found none and stopped there without sending a
  // message.
  EXPECT_EQ(c.fMessages->calls(), (std::vector<std::string>{"copyWristelDeviceID"}));

  c.fMessages->setWristelDeviceID("W1");
  on([&](TestControl& m) {
    m.requestDumpStateFromSecondary();
    m.forceCleanUp();
  });
  auto messages = c.fMessages->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].deviceId, "W1");
  // Messages go out under the bare prefix, with no identifier behind it; the recipient is given
  // separately as deviceId.
  EXPECT_EQ(messages[0].name, "message.");
  EXPECT_TRUE(TsEqual(messages[0].value.get(),
                      dict({{"cmd", str("dumpState")}, {"reason", str("Triggered by primary device")}}).get()));
  EXPECT_EQ(c.fRecords->calls().back(), "forceCleanUp");
}

TEST_F(KeswoldDataModelTest, SecondaryNeverAsksForADump) {
  TestControl& c = start(1);
  // A paired device is set so that the role is the one reason left for the silence. The secondary
  // does not even look the device up.
  c.fMessages->setWristelDeviceID("P1");
  on([&](TestControl& m) {
    m.requestDumpStateFromSecondary();
    m.dumpState();
  });
  EXPECT_TRUE(c.fMessages->calls().empty());
  EXPECT_EQ(lines("ps.kdm:dumpState", "fDevType: Secondary"), 1u);
}

}  // namespace

// ---- the device list

namespace devicelist {

// Imported for none of the accounts, so records sealed with it stand for ones this device cannot
// open.
const Bytes kSecret2(32, 0x77);
using Entries = std::vector<std::pair<std::string, TsTypeSharedRef>>;

// Builds a sealed main configuration. A null primary leaves "primaryDeviceId" out, which makes the
// account unusable for the list, and extra is written last, so it could also replace the standard
// fields.
TsTypeSharedRef mainConfig(const char* primary, int64_t ts, Entries extra = {}, const char* ver = "3.3",
                           const Bytes& secret = kSecret) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  if (ver) TsDictionarySetValueForKey(d.get(), "ver", str(ver).get());
  TsDictionarySetValueForKey(d.get(), "ts", num(ts).get());
  if (primary) TsDictionarySetValueForKey(d.get(), "primaryDeviceId", str(primary).get());
  for (auto& [k, v] : extra) TsDictionarySetValueForKey(d.get(), k, v.get());
  return sealed(TsDictionarySharedRef(d.get()), secret);
}
// The slots map a slot number to a device identifier and sit one level down, under "assignments".
// An empty slots list still gives a valid record with no slot taken.
TsTypeSharedRef assignments(Entries slots, const char* ver = "3.3", const Bytes& secret = kSecret) {
  auto s = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (auto& [k, v] : slots) TsDictionarySetValueForKey(s.get(), k, v.get());
  return sealed(dict({{"ver", str(ver)}, {"ts", num(1)}, {"assignments", TsTypeSharedRef(s.get())}}), secret);
}
TsTypeSharedRef deviceRecord(Entries fields, const Bytes& secret = kSecret) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d.get(), "ts", num(1).get());
  for (auto& [k, v] : fields) TsDictionarySetValueForKey(d.get(), k, v.get());
  return sealed(TsDictionarySharedRef(d.get()), secret);
}
// An expected account entry. A missing number or country code is expected as an empty string and
// not left out, unlike the optional fields of device().
TsTypeSharedRef account(const char* id, const char* primary, int64_t freeSlots, const char* mdn, const char* mcc) {
  return val(dict({{"account-id", str(id)},
                       {"primary-device-id", str(primary)},
                       {"account-empty-slots", num(freeSlots)},
                       {"mdn", str(mdn ? mdn : "")},
                       {"mcc", str(mcc ? mcc : "")}}));
}
// An expected device entry in which null arguments leave the field out. Status follows the
// record's "enable" and is true when that is missing; a hardware value that is not a string is not
// reported.
TsTypeSharedRef device(const char* accountId, const char* id, const char* mdn, TsTypeSharedRef status,
                       const char* hardware = nullptr) {
  auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(d.get(), "account-id", str(accountId).get());
  TsDictionarySetValueForKey(d.get(), "device-id", str(id).get());
  if (mdn) TsDictionarySetValueForKey(d.get(), "mdn", str(mdn).get());
  if (status) TsDictionarySetValueForKey(d.get(), "status", status.get());
  if (hardware) TsDictionarySetValueForKey(d.get(), "device-hardware", str(hardware).get());
  return TsTypeSharedRef(d.get());
}
// What is expected for a device record that fits no account: the word "foreign" in place of the
// account, the identifier, and no other field. It covers a record naming another account, one
// naming none and one that cannot be decoded.
TsTypeSharedRef foreign(const char* id) { return device("foreign", id, nullptr, {}); }
TsTypeSharedRef yes() { return TsTypeSharedRef(kTsBooleanTrue); }
TsTypeSharedRef no() { return TsTypeSharedRef(kTsBooleanFalse); }

struct Row {
  const char* name;
  int devType;
  // When false, the account is cleared and no identifier is set, and the list must then leave out
  // both fields.
  bool ownIds;  // this device's account "acct1" and identifier "W1"
  Entries store;
  std::vector<TsTypeSharedRef> accounts;  // in order
  std::vector<TsTypeSharedRef> devices;   // as a set
  // Of two accounts with the same primary device, the one with the larger time stamp wins (9 over
  // 5), and the loser's main configuration and assignments are deleted. Equal stamps delete
  // nothing.
  std::vector<std::string> gone;          // keys removed from the store
  std::vector<std::string> lines;
};

}  // namespace devicelist

TEST_F(KeswoldDataModelTest, DeviceListFromTheLocalStore) {
  using namespace devicelist;
  const char* A = "phone.services.acct1";
  const char* AA = "assignments.acct1";
  const char* B = "phone.services.acct2";
  const char* BA = "assignments.acct2";
  auto phone = Entries{{"phoneNumber", str("+15550100")}, {"carrierMCC", str("310")}};
  // Free slots are the slot count minus the assigned ones, and not below 0. The count is 5 by
  // default, so one assignment leaves 4. A maxDeviceNumber of 2 with one assigned leaves 1; three
  // cfgSlots entries with four assigned leave 0. A slot whose value is not a string is still
  // taken: acct6 has two slots and 3 free. An assignments record that cannot be used leaves all 5
  // free but keeps the account in the list.
  const std::vector<Row> rows = {
      {"a newer account of the same primary supersedes the older",
       1, true,
       {{A, mainConfig("P", 5, phone)}, {AA, assignments({{"0", str("W1")}})},
        {"device.W1", deviceRecord({{"account", str("acct1")}, {"hardware", str("Wristlet4,2")}})},
        {B, mainConfig("P", 9, {{"phoneNumber", str("+15550199")}})}, {BA, assignments({})}},
       {account("acct2", "P", 5, "+15550199", nullptr)},
       {device("acct1", "W1", "+15550100", yes(), "Wristlet4,2")},
       {A, AA},
       {"dev:W1 belongs to account:acct1"}},
      {"equal time stamps keep both",
       1, true,
       {{A, mainConfig("P", 5, phone)}, {B, mainConfig("P", 5)}},
       {account("acct1", "P", 5, "+15550100", "310"), account("acct2", "P", 5, nullptr, nullptr)},
       {},
       {},
       {}},
      {"more assignments than slots leave none free",
       1, true,
       {{A, mainConfig("P", 1, {{"cfgSlots", arr({str("x"), str("y"), str("z")})}})},
        {AA, assignments({{"0", str("W1")}, {"1", str("W2")}, {"2", str("W3")}, {"3", str("W4")}})},
        {"device.W1", deviceRecord({{"account", str("acct1")}, {"enable", no()}})},
        {"device.W2", deviceRecord({{"account", str("acct1")}, {"hardware", num(3)}})}},
       {account("acct1", "P", 0, nullptr, nullptr)},
       {device("acct1", "W1", nullptr, no()), device("acct1", "W2", nullptr, yes())},
       {},
       {"deviceRec not found", "deviceRec not found", "dev:W1 belongs to account:acct1",
        "dev:W2 belongs to account:acct1"}},
      {"the slot count from maxDeviceNumber",
       1, true,
       {{A, mainConfig("P", 1, {{"maxDeviceNumber", num(2)}})}, {AA, assignments({{"0", str("W1")}})},
        {"device.W1", deviceRecord({{"account", str("acct1")}})}},
       {account("acct1", "P", 1, nullptr, nullptr)},
       {device("acct1", "W1", nullptr, yes())},
       {},
       {}},
      {"orphans: unassigned and of another account",
       1, true,
       {{A, mainConfig("P", 1)}, {AA, assignments({{"0", str("W1")}})},
        {"device.W1", deviceRecord({{"account", str("acct9")}})}, {"device.W5", deviceRecord({})}},
       {account("acct1", "P", 4, nullptr, nullptr)},
       {foreign("W1"), foreign("W5")},
       {},
       {"device info does not match account info - convert to orphan. Need to be taken care of",
        "dev:W1 - foreign orphan", "dev:W5 - foreign orphan"}},
      {"no records on a secondary", 1, true, {}, {}, {}, {}, {}},
      {"no records on a primary without an account", 0, false, {}, {}, {}, {}, {}},
      {"accounts and assignments that cannot be used are skipped",
       1, true,
       {{A, mainConfig("P", 1, {}, "4.3")}, {B, mainConfig(nullptr, 1)},
        {"phone.services.acct3", mainConfig("Q", 1)}, {"assignments.acct3", assignments({}, "3.3", kSecret2)},
        {"phone.services.acct4", mainConfig("R", 1)}, {"assignments.acct4", assignments({}, "9.3")},
        {"phone.services.acct5", mainConfig("S", 1)}, {"assignments.acct5", sealed(dict({{"ver", str("3.3")}}))},
        {"phone.services.acct6", mainConfig("T", 1)},
        {"assignments.acct6", assignments({{"0", num(1)}, {"1", str("W8")}})},
        {"device.W8", deviceRecord({{"account", str("acct6")}}, kSecret2)}},
       {account("acct3", "Q", 5, nullptr, nullptr), account("acct4", "R", 5, nullptr, nullptr),
        account("acct5", "S", 5, nullptr, nullptr), account("acct6", "T", 3, nullptr, nullptr)},
       {foreign("W8")},
       {},
       {"schema version mismatch - account skipped",
        "primary device ID is missing in config - probably old format - skipped", "assignRec cannot be decoded",
        "schema version mismatch - assignment record skipped", "assSlots not found", "slotDeviceId is not a TsString",
        "deviceRec device.W8 cannot be decoded"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fControl.reset();
    fOwner.reset();
    freshRoot();
    start(r.devType);
    for (const char* a : {"acct2", "acct3", "acct4", "acct5", "acct6"}) {
      // start() imports a secret for acct1 alone. Without these the records of the other accounts
      // could not be read at all, and the rows about unreadable ones would prove nothing.
      on([&](TestControl&) { fCrypto->importSecret(a, kSecret); });
    }
    on([&](TestControl& m) {
      if (r.ownIds) {
        m.setDeviceId("W1");
      } else {
        m.setAccount("");
      }
    });
    for (const auto& [k, v] : r.store) store(k, v);
    fLog.capture().clear();
    TsDictionarySharedRef list;
    on([&](TestControl& m) { list = m.compileDeviceListInfo(); });
    ASSERT_TRUE(list);

    auto expected = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    // The expected list is built from the row's role and identity: own identifiers if they are
    // known, and the calling flag on a secondary.
    if (r.ownIds) {
      TsDictionarySetValueForKey(expected.get(), kPSAccountId, str("acct1").get());
      TsDictionarySetValueForKey(expected.get(), kPSDeviceId, str("W1").get());
    }
    if (r.devType != 0) TsDictionarySetValueForKey(expected.get(), kPSKeswoldCalling, kTsBooleanTrue);
    auto accounts = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (const auto& a : r.accounts) TsArrayAppendValue(accounts.get(), a.get());
    TsDictionarySetValueForKey(expected.get(), kPSAccountList, accounts.get());
    // The device entries follow the store's enumeration: compared as a set.
    auto devices = hvu::ts::cast<TsArrayRef>(TsDictionaryGetValueForKey(list.get(), kPSDeviceList));
    ASSERT_TRUE(devices);
    // Equal size together with finding each expected entry amounts to equal sets, since the
    // expected entries of a row differ from one another.
    EXPECT_EQ(static_cast<size_t>(TsArrayGetCount(devices)), r.devices.size());
    for (const auto& d : r.devices) {
      bool found = false;
      TsArrayApply(devices, [&](TsTypeRef v) { found = found || TsEqual(v, d.get()); });
      EXPECT_TRUE(found) << TsDescription(d.get()) << " in " << TsDescription(devices);
    }
    // The rest is compared as a whole, so a field the list should not have would fail the test as
    // well. The copy leaves the list itself intact.
    auto rest = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(list.get()));
    TsDictionaryRemoveValue(rest.get(), TSSTR(kPSDeviceList));
    EXPECT_TRUE(TsEqual(rest.get(), expected.get())) << TsDescription(rest.get()) << "\n" << TsDescription(expected.get());

    for (const auto& [k, v] : r.store) {
      const bool gone = std::find(r.gone.begin(), r.gone.end(), k) != r.gone.end();
      // Checked in both directions: the superseded keys must be gone, and all others, including
      // records that were skipped or could not be decoded, must still be there.
      EXPECT_EQ(!stored(k), gone) << k;
    }
    // The removal of superseded records stays local; compiling the list sends nothing to the other
    // device.
    EXPECT_TRUE(fControl->fRecords->calls().empty());
    for (const std::string& line : r.lines) {  // a line listed n times is written n times
      // Both sides are counts. In the row with four assigned devices, W3 and W4 have no record, so
      // "deviceRec not found" is listed twice and must be logged twice.
      EXPECT_EQ(lines("ps.kdm:compileDeviceListInfo", line),
                static_cast<size_t>(std::count(r.lines.begin(), r.lines.end(), line)))
          << line;
    }
  }
}
