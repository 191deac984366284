#pragma once
// Temporary loggers of the daemon's log server, "ziv", for code of every subsystem.
//
//   makeModuleLogger(19).log(40, "...");                  // module "misc"
//   HVU_LOG(makeNamedLogger("log"), 50, "Restoring default config");
//   hvu::StaticLogger l = makeLogger(std::string("DATA:") + name);
//
// The factories bind to the process's default log server. Before there is one they reach the
// daemon's log server through bindDaemonLogServer: the logging library binds its server there
// at static initialisation, so a first log line creates it (and registers it as a service).
// With nothing bound (a program without the logging library) the loggers have no server.
#include <cstdint>
#include <string>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/Logger.h"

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

// The daemon's log server, made on first call (null when the source has none).
using DaemonLogServerSource = hvu::LogServerPtr (*)();
// Binds the source; the last binding wins. Called at static initialisation.
void bindDaemonLogServer(DaemonLogServerSource source);
// The bound daemon server (made on its first call), null with nothing bound.
hvu::LogServerPtr daemonLogServer();
// What the factories bind to: the default log server when there is one (the daemon's from its
// creation on, including while it is being created), else daemonLogServer().
hvu::LogServerPtr factoryLogServer();
