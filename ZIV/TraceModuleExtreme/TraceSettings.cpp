/*
 * Keeps trace settings in the persistent store by passing each read, write and removal on under a
 * prefixed key, with no copy held here.
 */
#include "ZIV/TraceModuleExtreme/TraceSettings.h"

#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {
// Callers pass the bare key; one that already has the prefix would get it twice and miss its
// entry.
std::string fullKey(const std::string& key) { return kTraceSettingsPrefix + key; }
}  // namespace

PersistentPropertyTraceSettings::PersistentPropertyTraceSettings(ZIVPersistentProperties* store) : fStore(store) {}

ZIVPersistentProperties* PersistentPropertyTraceSettings::store() const {
  // Looked up on each call, so a null store reaches for the shared instance at first use, not at
  // construction.
  return fStore ? fStore : ZIVPersistentProperties::instance();
}

bool PersistentPropertyTraceSettings::getString(const std::string& key, std::string& value) {
  return store()->getString(fullKey(key), value);
}

void PersistentPropertyTraceSettings::setString(const std::string& key, const std::string& value) {
  store()->setString(fullKey(key), value);
}

bool PersistentPropertyTraceSettings::getUInt(const std::string& key, uint32_t& value) {
  return store()->getHexValue(fullKey(key), value);
}

void PersistentPropertyTraceSettings::setUInt(const std::string& key, uint32_t value) {
  // Shares its full key with setString, so one name should keep one type.
  store()->setHexValue(fullKey(key), value);
}

void PersistentPropertyTraceSettings::remove(const std::string& key) { store()->remove(fullKey(key)); }
