#pragma once
// The daemon's persistent key/value store: an in-memory cache of every pair of "zivdata" in
// front of its storage, guarded by the process-wide "Persistent Properties Lock". Reads come
// from the cache; a change is written to the file first and enters the cache only when the
// write succeeded.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/libquorse/QrsMutex.h"
#include "ZIV/Source/Common/ZIVPersistentPropertyStore.h"

class ZIVPersistentProperties {
 public:
  // The process-wide instance; the first call creates it and loads the file once.
  static ZIVPersistentProperties* instance();

  // A separate cache over `storage` (tests; the daemon uses instance()). Loads it at once.
  explicit ZIVPersistentProperties(std::unique_ptr<ZIVPersistentPropertyStore> storage);
  ZIVPersistentProperties(const ZIVPersistentProperties&) = delete;
  ZIVPersistentProperties& operator=(const ZIVPersistentProperties&) = delete;

  // "Persistent Properties Lock": guards every cache and its storage; hold it around getLocked.
  static QrsMutex& lock();

  // False (and nothing stored) for a pair the file cannot hold: a name with "=" or a line feed,
  // a value with a line feed, or a line of kMaxLineSize characters or more.
  bool set(const std::string& key, const std::string& value);
  // True without touching the file when the name is not stored.
  bool remove(const std::string& key);
  bool clear();
  // For callers holding lock(): copies the value when the name is stored.
  bool getLocked(const std::string& key, std::string& out) const;
  // The stored value, or `fallback` when the name is not stored.
  std::string get(const std::string& key, const std::string& fallback) const;

  // Typed accessors: a getter leaves `out` untouched and returns false when the name is absent.
  bool getString(const std::string& key, std::string& out) const;
  bool setString(const std::string& key, const std::string& value);
  bool setString(const std::string& key, const char* value);
  bool getHexValue(const std::string& key, uint32_t& out) const;   // low 32 bits
  bool getHexValue(const std::string& key, int32_t& out) const;
  bool setHexValue(const std::string& key, uint32_t value);       // "0x%x"
  bool setHexValue(const std::string& key, int32_t value);
  bool getHexValue64(const std::string& key, uint64_t& out) const;
  bool setHexValue64(const std::string& key, uint64_t value);     // "0x%llx"
  bool getPersistentHexByte(const std::string& key, bool& out) const;     // non-zero -> true
  bool getPersistentHexByte(const std::string& key, uint8_t& out) const;  // low 8 bits
  bool setPersistentHexByte(const std::string& key, uint8_t value);       // "0x%x"
  bool getDoubleValue(const std::string& key, double& out) const;         // strtod

  // Whether the load at creation read the whole file.
  bool loadedCleanly() const { return fLoaded; }

 private:
  template <typename T, typename Parse>
  bool getParsed(const std::string& key, T& out, Parse parse) const;

  std::map<std::string, std::string> fCache;
  std::unique_ptr<ZIVPersistentPropertyStore> fStorage;
  bool fLoaded = false;
};

// The byte accessors in their free form, as several callers use them.
bool getPersistentHexByte(ZIVPersistentProperties* store, const std::string& key, bool& out);
bool getPersistentHexByte(ZIVPersistentProperties* store, const std::string& key, uint8_t& out);
bool setPersistentHexByte(ZIVPersistentProperties* store, const std::string& key, uint8_t value);
