// The relay crypto service on the real credential store, preferences and persistent store under
// a temporary root, with a recording secrets stream: who creates, stores, publishes and takes up
// secrets, the two switches, and that no secret, IV or plaintext reaches a log line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsTypeSharedRef;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The persistent store keeps the path it was made with: made once, in the process's root.
ZIVPersistentProperties* processStore() {
  // The function-local static runs this block once per process, so every fixture shares one store.
  // Root and directory are set up before instance() is called, because the store keeps the path it
  // finds then. As the store outlives a single test, the fixture removes its properties both
  // before and after each one.
  static ZIVPersistentProperties* made = [] {
    wdtest::useProcessRoot();
    std::filesystem::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
    return ZIVPersistentProperties::instance();
  }();
  return made;
}

// An empty result stands for a value of another type as well as for data without a byte pointer,
// so callers compare sizes or contents and need no type check first.
Bytes bytesOf(TsTypeRef v) {
  if (TsGetTypeID(v) != kTsTypeIDData) return {};
  auto d = static_cast<TsDataRef>(v);
  const uint8_t* p = TsDataGetBytePtr(d);
  return p ? Bytes(p, p + TsDataGetLength(d)) : Bytes();
}
// The plain constructor shares a string that the temporary wrapper still owns until the end of the
// expression; dataOf() uses adopt() instead, because there the reference returned by the Create
// call has no other owner.
TsTypeSharedRef str(const std::string& s) { return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get()); }
TsTypeSharedRef dataOf(const Bytes& b) { return TsTypeSharedRef::adopt(TsDataCreate(b.data(), b.size())); }
TsStringRef key() { return TSSTR("ims.password"); }

// A credential value as a relay record carries it.
const char* const kPlain = "s3cret-plain-password";
TsTypeSharedRef plainValue() { return str(kPlain); }
std::string textOf(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : "";
}

// {records} with the keys as changed keys.
std::pair<TsTypeSharedRef, TsTypeSharedRef> batch(const std::vector<std::pair<std::string, TsTypeSharedRef>>& records,
                                                  const std::vector<std::string>& changed) {
  // The two halves are independent: a record may be present without being listed as changed, and
  // the tests use that to show that the service acts on the list, not on the mere presence of a
  // record.
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  for (const auto& [k, v] : records) TsDictionarySetValueForKey(d.get(), k, v.get());
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const std::string& k : changed) TsArrayAppendValue(a.get(), str(k).get());
  return {TsTypeSharedRef(d.get()), TsTypeSharedRef(a.get())};
}

// One device: its role, its root, its service over a recording stream, all calls on one queue.
class Device {
 public:
  explicit Device(bool primary) : fPrimary(primary) {
    // The raw pointer is taken before the move, since `sync` is null afterwards. It owns nothing,
    // so a test may use fSync only while the service and its stream are alive.
    auto sync = std::make_unique<wdtest::RecordingSync>();
    fSync = sync.get();
    fService = NimbrelCryptoService::create(std::move(sync));
  }
  // The service is destroyed on its own serial queue, so its teardown can't overlap a block still
  // running there. When a test has already released fService, the reset does nothing.
  ~Device() {
    on([&] { fService.reset(); });
  }

