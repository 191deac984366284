#pragma once
// The two text tables that carrier bundles ship: the CDMA 1x SID table (a network's system
// identifier to bundle names) and the equivalent-bundle table (a network's MCC and MNC to bundle
// names). The bundle handler chooses the file, caches the results per key and turns names into
// criteria; this unit only reads a file into a map. The caller's thread; no state.
//
//   SidTable sids;
//   loadSidTableFrom(path, sids, fLogger);          // the whole file, on every cache miss
//   auto found = sids.find(cell);                   // a cell matches on its SID alone
//
// File form: the first line is a header and is skipped unread. Every further line is trimmed;
// an empty one, or one beginning with "#", is skipped. Fields are separated by "|" (two at
// least, more are ignored); the key and the value are trimmed of tab, space and double quote.
// The value lists bundle names separated by ",", each trimmed the same way; empty names are
// dropped. A later line with the same key replaces the earlier one. SID keys are decimal (the
// leading digits; none gives 0) as a 16-bit SID; equivalent keys are PLMN strings split after
// the MCC's three characters.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/libhvutil/Logger.h"
#include "ZIV/Modules/Registration/Includes/Common/CellInfo.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"

// The names of one line: present, possibly empty when every name was empty.
using BundleNames = std::optional<std::vector<std::string>>;

// Cells of the SID table are ordered by SID alone: the SID is the whole key.
struct Cdma1xCellComp {
  bool operator()(const Cdma1xCell& a, const Cdma1xCell& b) const { return a.fSid < b.fSid; }
};

using SidTable = std::map<Cdma1xCell, BundleNames, Cdma1xCellComp>;
using EquivalentTable = std::map<MCCAndMNC, BundleNames>;

// The common parser: `take` gets each data line's raw key and names, in file order. An empty
// path does nothing; a file that cannot be opened logs "Failed to open the file <path>". Lines
// that cannot be read are logged at level 80 on `log` and skipped. `path` is a device path.
void parseBundleTableFile(const std::string& path, const hvu::LoggerBase& log,
                          const std::function<void(const std::string& key, BundleNames names)>& take);

// The whole file into `table` (entries of the file replace those of the same key).
void loadSidTableFrom(const std::string& path, SidTable& table, const hvu::LoggerBase& log);
void loadEquivalentTableFrom(const std::string& path, EquivalentTable& table, const hvu::LoggerBase& log);

// A cell with only the SID of the key set.
Cdma1xCell sidTableKey(const std::string& key);
