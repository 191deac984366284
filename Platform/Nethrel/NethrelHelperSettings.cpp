/*
 * Keeps a map of named values for the whole process behind one mutex. The three functions each
 * take that lock and return copies, so they can be called from different threads.
 */
#include "Platform/Nethrel/NethrelHelperSettings.h"

#include <map>
#include <mutex>

namespace nethrel {
namespace {

struct Settings {
  std::mutex lock;
  std::map<std::string, HelperSettingValue> values;
  uint64_t changes = 0;
};

Settings& settings() {
  static Settings* s = new Settings;  // never destroyed: set from any thread until exit
  return *s;
}

}  // namespace

void setHelperSetting(const std::string& key, HelperSettingValue value) {
  Settings& s = settings();
  std::lock_guard<std::mutex> held(s.lock);
  s.values[key] = value;
  // Counts calls, not differences: storing true twice under one key adds 2.
  ++s.changes;
}

std::optional<HelperSettingValue> copyHelperSetting(const std::string& key) {
  Settings& s = settings();
  std::lock_guard<std::mutex> held(s.lock);
  auto found = s.values.find(key);
  if (found == s.values.end()) return std::nullopt;
  return found->second;
}

uint64_t helperSettingChangeCount() {
  Settings& s = settings();
  std::lock_guard<std::mutex> held(s.lock);
  return s.changes;
}

}  // namespace nethrel
