#pragma once
// What the agent's interface observer tells the agent: whether the platform sees the agent on
// the connection's interface. The agent moves the report onto its own queue.

class DataConnectionAgentInterfaceAvailabilityObserver {
 public:
  virtual ~DataConnectionAgentInterfaceAvailabilityObserver() = default;
  virtual void handleInterfaceAvailabilityChanged(bool available) = 0;
};