  // Runs `f` on the service's queue in the device's role.
  void on(const std::function<void()>& f) {
    // The role is a process-wide setting, so it is set again before each call; devices with
    // different roles could otherwise run with each other's. sync() returns only after `f` has
    // finished, which is why callers may capture locals by reference. Don't call on() from within
    // `f`: it would wait for the queue it is occupying.
    fQueue->sync([&] {
      getProductConfiguration().fIsPrimaryDevice = fPrimary;
      f();
    });
  }
  void start() {
    on([&] {
      // Each finished batch appends one entry. A null account list is recorded as "(null)", to
      // keep it apart from an empty list, which means that the batch changed no secret. The
      // callback captures `this`, which holds because the destructor resets the service before the
      // members go.
      fService->setBootstrapDictionary(fQueue, [this](std::shared_ptr<std::vector<std::string>> accounts) {
        fCompletions.push_back(accounts ? *accounts : std::vector<std::string>{"(null)"});
      });
    });
  }
  void activate(const std::string& account) {
    on([&] { fService->setActiveSecret(account); });
  }
  TsTypeSharedRef encrypt(TsTypeRef value) {
    TsTypeSharedRef out;
    // encrypt() hands back a reference that the caller owns, hence adopt(). A refused encryption
    // comes out as an empty wrapper, which the tests check as false.
    on([&] { out = TsTypeSharedRef::adopt(fService->encrypt(key(), value)); });
    return out;
  }
  // Without a name the service may try the secrets it holds, not just the active one; with a name,
  // only that account's secret counts. DecryptFindsTheSecretThatOpensTheValue covers both.
  TsTypeSharedRef decrypt(TsTypeRef value, const char* name = nullptr) {
    TsTypeSharedRef out;
    on([&] { out = TsTypeSharedRef::adopt(fService->decrypt(key(), value, name)); });
    return out;
  }
  // Delivers a batch and waits until the service had it.
  std::vector<std::string> receive(const std::pair<TsTypeSharedRef, TsTypeSharedRef>& b) {
    // The count taken here proves that this delivery completed exactly once, so back() is its own
    // result and not an earlier one. The empty block works as a barrier: on a serial queue it runs
    // after the work that deliver() queued. The role isn't set here, so the batch is handled in
    // the role left by the last on().
    size_t before = fCompletions.size();
    EXPECT_TRUE(fSync->deliver(static_cast<TsDictionaryRef>(b.first.get()), static_cast<TsArrayRef>(b.second.get())));
    fQueue->sync([] {});
    EXPECT_EQ(fCompletions.size(), before + 1);
    return fCompletions.empty() ? std::vector<std::string>{} : fCompletions.back();
  }
  // The secret published for the account last, empty when none.
  Bytes published(const std::string& account) const {
    // All updates are scanned and the last match wins, so a secret published again after a resync
    // or a replacement hides the earlier one.
    Bytes last;
    for (const auto& u : fSync->updates()) {
      if (u.key == "secret." + account) last = bytesOf(u.value.get());
    }
    return last;
  }

  bool fPrimary;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("relay.crypto.test");
  wdtest::RecordingSync* fSync = nullptr;
  std::unique_ptr<NimbrelCryptoService> fService;
  // One entry per completed batch, oldest first; receive() relies on that order.
  std::vector<std::vector<std::string>> fCompletions;
};

class NimbrelCryptoServiceTest : public ::testing::Test {
 protected:
  // Properties left in the shared store by an earlier test would change the switches, so both are
  // removed before the test body runs, and the cached build type is dropped with them.
  NimbrelCryptoServiceTest() : fStore(processStore()) {
    fStore->remove(kKeswoldEncryptionProperty);
    fStore->remove(kKeswoldDefaultKeyProperty);
    build_type::testing::reset();
  }
  ~NimbrelCryptoServiceTest() override {
    // Devices are locals of the test bodies and are gone by now, so lines written during their
    // teardown are searched too. fLogs is still usable here, as members are destroyed only after
    // this body.
    fStore->remove(kKeswoldEncryptionProperty);
    fStore->remove(kKeswoldDefaultKeyProperty);
    quiddle::testing::reset();
    build_type::testing::reset();
    getProductConfiguration().fIsPrimaryDevice = false;
    // Whatever happened, no secret, IV or plaintext reached a line, in any form.
    std::vector<std::string> forms = {kPlain};
    // Each sensitive value is searched for in four forms: lower-case hex, upper-case hex, base64
    // and raw bytes. The bytes AB 01, for example, give "ab01", "AB01", "qwE=" and the two bytes
    // themselves.
    for (const Bytes& b : fSensitive) {
      std::string hex = hvu::hexContiguous(b.data(), b.size());
      forms.push_back(hex);
      std::string upper = hex;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      forms.push_back(upper);
      forms.push_back(vemo::base64Encode(b));
      forms.push_back(std::string(b.begin(), b.end()));
    }
    for (const std::string& text : fLogs.capture().texts()) {
      for (const std::string& f : forms) EXPECT_EQ(text.find(f), std::string::npos) << text;
    }
  }

