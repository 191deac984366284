// The credential store against real files under a temporary platform root, with real second
// processes for concurrent and interrupted writers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Security/CredentialStore.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using sec::CredentialItem;
using sec::CredentialStore;

constexpr const char* kFolder = "/var/wireless/Library/Keychains";

CredentialItem item(const std::string& account, const std::string& value, std::optional<std::string> generic = "g") {
  return {"Wendmire", account, std::move(generic), value, sec::kAccessibleAlwaysThisDeviceOnly};
}

mode_t modeOf(const std::string& host) {
  struct stat st {};
  return ::lstat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string valueOf(const CredentialStore& store, const std::string& account, int* status = nullptr,
                    const std::string& service = "Wendmire") {
  CredentialItem found;
  int s = store.copyFirst({service, account, std::nullopt}, &found);
  if (status) *status = s;
  return s == 0 && found.data ? *found.data : std::string("<status ") + std::to_string(s) + ">";
}

class CredentialStoreTest : public ::testing::Test {
 public:
  std::string host(const std::string& name = "") const { return fRoot(kFolder) + (name.empty() ? "" : "/" + name); }
  wdtest::TempRoot fRoot;
  CredentialStore fStore{kFolder};
};

TEST_F(CredentialStoreTest, ItemsAreAddedReplacedInPlaceAndRemoved) {
  int status = 0;
  valueOf(fStore, "a", &status);
  EXPECT_EQ(status, sec::kSecItemNotFound);  // no folder yet
  EXPECT_EQ(fStore.remove({"Wendmire", std::string("a"), std::nullopt}), sec::kSecItemNotFound);
  EXPECT_FALSE(fs::exists(host()));  // a removal makes nothing

  mode_t old = ::umask(0);  // the modes must not depend on the writer's umask
  EXPECT_EQ(fStore.replaceOrAdd(item("a", "one")), 0);
  EXPECT_EQ(fStore.replaceOrAdd(item("b", "two", "group")), 0);
  EXPECT_EQ(fStore.replaceOrAdd(item("a", "three")), 0);
  ::umask(old);
  EXPECT_EQ(modeOf(host()), 0700u);
  EXPECT_EQ(modeOf(host(sec::kCredentialStoreFile)), 0600u);
  EXPECT_EQ(valueOf(fStore, "a"), "three");
  EXPECT_EQ(valueOf(fStore, "b"), "two");

  std::vector<CredentialItem> all;
  ASSERT_EQ(fStore.copyAll({"Wendmire", std::nullopt, std::nullopt}, &all), 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].account, "a");  // replaced where it was
  EXPECT_EQ(all[0].accessibility, sec::kAccessibleAlwaysThisDeviceOnly);
  ASSERT_EQ(fStore.copyAll({"Wendmire", std::nullopt, std::string("group")}, &all), 0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].account, "b");
  EXPECT_EQ(fStore.copyAll({"Other", std::nullopt, std::nullopt}, &all), sec::kSecItemNotFound);

  EXPECT_EQ(fStore.remove({"Wendmire", std::string("a"), std::nullopt}), 0);
  EXPECT_EQ(fStore.remove({"Wendmire", std::string("a"), std::nullopt}), sec::kSecItemNotFound);
  EXPECT_EQ(valueOf(fStore, "b"), "two");
  EXPECT_EQ(modeOf(host(sec::kCredentialStoreFile)), 0600u);

  EXPECT_EQ(fStore.replaceOrAdd({"Wendmire", "c", std::nullopt, std::nullopt, ""}), -EINVAL);
  EXPECT_EQ(fStore.replaceOrAdd({"Wendmire", "", std::nullopt, std::string("v"), ""}), -EINVAL);
}

