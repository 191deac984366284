#pragma once
// Which cell broadcast (public warning) messages the device listens to: the carrier bundle's
// "CellBroadcast" dictionary lists the alert types and, per protocol family, the message ids of
// each type; the user's switches are kept in the persistent store under
// "CellBroadcastSetting:<type>"; the ids of the switched-on types form the configuration the
// baseband is given. Stateless, any thread.
//
//   auto config = CellBroadcastConfig::getInstance();
//   std::vector<CellBroadcastConfig::Range3gpp> ranges;
//   std::vector<CellBroadcastConfig::Entry3gpp2> entries;
//   if (config->readCmasConfiguration(ranges, entries)) { ... }

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"

class CellBroadcastConfig {
 public:
  struct Range3gpp {
    uint16_t fFromServiceId = 0;
    uint16_t fToServiceId = 0;
    uint8_t fSelected = 1;
    bool operator==(const Range3gpp&) const = default;
  };
  struct Entry3gpp2 {
    uint16_t fCategory = 0;
    uint16_t fLanguage = 0;
    uint8_t fSelected = 1;
    bool operator==(const Entry3gpp2&) const = default;
  };
  static constexpr const char* kSection3gpp = "MessageIDParameters3GPP";
  static constexpr const char* kSection3gpp2 = "MessageIDParameters3GPP2";

  // Trigger of the configuration metric: a user setting changed, or the metrics service asked.
  static constexpr int kMetricTriggerSettingChanged = 0;
  static constexpr int kMetricTriggerQueried = 2;

  // Made on first use, under a mutex; making it subscribes to the metrics service's queries of
  // the configuration metric.
  static std::shared_ptr<CellBroadcastConfig> getInstance();

  bool isCmasSupported() const;
  // "CellBroadcast"/"AlertTypes" when supported and a dictionary; else null.
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAlertTypes() const;
  // {"AlertTypes", "SwitchGroupTitle" when the bundle has one}, its texts localized from the
  // carrier bundle's "CellBroadcast" table; null without alert types.
  hvu::ts::TsSharedRef<TsDictionaryRef> copyAlertTypesForClient() const;
  bool isKnownAlertType(const std::string& name) const;
  // Whether a setting was found; `enabled` is set from the store, else from "EnabledByDefault"
  // (left as it is when the bundle entry has none).
  bool getCellBroadcastSetting(const std::optional<std::string>& name, bool& enabled) const;
  // Stores the switch and submits the configuration metric; false when the type is unknown or
  // the store failed.
  bool setCellBroadcastSetting(const std::optional<std::string>& name, bool enabled) const;
  // The section's array of the bundle (null when unsupported or absent).
  hvu::ts::TsSharedRef<TsArrayRef> copyCmasConfiguration(const std::string& section) const;
  // The section's entries whose alert type is switched on.
  hvu::ts::TsSharedRef<TsArrayRef> copyCurrentCmasConfiguration(const std::string& section) const;
  // The switched-on ranges and entries; true when either list is not empty.
  bool readCmasConfiguration(std::vector<Range3gpp>& ranges, std::vector<Entry3gpp2>& entries) const;
  // The configuration metric (0x80042) of the switched-on types, when the metrics service is
  // connected.
  void submitConfigurationMetric(int trigger) const;
};
