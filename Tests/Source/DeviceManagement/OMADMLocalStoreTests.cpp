// The OMA-DM local store over the real credential store, the real preferences domain and the
// real persistent properties under a temporary platform root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/DeviceManagement/OMADMLocalStore.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/DeviceManagement/DMTestSupport.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsTypeSharedRef;
using ::testing::Contains;
using ::testing::Not;

constexpr const char* kItemLine = "1,s3cret-item-a,s3cret-item-b,c,d,e";
constexpr const char* kDomainLine = "1,s3cret-domain-a,s3cret-domain-b,c,d,e";
constexpr const char* kLegacyValue = "s3cret-legacy";

TsTypeSharedRef lines(std::initializer_list<const char*> texts) {
  auto array = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const char* t : texts) TsArrayAppendValue(array.get(), hvu::ts::makeTsStringFromStdString(t).get());
  return TsTypeSharedRef(array.get());
}
TsTypeSharedRef text(const char* s) { return TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(s).get()); }
TsDataSharedRef bytes(const std::string& s) { return hvu::ts::makeTsDataFromBytes(s.data(), s.size()); }
std::string plistBytes(TsTypeRef value) {
  auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(value, kTsPropertyListBinaryFormat, nullptr));
  return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data.get())), TsDataGetLength(data.get()));
}
// The one line of an "IMSCredentials" array, or "none".
std::string firstLine(const TsTypeSharedRef& value) {
  auto array = hvu::ts::cast<TsArrayRef>(value.get());
  if (!array || TsArrayGetCount(array) != 1) return "none";
  return hvu::ts::asStdString(TsArrayGetValueAtIndex(array, 0));
}
mode_t modeOf(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The process's persistent properties keep the file of the root they were first made under: one
// folder for the whole run, so every test's temporary root can come and go.
class PersistentPropertiesFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wdprops-XXXXXX").string();
    fPath = ::mkdtemp(tmpl.data()) ? tmpl : "";
    std::filesystem::create_directories(fPath + "/var/wireless/Library/Preferences");
    plat::setRootForTesting(fPath);
    ZIVPersistentProperties::instance();
    wdtest::useProcessRoot();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }

 private:
  std::string fPath;
};
const auto* const kPropertiesFolder = ::testing::AddGlobalTestEnvironment(new PersistentPropertiesFolder);

class OMADMLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::testing::resetPreferencesCache();
    dm::testing::resetOMADMLocalStore();
    ZIVPersistentProperties::instance()->remove(kOMADMSimulatedRestoreStatusProperty);
    dmtest::useOMADM();
  }
  void TearDown() override {
    dm::testing::resetOMADMLocalStore();
    ZIVPersistentProperties::instance()->remove(kOMADMSimulatedRestoreStatusProperty);
    dmtest::loadCarrierFile("");
    ts::testing::resetPreferencesCache();
    // No credential text in any line, whatever the test did.
    for (const std::string& line : fLogs.capture().texts()) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
  }

  std::string storeFile() const { return fRoot(keychainCacheFolder()) + "/" + sec::kCredentialStoreFile; }
  std::vector<std::string> dm() const { return fLogs.texts("dm"); }

  // The credential-store item of the OMA-DM store: its data, or none without an item.
  std::optional<std::string> item() const {
    TsDataSharedRef generic, data;
    if (readKeychainCache(TSSTR(kOMADMStoreName), generic, data) != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data.get())), TsDataGetLength(data.get()));
  }
  // The item's dictionary, or none when it holds no dictionary.
  hvu::ts::TsDictionarySharedRef itemDictionary() const {
    auto data = item();
    if (!data) return {};
    return hvu::ts::adoptCast<TsDictionaryRef>(
        TsPropertyListCreateWithBytes(data->data(), data->size(), kTsPropertyListImmutable, nullptr, nullptr));
  }
  void writeItem(const std::string& data) {
    ASSERT_TRUE(writeKeychainCache(TSSTR(kOMADMStoreName), bytes("").get(), bytes(data).get()));
  }
  void writeItemDictionary(const char* key, const TsTypeSharedRef& value) {
    auto dict = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(dict.get(), hvu::ts::makeTsStringFromStdString(key).get(), value.get());
    writeItem(plistBytes(dict.get()));
  }

  // The older domain, current user and current host, as another process would see it.
  void seedDomain() {
    TsStringRef domain = TSSTR(kOMADMStoreName);
    TsPreferencesSetValue(TSSTR("IMSCredentials"), lines({kDomainLine}).get(), domain, kTsPreferencesCurrentUser,
                          kTsPreferencesCurrentHost);
    TsPreferencesSetValue(TSSTR("Legacy"), text(kLegacyValue).get(), domain, kTsPreferencesCurrentUser,
                          kTsPreferencesCurrentHost);
    ASSERT_TRUE(TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
    ts::testing::resetPreferencesCache();
  }
  TsIndex domainKeys() {
    ts::testing::resetPreferencesCache();
    auto keys = hvu::ts::TsArraySharedRef::adopt(
        TsPreferencesCopyKeyList(TSSTR(kOMADMStoreName), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
    return TsArrayGetCount(keys.get());
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(OMADMLocalStoreTest, TheRestoreTakesTheItemOrMovesTheOlderDomainOnce) {
  enum class Item { kNone, kDictionary, kNoData, kNoDictionary };
  struct Case {
    const char* name;
    Item item;
    const char* credentials;  // the restored "IMSCredentials" line, or "none"
    bool legacy;              // the domain's other key was moved in
    TsIndex domainKeysLeft;
    std::vector<std::string> dmLines;
  } cases[] = {
      {"an item and a domain that still holds keys", Item::kDictionary, kItemLine, false, 2, {}},
      {"no item and two domain keys", Item::kNone, kDomainLine, true, 0,
       {"Attempt to migrate 2 key(s). OMADM store changed: true"}},
      {"an item without data", Item::kNoData, kDomainLine, true, 0,
       {"Warning: OMADM store has no data", "Attempt to migrate 2 key(s). OMADM store changed: true"}},
      {"item data that is no dictionary", Item::kNoDictionary, "none", false, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dm::testing::resetOMADMLocalStore();
    clearKeychainCache(TSSTR(kOMADMStoreName));
    seedDomain();
    switch (c.item) {
      case Item::kNone: break;
      case Item::kDictionary: writeItemDictionary("IMSCredentials", lines({kItemLine})); break;
      case Item::kNoData: writeItem(""); break;
      case Item::kNoDictionary: writeItem(plistBytes(lines({kItemLine}).get())); break;
    }
    const std::optional<std::string> before = item();
    fLogs.capture().clear();

    auto store = OMADMLocalStore::instance();
    EXPECT_EQ(firstLine(store->copyValue(TSSTR("IMSCredentials"))), c.credentials);
    EXPECT_EQ(static_cast<bool>(store->copyValue(TSSTR("Legacy"))), c.legacy);
    EXPECT_EQ(domainKeys(), c.domainKeysLeft);
    EXPECT_EQ(dm(), c.dmLines);
    if (c.legacy) {
      // What moved is in the credential store now, whole.
      auto saved = itemDictionary();
      ASSERT_TRUE(saved);
      EXPECT_EQ(TsDictionaryGetCount(saved.get()), 2);
      EXPECT_EQ(firstLine(TsTypeSharedRef(TsDictionaryGetValueForKey(saved.get(), "IMSCredentials"))), kDomainLine);
    } else {
      EXPECT_EQ(item(), before) << "nothing was added, so nothing was saved";
    }
    EXPECT_EQ(modeOf(storeFile()), 0600u);
  }
}

TEST_F(OMADMLocalStoreTest, ARemovedKeySavesAnEmptyDictionary) {
  writeItemDictionary("IMSCredentials", lines({kItemLine}));
  auto store = OMADMLocalStore::instance();
  ASSERT_EQ(firstLine(store->copyValue(TSSTR("IMSCredentials"))), kItemLine);
  store->setValue(TSSTR("IMSCredentials"), nullptr);
  EXPECT_FALSE(store->copyValue(TSSTR("IMSCredentials")));
  auto saved = itemDictionary();
  ASSERT_TRUE(saved) << "the item holds a dictionary";
  EXPECT_EQ(TsDictionaryGetCount(saved.get()), 0);
  EXPECT_EQ(modeOf(storeFile()), 0600u);

  // A new process's store reads what was saved.
  store->setValue(TSSTR("IMSCredentials"), lines({kDomainLine}).get());
  dm::testing::resetOMADMLocalStore();
  EXPECT_EQ(firstLine(OMADMLocalStore::instance()->copyValue(TSSTR("IMSCredentials"))), kDomainLine);
  EXPECT_THAT(dm(), Not(Contains("Error: Fail to save OMADM store")));
}

TEST_F(OMADMLocalStoreTest, ASimulatedStatusTwoRetriesTheRestoreAtEveryAccessWithoutMigrating) {
  writeItemDictionary("IMSCredentials", lines({kItemLine}));
  seedDomain();
  ASSERT_TRUE(ZIVPersistentProperties::instance()->setHexValue(kOMADMSimulatedRestoreStatusProperty, 2u));
  auto store = OMADMLocalStore::instance();
  for (int access = 0; access < 3; ++access) {
    EXPECT_FALSE(store->copyValue(TSSTR("IMSCredentials"))) << "nothing loaded";
  }
  EXPECT_EQ(domainKeys(), 2) << "nothing migrated";
  EXPECT_THAT(dm(), Not(Contains(::testing::HasSubstr("Attempt to migrate"))));

  // Still not restored: the next access once the store reads finds the item.
  ASSERT_TRUE(ZIVPersistentProperties::instance()->remove(kOMADMSimulatedRestoreStatusProperty));
  EXPECT_EQ(firstLine(store->copyValue(TSSTR("IMSCredentials"))), kItemLine);
  EXPECT_EQ(domainKeys(), 2);
}

TEST_F(OMADMLocalStoreTest, WithoutOMADMNothingIsReadOrWritten) {
  writeItemDictionary("IMSCredentials", lines({kItemLine}));
  const std::optional<std::string> before = item();
  dmtest::loadCarrierFile("<key>Other</key><true/>");
  auto store = OMADMLocalStore::instance();
  EXPECT_FALSE(store->copyValue(TSSTR("IMSCredentials")));
  store->setValue(TSSTR("IMSCredentials"), lines({kDomainLine}).get());
  EXPECT_EQ(item(), before);
  EXPECT_EQ(dm(), std::vector<std::string>{"Not using OMADM. OMADM store data not restored"});

  // A carrier that uses it later: the store restores at its first access.
  dmtest::useOMADM();
  EXPECT_EQ(firstLine(store->copyValue(TSSTR("IMSCredentials"))), kItemLine);
}

TEST_F(OMADMLocalStoreTest, AStoreThatCannotBeReadRefusesTheWriteAndKeepsEveryItem) {
  ASSERT_TRUE(writeKeychainCacheString(TSSTR("other.token"), "g", "s3cret-other"));
  writeItemDictionary("IMSCredentials", lines({kItemLine}));
  const std::string folder = fRoot(keychainCacheFolder());
  const std::string storeBefore = [&] {
    std::ifstream in(storeFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);  // group-writable: not to be trusted

  auto store = OMADMLocalStore::instance();
  EXPECT_FALSE(store->copyValue(TSSTR("IMSCredentials")));
  fLogs.capture().clear();
  store->setValue(TSSTR("IMSCredentials"), lines({kDomainLine}).get());
  EXPECT_EQ(dm(), std::vector<std::string>{"Error: Fail to save OMADM store"});
  EXPECT_EQ(firstLine(store->copyValue(TSSTR("IMSCredentials"))), kDomainLine) << "kept in memory";

  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  std::ifstream in(storeFile(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), storeBefore);
  std::string generic, value;
  EXPECT_EQ(readKeychainCacheString(TSSTR("other.token"), generic, value), 0);
  EXPECT_EQ(value, "s3cret-other");
  auto old = itemDictionary();
  ASSERT_TRUE(old);
  EXPECT_EQ(firstLine(TsTypeSharedRef(TsDictionaryGetValueForKey(old.get(), "IMSCredentials"))), kItemLine);
  EXPECT_EQ(modeOf(storeFile()), 0600u);
}

}  // namespace
