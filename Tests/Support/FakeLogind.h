#pragma once
// systemd-logind for tests: a private dbus-daemon as the system bus (DBUS_SYSTEM_BUS_ADDRESS
// points at it, never at the machine's bus) and the fake login1 on it (FakeLogind.cpp, whose
// report lines a test reads from the child's output).
//
//   auto bus = wdtest::startPrivateSystemBus(root("/bus.conf"), root("/bus"));
//   auto logind = wdtest::startFakeLogind(false);   // after its "ready" line

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Tests/Support/ChildProcess.h"
#include "Tools/wdload/PrivateBusConfig.h"

namespace wdtest {

// A dbus-daemon listening at the host path `socket`, configured by a file written to `config`;
// null when it did not start.
inline std::unique_ptr<ChildProcess> startPrivateSystemBus(const std::string& config, const std::string& socket) {
  const std::string address = "unix:path=" + socket;
  if (!wdload::writePrivateBusConfig(config, address)) return nullptr;
  auto bus = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"});
  std::string printed;
  if (!bus->readLine(printed)) return nullptr;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  return bus;
}

// The fake login1 on the bus DBUS_SYSTEM_BUS_ADDRESS names, refusing every Inhibit when asked;
// null when it did not report "ready".
inline std::unique_ptr<ChildProcess> startFakeLogind(bool refuse) {
  std::vector<std::string> argv = {std::string(WD_BINARY_DIR) + "/bin/WdTestFakeLogind"};
  if (refuse) argv.push_back("--refuse");
  auto logind = std::make_unique<ChildProcess>(argv);
  std::string line;
  if (!logind->readLine(line) || line != "ready") return nullptr;
  return logind;
}

}  // namespace wdtest
