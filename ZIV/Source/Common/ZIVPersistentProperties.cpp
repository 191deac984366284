#include "ZIV/Source/Common/ZIVPersistentProperties.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"

namespace {

class LockScope : public QrsMutex::Guard {
 public:
  LockScope() : QrsMutex::Guard(ZIVPersistentProperties::lock()) {}
};

// strtoll in base 16: an optional "0x", digits up to the first non-digit, 0 without digits.
long long parseHex(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 16); }

}  // namespace

QrsMutex& ZIVPersistentProperties::lock() {
  // Never destroyed: threads may still use the store while the process exits.
  static QrsMutex* sLock = new QrsMutex("Persistent Properties Lock");
  return *sLock;
}

ZIVPersistentProperties* ZIVPersistentProperties::instance() {
  static ZIVPersistentProperties* sInstance = nullptr;
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    LockScope held;
    std::unique_ptr<ZIVPersistentPropertyStore> fStorage = createPersistentPropertyStore();
    ZIV_ASSERT(fStorage);
    // The load result is not acted on: a bad line keeps the pairs before it (see loadAll).
    sInstance = new ZIVPersistentProperties(std::move(fStorage));
  });
  return sInstance;
}

// Not shared with anyone until it is built, so the load needs no lock of its own.
ZIVPersistentProperties::ZIVPersistentProperties(std::unique_ptr<ZIVPersistentPropertyStore> storage)
    : fStorage(std::move(storage)) {
  fLoaded = fStorage->loadAll(fCache);
}

bool ZIVPersistentProperties::set(const std::string& key, const std::string& value) {
  // Client text reaches here through the diagnostic request: refuse what would break the file.
  if (!ZIVFlatFileNvpStore::isStorablePair(key, value)) return false;
  LockScope held;
  if (!fStorage->set(key, value)) return false;
  fCache[key] = value;
  return true;
}

bool ZIVPersistentProperties::remove(const std::string& key) {
  LockScope held;
  auto it = fCache.find(key);
  if (it == fCache.end()) return true;
  if (!fStorage->remove(key)) return false;
  fCache.erase(it);
  return true;
}

bool ZIVPersistentProperties::clear() {
  LockScope held;
  if (!fStorage->clear()) return false;
  fCache.clear();
  return true;
}

bool ZIVPersistentProperties::getLocked(const std::string& key, std::string& out) const {
  QrsMutex& fsLock = lock();
  ZIV_ASSERT((fsLock).isLocked());
  auto it = fCache.find(key);
  if (it == fCache.end()) return false;
  out = it->second;
  return true;
}

std::string ZIVPersistentProperties::get(const std::string& key, const std::string& fallback) const {
  std::string value = fallback;
  getString(key, value);
  return value;
}

template <typename T, typename Parse>
bool ZIVPersistentProperties::getParsed(const std::string& key, T& out, Parse parse) const {
  std::string text;
  bool found;
  {
    LockScope held;
    found = getLocked(key, text);
  }
  if (found) out = parse(text);
  return found;
}

bool ZIVPersistentProperties::getString(const std::string& key, std::string& out) const {
  return getParsed(key, out, [](const std::string& t) { return t; });
}

bool ZIVPersistentProperties::setString(const std::string& key, const std::string& value) {
  return set(key, value);
}

bool ZIVPersistentProperties::setString(const std::string& key, const char* value) {
  return set(key, value ? std::string(value) : std::string());
}

bool ZIVPersistentProperties::getHexValue(const std::string& key, uint32_t& out) const {
  return getParsed(key, out, [](const std::string& t) { return static_cast<uint32_t>(parseHex(t)); });
}

bool ZIVPersistentProperties::getHexValue(const std::string& key, int32_t& out) const {
  return getParsed(key, out, [](const std::string& t) {
    return static_cast<int32_t>(static_cast<uint32_t>(parseHex(t)));
  });
}

bool ZIVPersistentProperties::setHexValue(const std::string& key, uint32_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x", value);
  return set(key, buf);
}

bool ZIVPersistentProperties::setHexValue(const std::string& key, int32_t value) {
  return setHexValue(key, static_cast<uint32_t>(value));
}

bool ZIVPersistentProperties::getHexValue64(const std::string& key, uint64_t& out) const {
  // Unsigned parsing, so that every value the setter writes reads back unchanged.
  return getParsed(key, out, [](const std::string& t) {
    return static_cast<uint64_t>(std::strtoull(t.c_str(), nullptr, 16));
  });
}

bool ZIVPersistentProperties::setHexValue64(const std::string& key, uint64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return set(key, buf);
}

bool ZIVPersistentProperties::getPersistentHexByte(const std::string& key, bool& out) const {
  return getParsed(key, out, [](const std::string& t) { return parseHex(t) != 0; });
}

bool ZIVPersistentProperties::getPersistentHexByte(const std::string& key, uint8_t& out) const {
  return getParsed(key, out, [](const std::string& t) { return static_cast<uint8_t>(parseHex(t)); });
}

bool ZIVPersistentProperties::setPersistentHexByte(const std::string& key, uint8_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
  return set(key, buf);
}

bool ZIVPersistentProperties::getDoubleValue(const std::string& key, double& out) const {
  return getParsed(key, out, [](const std::string& t) { return std::strtod(t.c_str(), nullptr); });
}

bool getPersistentHexByte(ZIVPersistentProperties* store, const std::string& key, bool& out) {
  return store->getPersistentHexByte(key, out);
}

bool getPersistentHexByte(ZIVPersistentProperties* store, const std::string& key, uint8_t& out) {
  return store->getPersistentHexByte(key, out);
}

bool setPersistentHexByte(ZIVPersistentProperties* store, const std::string& key, uint8_t value) {
  return store->setPersistentHexByte(key, value);
}
