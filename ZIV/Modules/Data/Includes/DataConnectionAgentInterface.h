#pragma once
// The network agent of a data connection: it publishes the connection to the platform's
// network-agent service. A stand-in until the packet-data platform binds the real agents: it
// records each call (DataStandIns.h: marked when off the controller's queue) and describes
// itself with a fixed text.
//
//   fAgent = DataConnectionAgentInterface::create(type, fLoggerName, queue);
//   fAgent->updateAgentState(true, true, "pdp_ip0");

#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class DataConnectionAgentInterface {
 public:
  virtual ~DataConnectionAgentInterface() = default;

  // A new agent for the connection, owned by the caller; records
  // "DataConnectionAgentInterface::create(<type>, <logger name>, <queue label>)".
  static std::unique_ptr<DataConnectionAgentInterface> create(DataConnectionType type, const std::string& loggerName,
                                                              dispatch::QueueRef queue);

  // Records "updateAgentState(<active>, <available>, <interface>)".
  virtual void updateAgentState(bool active, bool available, const std::string& interfaceName) = 0;
  // Records "handleStartFailure()".
  virtual void handleStartFailure() = 0;
  // One line of the agent's state, for the connection's dump.
  virtual std::string description() const = 0;
};

// The stand-in's description, the same for every agent.
inline constexpr const char* kDataConnectionAgentStandInDescription = "no network agent service";