// Every way the store or its folder can be untrustworthy or unreadable: readers and writers get
// the same status, and nothing on disk changes.
TEST_F(CredentialStoreTest, AStoreThatCannotBeTrustedOrParsedIsNeverChanged) {
  struct Case {
    const char* name;
    std::function<void(const CredentialStoreTest&)> breakIt;
    std::function<void(const CredentialStoreTest&)> fixIt;  // null: nothing to put right
    int status;
  };
  auto chmodTo = [](const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); };
  const Case cases[] = {
      {"group-writable folder", [&](auto& t) { chmodTo(t.host(), 0770); }, [&](auto& t) { chmodTo(t.host(), 0700); },
       sec::kSecNotAvailable},
      {"store readable by others", [&](auto& t) { chmodTo(t.host(sec::kCredentialStoreFile), 0604); },
       [&](auto& t) { chmodTo(t.host(sec::kCredentialStoreFile), 0600); }, sec::kSecNotAvailable},
      {"store of another user", [](auto& t) { ASSERT_EQ(::chown(t.host(sec::kCredentialStoreFile).c_str(), 4321, 4321), 0); },
       [](auto& t) { ASSERT_EQ(::chown(t.host(sec::kCredentialStoreFile).c_str(), ::geteuid(), ::getegid()), 0); },
       sec::kSecNotAvailable},
      {"folder of another user", [](auto& t) { ASSERT_EQ(::chown(t.host().c_str(), 4321, 4321), 0); },
       [](auto& t) { ASSERT_EQ(::chown(t.host().c_str(), ::geteuid(), ::getegid()), 0); }, sec::kSecNotAvailable},
      {"store is a link",
       [](auto& t) {
         fs::rename(t.host(sec::kCredentialStoreFile), t.host("real"));
         fs::create_symlink("real", t.host(sec::kCredentialStoreFile));
       },
       [](auto& t) {
         fs::remove(t.host(sec::kCredentialStoreFile));
         fs::rename(t.host("real"), t.host(sec::kCredentialStoreFile));
       },
       sec::kSecNotAvailable},
      {"store does not parse", [](auto& t) { wdtest::writeFile(t.host(sec::kCredentialStoreFile), "bplist00 torn"); },
       nullptr, -EBADMSG},
      {"store is no list",
       [](auto& t) { wdtest::writeFile(t.host(sec::kCredentialStoreFile), "<plist><string>x</string></plist>"); },
       nullptr, -EBADMSG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host());
    ASSERT_EQ(fStore.replaceOrAdd(item("kept", "secret")), 0);
    c.breakIt(*this);
    const std::string before = wdtest::readFile(host(sec::kCredentialStoreFile));
    const mode_t folderMode = modeOf(host());

    int status = 0;
    valueOf(fStore, "kept", &status);
    EXPECT_EQ(status, c.status);
    std::vector<CredentialItem> all;
    EXPECT_EQ(fStore.copyAll({"Wendmire", std::nullopt, std::nullopt}, &all), c.status);
    EXPECT_EQ(fStore.replaceOrAdd(item("new", "x")), c.status);
    EXPECT_EQ(fStore.replaceOrAdd(item("kept", "changed")), c.status);
    EXPECT_EQ(fStore.remove({"Wendmire", std::string("kept"), std::nullopt}), c.status);

    EXPECT_EQ(wdtest::readFile(host(sec::kCredentialStoreFile)), before);
    EXPECT_EQ(modeOf(host()), folderMode);
    if (c.fixIt) {
      c.fixIt(*this);
      EXPECT_EQ(valueOf(fStore, "kept"), "secret");
      valueOf(fStore, "new", &status);
      EXPECT_EQ(status, sec::kSecItemNotFound);
    }
  }
}

TEST_F(CredentialStoreTest, EntriesThatAreNoItemsAreKeptThroughChanges) {
  ASSERT_EQ(fStore.replaceOrAdd(item("a", "1")), 0);
  // A store written elsewhere with an odd entry and an item whose value is a string.
  const std::string odd =
      "<plist><array><string>not an item</string>"
      "<dict><key>service</key><string>Wendmire</string><key>account</key><string>s</string>"
      "<key>data</key><string>text</string></dict></array></plist>";
  wdtest::writeFile(host(sec::kCredentialStoreFile), odd);
  ASSERT_EQ(fStore.replaceOrAdd(item("b", "2")), 0);
  std::vector<CredentialItem> all;
  ASSERT_EQ(fStore.copyAll({"Wendmire", std::nullopt, std::nullopt}, &all), 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].account, "s");
  EXPECT_FALSE(all[0].data.has_value());
  auto items = hvu::ts::adoptCast<TsArrayRef>(TsPropertyListCreateFromFile(
      std::string(kFolder) + "/" + sec::kCredentialStoreFile, kTsPropertyListImmutable, nullptr, nullptr));
  EXPECT_EQ(TsArrayGetCount(items), 3);
}

