#pragma once
// The daemon's one log server, "ziv", which the logger factories of Source/Base/ModuleLoggers.h
// bind to (this library binds it there at static initialisation).
//
// Level configuration: {"kDomainLogLevels": {name: level}} (see Platform/libhvutil/LogServer.h).
// The default silences the AT-command library's PDS client ("qrs.client.PDS": 255); internal
// and carrier builds start from the saved preference "LoggingSettings" instead.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Base/ModuleLoggers.h"

class ShutdownStageGroups;

class HvLogServer : public hvu::LogServer,
                    public hvu::Singleton<HvLogServer, HvLogServer,
                                          hvu::PthreadMutexGuardPolicy<HvLogServer>> {
 public:
  // The process-wide server; the first call creates it (see create).
  static std::shared_ptr<HvLogServer> getInstance();
  // A new server: memory-buffered writer (2000 messages, no byte limit), the ZIV log writer, the
  // saved or default configuration, registered with the ServiceManager for stage 5. When there
  // is no default log server yet it becomes it, and the Tessaline ("ts") and Vemo ("vemo")
  // layers' own lines are routed to it. getInstance keeps the first.
  static std::shared_ptr<HvLogServer> create();

  // The saved configuration on internal and carrier builds when it is a dictionary, else the
  // default one.
  static hvu::ts::TsSharedRef<TsDictionaryRef> loadSavedConfig();
  // {"kDomainLogLevels": {"qrs.client.PDS": 255}}
  static hvu::ts::TsSharedRef<TsDictionaryRef> makeDefaultConfig();
  // Stores the current simple configuration as "LoggingSettings".
  void saveConfig();
  // Removes "LoggingSettings" and applies the default, with level 0 for every other configured
  // name.
  void resetConfig();

  // The service adapter's side (ServiceManager::ShutdownService<HvLogServer>).
  std::vector<uint8_t> getShutdownStages() const;
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

 private:
  HvLogServer();
};

// The same pointer as HvLogServer::getInstance.
std::shared_ptr<HvLogServer> getHvLogServer();

// The logger factories (makeNamedLogger, makeModuleLogger, makeLogger) are in
// Source/Base/ModuleLoggers.h; this server is what they bind to.