  // Keeps a secret, and the IV of a sealed value, for the final check of the lines.
  void sensitive(const Bytes& b) {
    // The length check keeps out the empty result of published(): an empty string is found in
    // every text and would fail the final check on any line. Twelve bytes is the length of an IV,
    // the shortest value kept here.
    if (b.size() >= 12) fSensitive.push_back(b);
  }
  // The IV is the last 12 bytes of a sealed value, so a 40-byte value contributes its bytes 28 to
  // 39. Anything under 28 bytes is ignored, which includes values that aren't data, for which
  // bytesOf() gives nothing.
  void sealed(const TsTypeSharedRef& v) {
    Bytes b = bytesOf(v.get());
    if (b.size() >= 28) fSensitive.push_back(Bytes(b.end() - 12, b.end()));
  }

  std::vector<std::string> lines() const { return fLogs.texts("nmbr"); }
  bool logged(const std::string& text) const { return fLogs.has("nmbr", text); }
  // Opens the store anew on each call, so the answer comes from what was saved and not from the
  // service's memory. Any non-zero status becomes nullopt, whether the item is absent or couldn't
  // be read.
  std::optional<sec::CredentialItem> item(const std::string& account) const {
    sec::CredentialStore store(keychainCacheFolder());
    sec::CredentialItem out;
    if (store.copyFirst({kKeychainServiceName, std::string(kKeswoldSecretAccountPrefix) + account, std::nullopt}, &out) != 0) {
      return std::nullopt;
    }
    return out;
  }
  // Plants an item under the same prefix and cache that item() reads. To be part of the load at
  // start it has to be written before Device::start().
  void storeItem(const std::string& account, const std::string& value) {
    auto name = hvu::ts::makeTsStringFromStdString(kKeswoldSecretAccountPrefix + account);
    ASSERT_TRUE(writeKeychainCacheString(name.get(), kKeswoldSecretsCache, value));
  }
  // The folder's mode is the lock: with group access (0770) the service reports the keychain as
  // locked, and with owner access only (0700) it reads it again.
  void lockStore(bool locked) {
    ASSERT_EQ(::chmod(fRoot(keychainCacheFolder()).c_str(), locked ? 0770 : 0700), 0);
  }

  // Declaration order is initialisation order: processStore() fixes the process root and the
  // persistent store first, and only then is the per-test root created. Keep fStore ahead of
  // fRoot.
  ZIVPersistentProperties* fStore;
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  std::vector<Bytes> fSensitive;
};