TEST_F(CredentialStoreTest, AFailedChangeLeavesTheStoreAsItWas) {
  ASSERT_EQ(fStore.replaceOrAdd(item("a", "old")), 0);
  const std::string before = wdtest::readFile(host(sec::kCredentialStoreFile));
  sec::testing::setFailChanges(-EIO);
  EXPECT_EQ(fStore.replaceOrAdd(item("a", "new")), -EIO);
  EXPECT_EQ(fStore.remove({"Wendmire", std::string("a"), std::nullopt}), -EIO);
  sec::testing::setFailChanges(0);
  EXPECT_EQ(wdtest::readFile(host(sec::kCredentialStoreFile)), before);
  EXPECT_EQ(valueOf(fStore, "a"), "old");
}

sec::CredentialObject object(const char* itemClass, std::optional<std::string> label, const std::string& group,
                             const std::string& data) {
  return {itemClass, std::move(label), group, sec::kAccessibleAlwaysThisDeviceOnly, true, data, {}};
}

std::vector<std::string> dataOf(const CredentialStore& store, const char* itemClass, const std::string& group) {
  std::vector<sec::CredentialObject> found;
  store.copyObjects(itemClass, group, &found);
  std::vector<std::string> out;
  for (const auto& o : found) out.push_back(o.data);
  return out;
}

TEST_F(CredentialStoreTest, KeyAndCertificateObjectsLiveBesideGenericItems) {
  EXPECT_EQ(fStore.copyObjects(sec::kItemClassKey, "grp", nullptr), sec::kSecItemNotFound);
  ASSERT_EQ(fStore.replaceOrAdd(item("a", "generic-value")), 0);
  std::string keyRef;
  std::string certRef;
  ASSERT_EQ(fStore.addObject(object(sec::kItemClassKey, "L", "grp", "key-der"), &keyRef), 0);
  ASSERT_EQ(fStore.addObject(object(sec::kItemClassCertificate, "L", "grp", "cert-der"), &certRef), 0);
  ASSERT_EQ(fStore.addObject(object(sec::kItemClassCertificate, "M", "grp", "cert-m")), 0);
  ASSERT_EQ(fStore.addObject(object(sec::kItemClassCertificate, "L", "other", "cert-der")), 0);
  ASSERT_EQ(fStore.addObject(object(sec::kItemClassCertificate, std::nullopt, "grp", "chain")), 0);
  EXPECT_FALSE(keyRef.empty());
  EXPECT_NE(keyRef, certRef);
  EXPECT_EQ(fStore.addObject(object("password", "L", "grp", "x")), -EINVAL);
  EXPECT_EQ(fStore.addObject(object(sec::kItemClassKey, "L", "", "x")), -EINVAL);
  EXPECT_EQ(fStore.addObject(object(sec::kItemClassKey, "L", "grp", "")), -EINVAL);

  std::vector<sec::CredentialObject> keys;
  ASSERT_EQ(fStore.copyObjects(sec::kItemClassKey, "grp", &keys), 0);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].label, std::optional<std::string>("L"));
  EXPECT_EQ(keys[0].reference, keyRef);
  EXPECT_TRUE(keys[0].permanent);
  EXPECT_EQ(keys[0].accessibility, sec::kAccessibleAlwaysThisDeviceOnly);
  EXPECT_EQ(dataOf(fStore, sec::kItemClassCertificate, "grp"), (std::vector<std::string>{"cert-der", "cert-m", "chain"}));
  // Generic queries never see the objects, and the objects never the generic item.
  std::vector<CredentialItem> generic;
  EXPECT_EQ(fStore.copyAll({"Wendmire", std::nullopt, std::nullopt}, &generic), 0);
  EXPECT_EQ(generic.size(), 1u);

  // By class, label and group; by certificate bytes and group.
  EXPECT_EQ(fStore.removeObjects(sec::kItemClassCertificate, "L", "grp"), 0);
  EXPECT_EQ(fStore.removeObjects(sec::kItemClassCertificate, "L", "grp"), sec::kSecItemNotFound);
  EXPECT_EQ(dataOf(fStore, sec::kItemClassKey, "grp"), (std::vector<std::string>{"key-der"}));
  EXPECT_EQ(dataOf(fStore, sec::kItemClassCertificate, "other"), (std::vector<std::string>{"cert-der"}));
  EXPECT_EQ(fStore.removeCertificate("chain", "grp"), 0);
  EXPECT_EQ(fStore.removeCertificate("cert-der", "grp"), sec::kSecItemNotFound);
  EXPECT_EQ(dataOf(fStore, sec::kItemClassCertificate, "grp"), (std::vector<std::string>{"cert-m"}));
  EXPECT_EQ(valueOf(fStore, "a"), "generic-value");
}

