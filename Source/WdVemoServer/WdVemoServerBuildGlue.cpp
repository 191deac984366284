/*
 * Connects the request server to the daemon's build type, system log, assertion and state-dump
 * event through a few free functions.
 */
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Source/Common/ZIVAssert.h"

bool wdVemoServerFullDumps() { return _IsInternalOrCarrierBuild(); }

void wdVemoServerDuplicateHandler(const std::string& name) {
  // Logged first, because the assertion does not return.
  systemlog::syslog(LOG_ERR, "Duplicate registry of HvServer handler '%s'", name.c_str());
  zivAssertFailed("false && \"Duplicate registry of HvServer handler\"",
                  zivAssertSourcePath(__FILE__), __LINE__);
}

void wdVemoServerBindDumpState(const std::weak_ptr<WdVemoServer>& server) {
  // A server that is already gone is simply not bound.
  if (auto s = server.lock()) hvu::connect(*s, event::dumpState, &WdVemoServer::dumpState_sync);
}
