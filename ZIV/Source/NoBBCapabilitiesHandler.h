#pragma once
// The capabilities of a device without a cellular core: core type 0 (unknown), no manufacturer
// codes, no agent capability. CapabilitiesHandler::create makes it; nothing here keeps state.

#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"

class NoBBCapabilitiesHandler final : public CapabilitiesHandler {
 public:
  void bootstrap() override {}
  int32_t queryCapability() override { return 0; }
  int32_t getCoreType() override { return 0; }
  int32_t getMmiSupport() override { return 0; }
  AgentCapability getAgentCapability() override { return {}; }
  void setAgentCapability(bool) override {}
  void refreshCapabilities() override {}
};
