#pragma once
// Storage behind ZIVPersistentProperties: a flat set of name/value pairs that survives restarts.

#include <map>
#include <memory>
#include <string>

class ZIVPersistentPropertyStore {
 public:
  virtual ~ZIVPersistentPropertyStore() = default;

  // Stores the pair; false when it could not be written (nothing changed then).
  virtual bool set(const std::string& key, const std::string& value) = 0;
  // Reads every pair into `out`; false when the storage could not be read to its end.
  virtual bool loadAll(std::map<std::string, std::string>& out) = 0;
  // Forgets the name; false when the storage could not be rewritten.
  virtual bool remove(const std::string& key) = 0;
  // Forgets everything; false when the storage could not be rewritten.
  virtual bool clear() = 0;
};

// The store the daemon uses (the "zivdata" file); the caller owns it.
std::unique_ptr<ZIVPersistentPropertyStore> createPersistentPropertyStore();
