#pragma once
// The SIM-specific overlay sections of a carrier file: "MVNOOverrides" (MVNOOverlay) and
// "AllowedMultimodeSIMs" (MultimodeOverlay). Each section is a dictionary of groups, each group
// {"SupportedSIMs": [SIM keys named like bundle entries], "OverrideConfiguration": {...}}; the
// SIM in use is scored against the keys (BundleMatching.h) and the best key's configuration is
// the overlay. Logs go to "cb.overlay".
//
//   MVNOOverlay mvno(criteria, carrierFile);
//   if (!mvno.getOverlayKey().empty()) { auto config = mvno.copyOverlayConfiguration(); ... }
//
// When two groups list the same SIM key, the first group (in the section's order) keeps it. A
// 1x card without "GwIMSI" has no IMSI in its multimode key, so it matches nothing.

#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

inline constexpr const char* kMVNOOverridesSection = "MVNOOverrides";
inline constexpr const char* kAllowedMultimodeSIMsSection = "AllowedMultimodeSIMs";

class SIMOverlay {
 public:
  // Chooses the key and the configuration at once.
  SIMOverlay(TsDictionaryRef criteria, TsDictionaryRef carrierFile, TsDictionaryRef keyDictionary,
             const std::string& section);
  virtual ~SIMOverlay() = default;

  std::string getOverlayKey() const { return fKey; }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyOverlayConfiguration() const { return fConfiguration; }
  TsDictionaryRef carrierFile() const { return fCarrierFile; }
  const std::string& section() const { return fSection; }

 protected:
  hvu::ts::TsSharedRef<TsDictionaryRef> fMatchingInfo;
  hvu::ts::TsSharedRef<TsDictionaryRef> fCarrierFile;
  hvu::ts::TsSharedRef<TsDictionaryRef> fConfiguration;
  std::string fSection;
  std::string fKey;
};

class MVNOOverlay : public SIMOverlay {
 public:
  MVNOOverlay(TsDictionaryRef criteria, TsDictionaryRef carrierFile);
  // The criteria without the carrier ID.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> makeKeyDictionary(TsDictionaryRef criteria) const;
};

class MultimodeOverlay : public SIMOverlay {
 public:
  MultimodeOverlay(TsDictionaryRef criteria, TsDictionaryRef carrierFile);
};

// SIM key -> the group's "OverrideConfiguration"; null when the section is missing.
hvu::ts::TsSharedRef<TsDictionaryRef> buildMergedConfiguration(const SIMOverlay& overlay);
// The criteria without the carrier ID; for a 1x card ("1xIMSI") its GSM/UMTS identity instead.
hvu::ts::TsSharedRef<TsDictionaryRef> makeMultimodeKeyDictionary(TsDictionaryRef criteria);
