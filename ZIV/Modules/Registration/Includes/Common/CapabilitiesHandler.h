#pragma once
// The call agent's capability switch, as the registration requests read and set it. The
// registration subsystem installs the real handler; until then the stand-in answers
// {false, absent} and its setter does nothing. A test installs its own.

#include <memory>

#include "Platform/Vemo/VemoObject.h"

class CapabilitiesHandler {
 public:
  struct AgentCapability {
    bool fFlag = false;
    vemo::dict fInformation = vemo::dict::nullDict();  // null when absent
  };

  virtual ~CapabilitiesHandler() = default;
  virtual AgentCapability getAgentCapability() = 0;
  virtual void setAgentCapability(bool on) = 0;

  // The installed handler, or the stand-in.
  static std::shared_ptr<CapabilitiesHandler> instance();
  // Null restores the stand-in.
  static void install(std::shared_ptr<CapabilitiesHandler> handler);
};
