/*
 * Starts and stops the agents' framework service for the daemon, and adds the framework's registry
 * to the state dump. The dump is connected once, however often the start is called, and a stop
 * leaves it connected.
 */
#include "ZIV/Modules/Data/Source/DataConnectionAgent/NetworkAgentServices.h"

#include <mutex>
#include <string>

#include "Platform/Nethrel/NethrelAgentService.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/StateDumpEvents.h"

namespace {

void logRegistry() {
  hvu::StaticLogger logger = makeNamedLogger("DATA:");
  for (const std::string& line : nethrel::dumpRegistry()) HVU_LOG(logger, 40, "%s", line.c_str());
}

}  // namespace

bool startNetworkAgentServices() {
  static std::once_flag dumpConnected;
  std::call_once(dumpConnected, [] {
    // For the life of the process; the lines are written on the framework's queue.
    event::dumpState.connect([] { nethrel::agentQueue()->async([] { logRegistry(); }); });
  });
  // After a failure the caller may try again: the once flag keeps the dump's lines from doubling.
  if (nethrel::startAgentService()) return true;
  HVU_LOG(makeNamedLogger("DATA:"), 80, "Cannot take the network agents' service name %s",
          nethrel::kAgentServiceName);
  return false;
}

void stopNetworkAgentServices() { nethrel::stopAgentService(); }
