#pragma once
// Settings of the network extension framework's helper that the daemon switches with the
// telephony logging profile ("LogToFile", "LogLevel"). This system has no such helper process:
// the settings are kept for the life of the process, and tests read them back.
//
//   nethrel::setHelperSetting("LogToFile", true);
//   nethrel::setHelperSetting("LogLevel", int64_t{7});
//   std::optional<nethrel::HelperSettingValue> level = nethrel::copyHelperSetting("LogLevel");

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nethrel {

using HelperSettingValue = std::variant<bool, int64_t>;

void setHelperSetting(const std::string& key, HelperSettingValue value);
// Absent when never set in this process.
std::optional<HelperSettingValue> copyHelperSetting(const std::string& key);
// How many times a setting was changed, so a test can tell "left alone" from "set to the same".
uint64_t helperSettingChangeCount();

}  // namespace nethrel
