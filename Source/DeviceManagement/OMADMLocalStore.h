#pragma once
// Values that OMA-DM sessions delivered and that must survive a restart (today the VoWiFi
// credential lines under "IMSCredentials"): a small dictionary kept in memory and persisted whole
// as the credential-store item "com.vorlane.omadm" of the keychain cache, with a one-time move of
// the older preferences domain "com.vorlane.omadm" (current user, current host) into it.
// Only while the carrier uses OMA-DM: otherwise reads answer none and writes are ignored.
//
//   auto lines = hvu::ts::adoptCast<TsArrayRef>(OMADMLocalStore::instance()->copyValue(TSSTR("IMSCredentials")).release());
//   OMADMLocalStore::instance()->setValue(TSSTR("IMSCredentials"), newLines);
//
// Every call may come from any thread; one mutex serialises reads, writes, restores and saves.
// Lines go to the "dm" logger at level 40 and never hold a stored value.

#include <memory>
#include <mutex>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

inline constexpr const char* kOMADMStoreName = "com.vorlane.omadm";
inline constexpr const char* kOMADMIMSCredentialsKey = "IMSCredentials";
// A persistent property (hexadecimal) that replaces the credential store's read status.
inline constexpr const char* kOMADMSimulatedRestoreStatusProperty = "OMADM::SimulatedRestoreStatus";

class OMADMLocalStore {
 public:
  // The process's store: made on first call, then restored once.
  static std::shared_ptr<OMADMLocalStore> instance();

  // The value (retained) or none. Restores first while not restored.
  hvu::ts::TsTypeSharedRef copyValue(TsStringRef key);
  // Sets the value (none removes the key) and saves the whole store. Restores first while not
  // restored. False when the save failed: a restored store then holds the old value again.
  bool setValue(TsStringRef key, TsTypeRef value);

  OMADMLocalStore(const OMADMLocalStore&) = delete;
  OMADMLocalStore& operator=(const OMADMLocalStore&) = delete;

 private:
  OMADMLocalStore();
  void restore_locked();
  // Moves the preferences domain's keys in; true when the store gained one.
  bool migrate_locked();
  // Copies every key of `from` the store does not hold yet; true when one was added.
  bool mergeMissing_locked(TsDictionaryRef from);
  // False when the store could not be written.
  bool save_locked();

  std::mutex fMutex;
  hvu::ts::TsDataSharedRef fGeneric;
  hvu::ts::TsMutableDictionarySharedRef fStore;
  bool fRestored = false;

  friend struct OMADMLocalStoreTesting;
};

namespace dm::testing {
// Forgets the process's store, so the next instance() makes and restores a new one.
void resetOMADMLocalStore();
}  // namespace dm::testing
