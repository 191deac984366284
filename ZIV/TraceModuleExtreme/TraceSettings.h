#pragma once
// The store through which traces and the trace module keep their settings across restarts.
// One per trace module; traces reach it through their module.

#include <cstdint>
#include <string>

class ZIVPersistentProperties;

class TraceSettings {
 public:
  virtual ~TraceSettings() = default;
  // True when found; the out value is untouched otherwise.
  virtual bool getString(const std::string& key, std::string& value) = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
  virtual bool getUInt(const std::string& key, uint32_t& value) = 0;
  virtual void setUInt(const std::string& key, uint32_t value) = 0;
  virtual void remove(const std::string& key) = 0;
};

inline constexpr const char* kTraceSettingsPrefix = "TraceModuleExtreme::";

// Settings in the persistent key/value store ("zivdata"), each key prefixed with
// "TraceModuleExtreme::"; numbers are stored as "0x%x".
class PersistentPropertyTraceSettings : public TraceSettings {
 public:
  // `store` is the daemon's store when null (tests pass their own).
  explicit PersistentPropertyTraceSettings(ZIVPersistentProperties* store = nullptr);

  bool getString(const std::string& key, std::string& value) override;
  void setString(const std::string& key, const std::string& value) override;
  bool getUInt(const std::string& key, uint32_t& value) override;
  void setUInt(const std::string& key, uint32_t value) override;
  void remove(const std::string& key) override;

 private:
  ZIVPersistentProperties* store() const;

  ZIVPersistentProperties* fStore;
};
