#pragma once
// The daemon's one log server, "ziv", and the factories of temporary loggers bound to it.
//
//   makeModuleLogger(19).log(40, "...");                  // module "misc"
//   HVU_LOG(makeNamedLogger("log"), 50, "Restoring default config");
//   hvu::StaticLogger l = makeLogger(std::string("DATA:") + name);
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

// A logger of exactly this name.
hvu::StaticLogger makeNamedLogger(const char* name);
// The logger of ZIV module `module` (0 "rm" ... 19 "misc" ... 46 "max:" ... 50 "5wi"); an
// unknown number gives the empty name.
hvu::StaticLogger makeModuleLogger(uint32_t module);
hvu::StaticLogger makeLogger(const std::string& name);

// The module short name, "" above 50.
const char* zivModuleName(uint32_t module);
inline constexpr uint32_t kZivModuleCount = 51;
inline constexpr uint32_t kZivModuleMisc = 19;
inline constexpr uint32_t kZivModuleTrc = 12;
inline constexpr uint32_t kZivModuleMa = 13;
