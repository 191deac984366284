#pragma once
// The configuration of a private dbus-daemon for measurements: one listening address, anyone of
// this user may own names and send anything. Shared by the load tool and the benchmarks.

#include <cstdio>
#include <string>

namespace wdload {

// Writes the configuration file `path` for a bus listening on `address` ("unix:path=...").
inline bool writePrivateBusConfig(const std::string& path, const std::string& address) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
               address.c_str());
  return std::fclose(f) == 0;
}

}  // namespace wdload
