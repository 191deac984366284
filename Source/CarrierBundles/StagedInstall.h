#pragma once
// Files the daemon generates for the mobile user's carrier-bundle folder (overridden carrier
// files, the ICCID cache): staged in the daemon's own "<wireless home>/Library/", then installed
// by the mobile helper, which alone may write there. Device paths; the caller's thread (the
// helper round trip blocks it).
//
//   if (writeToFileAtomically(stagingFolder() + name, dict) &&
//       installStagedFile(stagingFolder(), getOverlayFolderPath() + "/", name, log, true)) ...

#include <string>

#include "Platform/libhvutil/Logger.h"

// "<wireless home>/Library/".
std::string stagingFolder();

// Asks the mobile helper to install `fileName` from `staging` into `destination`, then checks
// that others may read the installed file (mode bit 0004). Once the helper was asked the staged
// file goes, whatever the outcome; without a helper it stays. With `logMove` the move is logged
// ("Moving <staged> to <installed> Succeeded|Failed").
bool installStagedFile(const std::string& staging, const std::string& destination, const std::string& fileName,
                       const hvu::LoggerBase& log, bool logMove);
