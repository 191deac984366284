#pragma once
// Property lists nested far beyond the readers' bound, each level hiding its closing tag where
// the XML parser passes over it (CDATA, a processing instruction, a comment, a DOCTYPE subset, a
// quoted attribute), so only a scan that skips what the parser skips sees the real depth.

#include <string>
#include <vector>

namespace wdtest {

struct HostilePlist {
  const char* name;
  std::string bytes;
};

inline std::vector<HostilePlist> hostileDeepPlists(int depth = 250000) {
  auto nest = [depth](const std::string& level) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    s.reserve(s.size() + depth * (level.size() + 8) + 16);
    for (int i = 0; i < depth; ++i) s += level;
    for (int i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>\n";
  };
  return {
      {"plain", nest("<array>")},
      {"behind CDATA", nest("<array><string><![CDATA[</array>]]></string>")},
      {"behind a processing instruction", nest("<array><?x </array> ?>")},
      {"behind a comment", nest("<array><!-- </array> -->")},
      {"behind a DOCTYPE subset", nest("<array><!DOCTYPE x [ </array> ]>")},
      {"behind a quoted attribute", nest("<array a=\"/>\">")},
  };
}

}  // namespace wdtest