TEST_F(CredentialStoreTest, OnlyTheNthChangeFails) {
  ASSERT_EQ(fStore.replaceOrAdd(item("a", "1")), 0);
  sec::testing::setFailNthChange(2, -EIO);
  EXPECT_EQ(fStore.replaceOrAdd(item("b", "2")), 0);
  EXPECT_EQ(fStore.addObject(object(sec::kItemClassKey, "L", "grp", "k")), -EIO);
  EXPECT_EQ(fStore.addObject(object(sec::kItemClassKey, "L", "grp", "k2")), 0);
  EXPECT_EQ(fStore.remove({"Wendmire", std::string("a"), std::nullopt}), 0);
  sec::testing::setFailNthChange(0, 0);
  EXPECT_EQ(dataOf(fStore, sec::kItemClassKey, "grp"), (std::vector<std::string>{"k2"}));
  EXPECT_EQ(valueOf(fStore, "b"), "2");
}

std::string writerProgram() { return std::string(WD_BINARY_DIR) + "/bin/WdTestCredentialWriter"; }

TEST_F(CredentialStoreTest, TwoProcessesWritingAtOnceKeepEveryItem) {
  constexpr int kEach = 40;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    wdtest::ChildProcess first({writerProgram(), kFolder, a, std::to_string(kEach)}, {.captureStderr = true});
    wdtest::ChildProcess second({writerProgram(), kFolder, b, std::to_string(kEach)}, {.captureStderr = true});
    EXPECT_EQ(first.wait(std::chrono::seconds(120)), 0) << first.output();
    EXPECT_EQ(second.wait(std::chrono::seconds(120)), 0) << second.output();
    for (int i = 0; i < kEach; ++i) {
      for (const std::string& p : {a, b}) {
        const std::string name = p + "-" + std::to_string(i);
        EXPECT_EQ(valueOf(fStore, name, nullptr, "test"), "value of " + name);
      }
    }
  }
  std::vector<CredentialItem> all;
  ASSERT_EQ(fStore.copyAll({"test", std::nullopt, std::nullopt}, &all), 0);
  EXPECT_EQ(all.size(), 3u * 2 * kEach);
}

TEST_F(CredentialStoreTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewStore) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 40);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = std::string(kFolder) + std::to_string(round);
    wdtest::ChildProcess writer({writerProgram(), folder, "k", "100000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + delay(random)));
    writer.kill(SIGKILL);
    writer.wait();
    std::istringstream acknowledged(writer.output());
    size_t done = 0;
    for (std::string line; std::getline(acknowledged, line);) done += !line.empty();
    CredentialStore store(folder);
    std::vector<CredentialItem> all;
    int status = store.copyAll({"test", std::nullopt, std::nullopt}, &all);
    ASSERT_TRUE(status == 0 || (status == sec::kSecItemNotFound && done == 0)) << status;
    // Every acknowledged item, and at most the one being written when the kill came.
    ASSERT_GE(all.size(), done);
    ASSERT_LE(all.size(), done + 1);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].account, "k-" + std::to_string(i));
    // A new writer goes on from there and clears what the killed one left behind.
    ASSERT_EQ(store.replaceOrAdd({"test", "after", std::nullopt, std::string("v"), ""}), 0);
    for (const auto& entry : fs::directory_iterator(fRoot(folder))) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == sec::kCredentialStoreFile || name == sec::kCredentialLockFile) << name;
    }
  }
}

}  // namespace
