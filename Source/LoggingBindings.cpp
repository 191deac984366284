// What the logging library binds into the seams of the libraries below it, at static
// initialisation: the logger factories' server and the file log writer's folder.
#include "Source/Base/ModuleLoggers.h"
#include "Source/HvLogServer.h"
#include "Source/PlatformGlue.h"
#include "ZIV/Source/Common/FileLogWriter.h"

namespace {

hvu::LogServerPtr makeDaemonLogServer() { return HvLogServer::getInstance(); }

void setFileLogFolder(const char* folder) { FileLogWriter::getInstance()->setFolder(folder); }

[[maybe_unused]] const bool gBound = [] {
  bindDaemonLogServer(&makeDaemonLogServer);
  bindLogFolderSetter(&setFileLogFolder);
  return true;
}();

}  // namespace
