#pragma once
// The network agent of a data connection: it publishes the connection to the platform's
// network-agent service. The packet-data platform binds the real agents (`bindMaker`); until then
// (and in programs without it) a stand-in records each call (DataStandIns.h: marked when off the
// controller's queue) and describes itself with a fixed text.
//
//   fAgent = DataConnectionAgentInterface::create(type, fLoggerName, queue);
//   fAgent->updateAgentState(true, true, "pdp_ip0");   // on the connection's queue
//
// The owner calls every operation on the queue it passed to `create`.

#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class DataConnectionAgentInterface {
 public:
  virtual ~DataConnectionAgentInterface() = default;

  // A new agent for the connection, owned by the caller, made by the bound maker; the stand-in
  // records "DataConnectionAgentInterface::create(<type>, <logger name>, <queue label>)".
  static std::unique_ptr<DataConnectionAgentInterface> create(DataConnectionType type, const std::string& loggerName,
                                                              dispatch::QueueRef queue);
  using Maker = std::unique_ptr<DataConnectionAgentInterface> (*)(DataConnectionType type,
                                                                  const std::string& loggerName,
                                                                  dispatch::QueueRef queue);
  // Binds the maker `create` uses; null goes back to the stand-in.
  static void bindMaker(Maker maker);

  // The connection's state; the stand-in records "updateAgentState(<active>, <available>, <interface>)".
  virtual void updateAgentState(bool active, bool available, const std::string& interfaceName) = 0;
  // An activation the agent asked for failed; the stand-in records "handleStartFailure()".
  virtual void handleStartFailure() = 0;
  // One line of the agent's state, for the connection's dump.
  virtual std::string dumpState() const = 0;
  // The platform sees (or no longer sees) the agent on the connection's interface; posted onto
  // the agent's queue.
  virtual void handleInterfaceAvailabilityChanged(bool available) = 0;
};

// The stand-in's description, the same for every agent.
inline constexpr const char* kDataConnectionAgentStandInDescription = "no network agent service";
