/*
 * Reads "|"-separated tables of bundle names into ordered maps. parseBundleTableFile does the
 * reading, trimming and skipping and hands each usable line to a callback; the two loaders supply
 * callbacks that convert the raw key and store the names. The loaders do not clear their map, so
 * entries whose key is not in the file stay.
 */
#include "Source/CarrierBundles/BundleTables.h"

#include <fstream>
#include <string_view>

#include "Platform/Root/PlatformRoot.h"

namespace {

// The result is a view into `text` and lives no longer than it; a text made only of characters
// from `set` gives an empty view.
std::string_view trim(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// Includes "\r", so lines that end in CR LF read the same as others.
constexpr std::string_view kLineBlanks = " \t\r\n\v\f";
constexpr std::string_view kFieldBlanks = "\t \"";

}  // namespace

void parseBundleTableFile(const std::string& path, const hvu::LoggerBase& log,
                          const std::function<void(const std::string& key, BundleNames names)>& take) {
  if (path.empty()) return;
  std::ifstream in(plat::path(path));
  if (!in) {
    HVU_LOG(log, 80, "Failed to open the file %s", path.c_str());
    return;
  }
  std::string raw;
  std::getline(in, raw);  // the header, unread
  while (std::getline(in, raw)) {
    const std::string_view line = trim(raw, kLineBlanks);
    if (line.empty() || line.front() == '#') continue;
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) {
      HVU_LOG(log, 80, "Not able to parse the line %.*s in the %s file", static_cast<int>(line.size()), line.data(),
              path.c_str());
      continue;
    }
    const size_t end = line.find('|', bar + 1);  // fields after the second are ignored
    const std::string key(trim(line.substr(0, bar), kFieldBlanks));
    // In "310410|A, B|x" the bars are at 6 and 11, so the value is the 4 characters "A, B".
    // Without a second bar the count is npos, which takes the rest.
    const std::string value(trim(line.substr(bar + 1, end == std::string_view::npos ? end : end - bar - 1), kFieldBlanks));
    HVU_LOG(log, 20, "Strings being extracted: (%s), (%s)", key.c_str(), value.c_str());
    if (key.empty() || value.empty()) {
      HVU_LOG(log, 80, "Empty strings in the file (%s), (%s)", key.c_str(), value.c_str());
      continue;
    }
    std::vector<std::string> names;
    std::string_view rest = value;
    for (bool more = true; more;) {
      const size_t comma = rest.find(',');
      more = comma != std::string_view::npos;
      const std::string_view name = trim(rest.substr(0, comma), kFieldBlanks);
      // Moves on before the empty-name test, so its `continue` cannot meet the same name again:
      // "A,,B" gives A and B.
      if (more) rest.remove_prefix(comma + 1);
      if (name.empty()) {
        HVU_LOG(log, 80, "Empty Bundle Name value");
        continue;
      }
      HVU_LOG(log, 20, "Adding %.*s to the bundle result vector", static_cast<int>(name.size()), name.data());
      names.emplace_back(name);
    }
    // Also called when each name was empty: a value of "," arrives as a present, empty list.
    take(key, std::move(names));
  }
}

Cdma1xCell sidTableKey(const std::string& key) {
  uint32_t sid = 0;
  for (char c : key) {
    if (c < '0' || c > '9') break;
    // Dropping high bits in each step leaves the low 16 unchanged and keeps the product within 32
    // bits. "65537" gives 1, "12ab" gives 12.
    sid = (sid * 10 + static_cast<uint32_t>(c - '0')) & 0xffffffu;  // bounded: only 16 bits are kept
  }
  Cdma1xCell cell;
  cell.fSid = static_cast<uint16_t>(sid);
  return cell;
}

void loadSidTableFrom(const std::string& path, SidTable& table, const hvu::LoggerBase& log) {
  parseBundleTableFile(path, log, [&](const std::string& key, BundleNames names) {
    const Cdma1xCell cell = sidTableKey(key);
    HVU_LOG(log, 20, "Preparing the result for %s", asString(cell).c_str());
    // Different texts can meet in one entry: "12" and "012" are the same SID, and the later line
    // wins.
    table[cell] = std::move(names);
  });
}

void loadEquivalentTableFrom(const std::string& path, EquivalentTable& table, const hvu::LoggerBase& log) {
  parseBundleTableFile(path, log, [&](const std::string& key, BundleNames names) {
    const MCCAndMNC plmn(key);
    HVU_LOG(log, 20, "Preparing the result for %s", asString(plmn).c_str());
    table[plmn] = std::move(names);
  });
}
