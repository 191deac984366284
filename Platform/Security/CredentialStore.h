#pragma once
// The credential store: generic-password items (service, account, generic attribute, value
// data, accessibility class), and key and certificate objects (label, access group,
// accessibility, permanence, DER bytes), kept for the daemon's user in one folder.
//
//   sec::CredentialStore store("/var/wireless/Library/Keychains");
//   sec::CredentialItem item;
//   int status = store.copyFirst({"Wendmire", std::string("token"), std::nullopt}, &item);
//   status = store.replaceOrAdd({"Wendmire", "token", std::string("g"), std::string("v"),
//                                sec::kAccessibleAlwaysThisDeviceOnly});
//   std::string ref;
//   status = store.addObject({sec::kItemClassCertificate, "label", "com.example.group",
//                             sec::kAccessibleAlwaysThisDeviceOnly, true, der}, &ref);
//
// On disk: the folder (mode 0700) holds "items.plist", one binary property list (an array of
// item dictionaries), mode 0600, and "items.lock". Both the folder and the store belong to the
// user the process runs as. A headless daemon has no unlocked login keyring to lean on, and
// kernel keyrings do not survive a reboot, hence a file of our own.
//
// Every change is one read-modify-write under an exclusive flock of "items.lock" (and a mutex
// inside the process), written as a whole new store by the atomic replace of Platform/Files: a
// reader sees the old store or the new one, never a torn one, and writers in several processes
// lose nothing. The lock is a file of its own because the rename puts a new inode under the
// store's name, and a lock on the store would stay on the old one.
//
// Statuses: 0; kSecItemNotFound (-25300) when nothing matches; kSecNotAvailable (-34019) when the
// folder or the store belongs to another user, is open to group or others, is no folder or
// regular file, or cannot be read; -EBADMSG for a store that does not parse; any other failure a
// negative errno. A change that meets any of these changes nothing: a store that cannot be read
// or does not parse is never recreated, reset or replaced, so no other item in it is lost.
// Stored values appear in no status or log line.

#include <optional>
#include <string>
#include <vector>

namespace sec {

inline constexpr int kSecSuccess = 0;
inline constexpr int kSecItemNotFound = -25300;
inline constexpr int kSecNotAvailable = -34019;

// Readable whatever the device's lock state, never moved to another device.
inline constexpr const char* kAccessibleAlwaysThisDeviceOnly = "AlwaysThisDeviceOnly";

inline constexpr const char* kCredentialStoreFile = "items.plist";
inline constexpr const char* kCredentialLockFile = "items.lock";

inline constexpr const char* kItemClassKey = "key";
inline constexpr const char* kItemClassCertificate = "certificate";

// A key (PKCS#8 DER) or certificate (DER) object.
struct CredentialObject {
  std::string itemClass;  // kItemClassKey or kItemClassCertificate
  std::optional<std::string> label;
  std::string accessGroup;
  std::string accessibility;
  bool permanent = false;
  std::string data;
  std::string reference;  // its persistent reference in the store (filled in by copyObjects)
};

struct CredentialItem {
  std::string service;
  std::string account;
  std::optional<std::string> generic;  // none when the item has no generic attribute (or one not data)
  std::optional<std::string> data;     // none when the item's value is missing or not data
  std::string accessibility;
};

// What an item must match: its service, and its account and generic attribute where given.
struct CredentialQuery {
  std::string service;
  std::optional<std::string> account;
  std::optional<std::string> generic;
};

class CredentialStore {
 public:
  explicit CredentialStore(std::string folderDevicePath) : fFolder(std::move(folderDevicePath)) {}

  const std::string& folder() const { return fFolder; }

  // The first matching item.
  int copyFirst(const CredentialQuery& query, CredentialItem* out) const;
  // Every matching item, in store order (kSecItemNotFound when none).
  int copyAll(const CredentialQuery& query, std::vector<CredentialItem>* out) const;
  // Replaces the item of the same service and account in place, or adds it; the folder is made
  // (0700) when missing. An item without data, or service or account empty, is EINVAL.
  int replaceOrAdd(const CredentialItem& item);
  // Removes every matching item (kSecItemNotFound when there was none: nothing written).
  int remove(const CredentialQuery& query);

  // Adds the object (the folder is made when missing); `reference`, when given, gets its
  // persistent reference. An unknown class, an empty group or no data is EINVAL.
  int addObject(const CredentialObject& object, std::string* reference = nullptr);
  // Removes the objects of the class with this label in the group (kSecItemNotFound: none).
  int removeObjects(const std::string& itemClass, const std::string& label, const std::string& accessGroup);
  // Removes the certificate objects of exactly these bytes in the group (kSecItemNotFound: none).
  int removeCertificate(const std::string& der, const std::string& accessGroup);
  // The objects of the class in the group, in store order (kSecItemNotFound when none).
  int copyObjects(const std::string& itemClass, const std::string& accessGroup,
                  std::vector<CredentialObject>* out) const;

 private:
  std::string fFolder;
};

namespace testing {
// When set to a non-zero status, every change fails with it after the lock is taken and the
// store read, before anything is written (0 clears it).
void setFailChanges(int status);
// The `n`-th change from now (1 the next one) fails with `status`; the others go through
// (n 0 clears it).
void setFailNthChange(int n, int status);
}  // namespace testing

}  // namespace sec
