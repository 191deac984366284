#include "Source/Base/ModuleLoggers.h"

#include <atomic>

namespace {

const char* const kModuleNames[kZivModuleCount] = {
    "rm",      "reg",  "pdud",  "sms",      "mms",   "clm",     "evt",     "mux",    "stk",
    "pkt",     "sim",  "loc",   "trc",      "ma",    "cor",     "set",     "ipc",    "monitor",
    "thread",  "misc", "env",   "prox",     "cb",    "cs",      "file",    "pp",     "logchan",
    "cdp",     "alt",  "arch",  "swch",     "subscr", "usb",    "kmd",     "pb",     "dm",
    "dor",     "pwr",  "subscror", "man",   "aqm",   "audio",   "vemo",    "time",   "cbs",
    "cir",     "max:", "persist", "ent",    "data",  "5wi"};

// Constant-initialised, so a binding made by another unit's static initialiser is never lost.
std::atomic<DaemonLogServerSource> gSource{nullptr};

}  // namespace

void bindDaemonLogServer(DaemonLogServerSource source) { gSource.store(source); }

hvu::LogServerPtr daemonLogServer() {
  DaemonLogServerSource source = gSource.load();
  return source ? source() : nullptr;
}

hvu::LogServerPtr factoryLogServer() {
  if (hvu::LogServerPtr s = hvu::LogServer::getDefault()) return s;
  return daemonLogServer();
}

const char* zivModuleName(uint32_t module) {
  return module < kZivModuleCount ? kModuleNames[module] : "";
}

hvu::StaticLogger makeNamedLogger(const char* name) {
  return hvu::StaticLogger(name ? name : "", factoryLogServer());
}

hvu::StaticLogger makeModuleLogger(uint32_t module) { return makeNamedLogger(zivModuleName(module)); }

hvu::StaticLogger makeLogger(const std::string& name) { return hvu::StaticLogger(name, factoryLogServer()); }