TEST_F(NimbrelCryptoServiceTest, PrimaryCreatesStoresAndPublishesThenRestoresAfterARestart) {
  Bytes secret;
  TsTypeSharedRef sealedValue;
  {
    // The inner scope ends this device before the next one starts, so whatever the second one
    // knows must have come from the credential store.
    Device phone(true);
    phone.start();
    EXPECT_TRUE(logged("set bootstrap dictionary for security key exchange"));
    ASSERT_EQ(phone.fSync->bootstraps().size(), 1u);
    EXPECT_EQ(TsDictionaryGetCount(phone.fSync->bootstraps()[0].get()), 0);
    EXPECT_EQ(phone.fSync->starts(), 1);

    // Activation is what creates the secret: with nothing stored, the bootstrap set above was
    // empty, and this call leads to exactly one update.
    phone.activate("acct1");
    secret = phone.published("acct1");
    sensitive(secret);
    ASSERT_EQ(secret.size(), 32u);
    ASSERT_EQ(phone.fSync->updates().size(), 1u);
    for (const char* line : {"set acct1 as active secret", "No secret acct1 in keychain", "created secret acct1",
                             "saved secret acct1"}) {
      EXPECT_TRUE(logged(line)) << line << ::testing::PrintToString(lines());
    }

    sealedValue = phone.encrypt(plainValue().get());
    sealed(sealedValue);
    ASSERT_EQ(TsGetTypeID(sealedValue.get()), kTsTypeIDData);
    EXPECT_EQ(textOf(phone.decrypt(sealedValue.get()).get()), kPlain);
  }

  // The item as the store keeps it; base64 -d gives the published bytes.
  std::optional<sec::CredentialItem> stored = item("acct1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->service, "Wendmire");
  EXPECT_EQ(stored->generic, std::optional<std::string>("keswold"));
  ASSERT_TRUE(stored->data);
  // Decoding with the system's base64 and od checks the stored form independently of vemo's
  // encoder. The item's text is passed as $0, so the shell doesn't parse it as part of the script.
  wdtest::ChildProcess child({"/bin/sh", "-c", "printf %s \"$0\" | base64 -d | od -An -v -tx1 | tr -d ' \\n'", *stored->data});
  std::string hex = child.readAll();
  ASSERT_EQ(child.wait(30s), 0);
  while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.pop_back();
  EXPECT_EQ(hex, hvu::hexContiguous(secret.data(), secret.size()));

  // After a restart: loaded, in the bootstrap set, restored and published again, opens the value.
  fLogs.capture().clear();
  Device again(true);
  again.start();
  EXPECT_TRUE(logged("found secret for account acct1"));
  ASSERT_EQ(again.fSync->bootstraps().size(), 1u);
  TsDictionaryRef boot = again.fSync->bootstraps()[0].get();
  EXPECT_EQ(TsDictionaryGetCount(boot), 1);
  EXPECT_EQ(bytesOf(TsDictionaryGetValueForKey(boot, "secret.acct1")), secret);
  again.activate("acct1");
  EXPECT_FALSE(logged("created secret acct1"));
  EXPECT_EQ(textOf(again.decrypt(sealedValue.get()).get()), kPlain);
  // Not held yet at the activation (loaded at start): nothing restored, nothing new published.
  EXPECT_TRUE(again.fSync->updates().empty());
  // A resync publishes the active account's secret, so it has to follow activate(); without an
  // active account it only logs.
  again.on([&] { again.fService->forceResyncSecret(); });
  EXPECT_EQ(again.published("acct1"), secret);
}

TEST_F(NimbrelCryptoServiceTest, StoredSecretIsRestoredAndADamagedOneReplacedOnThePrimary) {
  Bytes secret(32, 0x5a);
  sensitive(secret);
  storeItem("good", vemo::base64Encode(secret));
  // Two kinds of damage: text that isn't base64, and valid base64 that decodes to just 8 bytes.
  // Both are skipped at start with the same line.
  storeItem("bad", "not base64 at all!");
  storeItem("short", vemo::base64Encode(Bytes(8, 1)));
  Device phone(true);
  phone.start();
  EXPECT_TRUE(logged("found secret for account good"));
  EXPECT_TRUE(logged("secret bad is too short for a key, skipped"));
  EXPECT_TRUE(logged("secret short is too short for a key, skipped"));
  // Loaded ones go into the bootstrap set, the damaged ones do not.
  EXPECT_EQ(TsDictionaryGetCount(phone.fSync->bootstraps()[0].get()), 1);

  // The damaged item is left alone at start and replaced only when its account is activated. The
  // checks below make sure that the published secret and the stored one are the same new value.
  phone.activate("short");
  EXPECT_TRUE(logged("Secret short is not of valid format"));
  EXPECT_TRUE(logged("created secret short"));
  Bytes fresh = phone.published("short");
  sensitive(fresh);
  ASSERT_EQ(fresh.size(), 32u);
  EXPECT_EQ(item("short")->data, std::optional<std::string>(vemo::base64Encode(fresh)));
}

TEST_F(NimbrelCryptoServiceTest, SecondaryCreatesNothingAndTakesUpWhatThePrimarySends) {
  Device watch(false);
  watch.start();
  EXPECT_FALSE(logged("set bootstrap dictionary for security key exchange"));
  EXPECT_TRUE(watch.fSync->bootstraps().empty());
  EXPECT_EQ(watch.fSync->starts(), 1);

  // A secondary without a secret stays without one: activation neither creates nor stores
  // anything, and encrypt() returns nothing rather than the plaintext.
  watch.activate("acct1");
  EXPECT_TRUE(logged("No secret acct1 in keychain"));
  EXPECT_FALSE(logged("created secret acct1"));
  EXPECT_FALSE(item("acct1"));
  EXPECT_FALSE(watch.encrypt(plainValue().get()));
  EXPECT_TRUE(logged("encrypt ims.password, no secret acct1 found"));
  watch.on([&] { watch.fService->forceResyncSecret(); });
  EXPECT_TRUE(logged("forceResyncSecret, no secret acct1 found"));

  Bytes first = generateSecret(), second = generateSecret();
  sensitive(first);
  sensitive(second);
  struct Case {
    const char* what;
    std::pair<TsTypeSharedRef, TsTypeSharedRef> batch;
    std::vector<std::string> accounts;
    Bytes held;  // what then opens the account's values
  };
  // The rows run in order on one device, and each starts from the secret the previous one left.
  // After "altered" the device holds `second`, so the later rows expect `second` to survive a
  // 15-byte value, a string, an unlisted key and a missing list of changes. In "new secret",
  // message.x is listed as changed too but isn't reported as an account.
  Case cases[] = {
      {"new secret", batch({{"secret.acct1", dataOf(first)}, {"message.x", dataOf(second)}}, {"message.x", "secret.acct1"}),
       {"acct1"}, first},
      {"same again", batch({{"secret.acct1", dataOf(first)}}, {"secret.acct1"}), {}, first},
      {"altered", batch({{"secret.acct1", dataOf(second)}}, {"secret.acct1"}), {"acct1"}, second},
      {"too short", batch({{"secret.acct1", dataOf(Bytes(15, 3))}}, {"secret.acct1"}), {}, second},
      {"not data", batch({{"secret.acct1", str("text")}}, {"secret.acct1"}), {}, second},
      {"key not changed", batch({{"secret.acct1", dataOf(first)}}, {}), {}, second},
      {"snapshot", {batch({{"secret.acct1", dataOf(first)}}, {}).first, TsTypeSharedRef()}, {}, second},
  };
  for (const Case& c : cases) {
    fLogs.capture().clear();
    EXPECT_EQ(watch.receive(c.batch), c.accounts) << c.what;
    // Checked both ways: the device opens a value sealed with the expected secret, and that secret
    // opens a value sealed by the device. The second half shows which secret is in use for
    // encryption, which decrypting alone would not.
    auto mine = TsTypeSharedRef::adopt(encryptPropertyList(plainValue().get(), c.held));
    EXPECT_EQ(textOf(watch.decrypt(mine.get()).get()), kPlain) << c.what;
    auto sealedHere = watch.encrypt(plainValue().get());
    sealed(sealedHere);
    EXPECT_EQ(textOf(TsTypeSharedRef::adopt(decryptPropertyList(static_cast<TsDataRef>(sealedHere.get()), c.held)).get()),
              kPlain)
        << c.what;
    EXPECT_EQ(item("acct1")->data, std::optional<std::string>(vemo::base64Encode(c.held))) << c.what;
  }
  // The lines of the altered case, checked on a fresh delivery.
  fLogs.capture().clear();
  // The table ends with `second` held, so sending `first` counts as a change again.
  EXPECT_EQ(watch.receive(batch({{"secret.acct1", dataOf(first)}}, {"secret.acct1"})), std::vector<std::string>{"acct1"});
  EXPECT_TRUE(logged("received altered secret acct1, replacing!"));
  EXPECT_TRUE(logged("imported secret acct1"));
  EXPECT_TRUE(logged("saved secret acct1"));
  // The secondary publishes nothing, ever.
  EXPECT_TRUE(watch.fSync->updates().empty());
}

TEST_F(NimbrelCryptoServiceTest, PrimaryKeepsItsOwnSecretsAgainstAPeer) {
  Device phone(true);
  phone.start();
  phone.activate("acct1");
  Bytes mine = phone.published("acct1");
  sensitive(mine);
  Bytes theirs = generateSecret();
  sensitive(theirs);
  // The primary takes neither a different secret for an account it has nor a secret for one it
  // lacks. The batch still completes, with an empty list, as receive() requires.
  EXPECT_TRUE(phone.receive(batch({{"secret.acct1", dataOf(theirs)}, {"secret.acct2", dataOf(theirs)}},
                                  {"secret.acct1", "secret.acct2"}))
                  .empty());
  EXPECT_FALSE(logged("received altered secret acct1, replacing!"));
  EXPECT_EQ(item("acct1")->data, std::optional<std::string>(vemo::base64Encode(mine)));
  EXPECT_FALSE(item("acct2"));
  auto v = phone.encrypt(plainValue().get());
  sealed(v);
  EXPECT_TRUE(TsTypeSharedRef::adopt(decryptPropertyList(static_cast<TsDataRef>(v.get()), mine)));
}

// A locked store never makes the primary replace the stored secret: every later use retries.
TEST_F(NimbrelCryptoServiceTest, LockedStoreIsRetriedAndNeverReplacedByANewSecret) {
  Bytes stored = generateSecret();
  sensitive(stored);
  storeItem("acct1", vemo::base64Encode(stored));
  // `use` is the first call after unlocking, so each row proves that its entry point retries the
  // load by itself.
  struct Case {
    const char* entry;
    std::function<void(Device&)> use;
  };
  Case cases[] = {
      {"setActiveSecret", [](Device& d) { d.activate("acct1"); }},
      {"encrypt", [](Device& d) { d.encrypt(plainValue().get()); }},
      {"decrypt", [](Device& d) { d.decrypt(dataOf(Bytes(40)).get()); }},
      {"forceResyncSecret", [](Device& d) { d.on([&] { d.fService->forceResyncSecret(); }); }},
  };
  for (const Case& c : cases) {
    fLogs.capture().clear();
    lockStore(true);
    // A new device for each row, started while the store is locked, so no secret is carried over
    // from the row before.
    Device phone(true);
    phone.start();  // cannot load yet
    phone.activate("acct1");
    EXPECT_TRUE(logged("KeyChain is locked - fatal problem")) << c.entry;
    EXPECT_FALSE(phone.encrypt(plainValue().get())) << c.entry;
    EXPECT_TRUE(logged("encrypt ims.password, no secret acct1 found")) << c.entry;
    EXPECT_FALSE(logged("found secret for account acct1")) << c.entry;
    EXPECT_TRUE(phone.fSync->updates().empty()) << c.entry;

    lockStore(false);
    c.use(phone);
    EXPECT_FALSE(logged("created secret acct1")) << c.entry;
    // Finding the stored secret among the updates shows that the retry loaded and published it; a
    // newly created one would differ here and in the item below.
    EXPECT_EQ(phone.published("acct1"), stored) << c.entry;
    EXPECT_EQ(item("acct1")->data, std::optional<std::string>(vemo::base64Encode(stored))) << c.entry;
    auto v = phone.encrypt(plainValue().get());
    sealed(v);
    EXPECT_EQ(textOf(TsTypeSharedRef::adopt(decryptPropertyList(static_cast<TsDataRef>(v.get()), stored)).get()), kPlain)
        << c.entry;
  }
}

TEST_F(NimbrelCryptoServiceTest, EncryptionSwitchOnlyAnExplicitZeroTurnsItOff) {
  struct Case {
    std::optional<std::string> text;
    bool on;
  };
  // Encryption goes off only for text that reads as the number zero: "0", "0x0" and "00" do, while
  // "zz" is no number and leaves it on, as does an absent property.
  const Case cases[] = {{std::nullopt, true}, {"1", true}, {"0x1", true}, {"zz", true},
                        {"", true},           {"0", false}, {"0x0", false}, {"00", false}};
  // One device serves all rows, though the property changes after its start, so the test also
  // requires the switch to be read at each use.
  Device phone(true);
  phone.start();
  phone.activate("acct1");
  sensitive(phone.published("acct1"));
  for (const Case& c : cases) {
    const std::string label = c.text.value_or("(absent)");
    if (c.text) {
      ASSERT_TRUE(fStore->set(kKeswoldEncryptionProperty, *c.text));
    } else {
      fStore->remove(kKeswoldEncryptionProperty);
    }
    fLogs.capture().clear();
    auto out = phone.encrypt(plainValue().get());
    // `back` must be the plaintext in either mode: with encryption on, the value is sealed and
    // opened; with it off, both calls pass it through. `nonData` tells the modes apart, since a
    // plain string is refused while encryption is on.
    auto back = phone.decrypt(out.get());
    auto nonData = phone.decrypt(plainValue().get());
    EXPECT_EQ(textOf(back.get()), kPlain) << label;
    EXPECT_EQ(logged("***** encryption DISABLED *****"), !c.on) << label;
    if (c.on) {
      sealed(out);
      EXPECT_EQ(TsGetTypeID(out.get()), kTsTypeIDData) << label;
      EXPECT_FALSE(nonData) << label;
      EXPECT_TRUE(logged("decrypt ims.password, incorrect object type string")) << label;
    } else {
      EXPECT_EQ(textOf(out.get()), kPlain) << label;
      EXPECT_EQ(textOf(nonData.get()), kPlain) << label;
    }
  }
}

TEST_F(NimbrelCryptoServiceTest, DefaultKeyOnlyOnInternalBuildsAndNeverStored) {
  ASSERT_TRUE(fStore->set(kKeswoldDefaultKeyProperty, "1"));
  {
    // The property alone has no effect: on a build that isn't internal, the primary creates an
    // ordinary secret.
    Device phone(true);
    phone.start();
    phone.activate("acct1");
    EXPECT_FALSE(logged("***** using DEFAULT ENCRYPTION KEY *****"));
    EXPECT_TRUE(logged("created secret acct1"));
    sensitive(phone.published("acct1"));
  }

  // The description is written first and the cached answers are dropped afterwards, so that the
  // next query reads the new one. The assertion stops the test if the build still doesn't count as
  // internal.
  wdtest::writeDeviceDescription(fRoot, "<key>InternalBuild</key><true/>");
  quiddle::testing::reset();
  build_type::testing::reset();
  ASSERT_TRUE(_IsInternalBuild());
  std::vector<Bytes> secrets;
  TsTypeSharedRef fromPrimary;
  // The primary goes first, because the secondary's pass opens the value it leaves in fromPrimary.
  // Nothing is delivered between the two devices, so opening it proves that both arrived at the
  // same secret. A different account is used because acct1 already has an item from the block
  // above.
  for (bool primary : {true, false}) {
    fLogs.capture().clear();
    Device device(primary);
    device.start();
    device.activate("acct2");
    EXPECT_TRUE(logged("***** using DEFAULT ENCRYPTION KEY *****"));
    EXPECT_TRUE(logged("Test secret for account acct2 requested"));
    EXPECT_FALSE(logged("saved secret acct2"));
    EXPECT_FALSE(item("acct2"));
    // Both ends encrypt with it, so each opens the other's values.
    secrets.push_back(primary ? device.published("acct2") : Bytes());
    auto v = device.encrypt(plainValue().get());
    sealed(v);
    if (primary) {
      fromPrimary = v;
    } else {
      EXPECT_TRUE(device.fSync->updates().empty());
      EXPECT_EQ(textOf(device.decrypt(fromPrimary.get()).get()), kPlain);
    }
  }
  sensitive(secrets[0]);
  EXPECT_EQ(secrets[0].size(), 32u);
}

TEST_F(NimbrelCryptoServiceTest, DecryptFindsTheSecretThatOpensTheValue) {
  Device phone(true);
  phone.start();
  phone.on([&] { phone.fService->forceResyncSecret(); });
  EXPECT_TRUE(logged("forceResyncSecret, no active account"));
  EXPECT_FALSE(phone.encrypt(plainValue().get()));
  EXPECT_TRUE(logged("encrypt ims.password, active account (secret) not determined yet"));

  // Both accounts are activated in turn so that the service holds two secrets, with b active and
  // the value sealed under a.
  phone.activate("a");
  auto underA = phone.encrypt(plainValue().get());
  phone.activate("b");
  sensitive(phone.published("a"));
  sensitive(phone.published("b"));
  sealed(underA);
  EXPECT_EQ(textOf(phone.decrypt(underA.get()).get()), kPlain);       // b is active; a opens it
  EXPECT_EQ(textOf(phone.decrypt(underA.get(), "a").get()), kPlain);
  // Naming an account rules out the fallback: a's secret is held and would open the value, yet the
  // call fails because b was asked for.
  EXPECT_FALSE(phone.decrypt(underA.get(), "b"));
  EXPECT_TRUE(logged("decrypt ims.password, incompatible with secret b"));
  EXPECT_FALSE(phone.decrypt(underA.get(), "zz"));
  EXPECT_TRUE(logged("decrypt ims.password, no secret zz found"));
  Bytes stranger = generateSecret();
  sensitive(stranger);
  auto foreign = TsTypeSharedRef::adopt(encryptPropertyList(plainValue().get(), stranger));
  sealed(foreign);
  EXPECT_FALSE(phone.decrypt(foreign.get()));
  EXPECT_TRUE(logged("decrypt ims.password, do not have a key to decrypt"));
  EXPECT_FALSE(phone.decrypt(nullptr));
  EXPECT_FALSE(phone.encrypt(nullptr));
}

TEST_F(NimbrelCryptoServiceTest, PhoneServicesStorageKeepsValuesEncrypted) {
  Device phone(true);
  phone.start();
  phone.activate("acct1");
  sensitive(phone.published("acct1"));
  // Ownership moves from the device to a shared pointer, since the storage keeps the service as
  // well. From here the device's destructor no longer destroys it, so the test has to do that
  // itself.
  std::shared_ptr<NimbrelCryptoService> shared(phone.fService.release());
  auto storage = PhoneServicesStorage::getInstance();
  storage->setCryptoService(shared);
  phone.on([&] {
    // The last argument asks for encryption when setting and for decryption when copying; the copy
    // without it returns the sealed data as kept. A failed ASSERT leaves only this lambda, so the
    // storage is still detached below.
    ASSERT_TRUE(storage->setValue(TSSTR("ps.password"), plainValue().get(), true));
    auto raw = TsTypeSharedRef::adopt(storage->copyValue(TSSTR("ps.password")));
    sealed(raw);
    EXPECT_EQ(TsGetTypeID(raw.get()), kTsTypeIDData);
    EXPECT_EQ(textOf(TsTypeSharedRef::adopt(storage->copyValue(TSSTR("ps.password"), true)).get()), kPlain);
    // A value kept in the clear is no answer while encryption is on.
    ASSERT_TRUE(storage->setValue(TSSTR("ps.clear"), plainValue().get(), false));
    EXPECT_FALSE(TsTypeSharedRef::adopt(storage->copyValue(TSSTR("ps.clear"), true)));
    // The storage instance is shared, so both values are removed again for whoever uses it next.
    storage->setValue(TSSTR("ps.clear"), nullptr);
    storage->setValue(TSSTR("ps.password"), nullptr);
  });
  // The storage lets go first, so that the reset below drops the test's own reference on the
  // service's queue, while the device and its queue still exist.
  storage->setCryptoService(nullptr);
  phone.on([&] { shared.reset(); });
}

}  // namespace
