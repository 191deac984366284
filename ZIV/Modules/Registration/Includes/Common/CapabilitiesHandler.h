#pragma once
// The process-wide source of the device's telephony capabilities: the kind of cellular core,
// the dialled-string (MMI) support and the call agent's capability switch. The radio library
// binds its no-baseband handler at static initialisation (no cellular core, no agent); the
// first instance() makes it once. A test installs its own.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

class CapabilitiesHandler
    : public hvu::SharedLoggable<CapabilitiesHandler>,
      public hvu::Singleton<CapabilitiesHandler, CapabilitiesHandler, hvu::PthreadMutexGuardPolicy<CapabilitiesHandler>> {
 public:
  struct AgentCapability {
    bool fFlag = false;
    vemo::dict fInformation = vemo::dict::nullDict();  // null when absent
  };

  ~CapabilitiesHandler() override = default;
  virtual std::string getName() const { return "CapabilitiesHandler"; }

  // Right after construction, by create.
  virtual void bootstrap() = 0;
  virtual int32_t queryCapability() = 0;
  // 0 unknown, 1 or 2 a non-CDMA core, 3 or 4 a CDMA core.
  virtual int32_t getCoreType() = 0;
  // 1: the dialled-string handling processes manufacturer codes.
  virtual int32_t getMmiSupport() = 0;
  // Supplementary-service codes beyond IMEI, SAR and the SIM's PIN and PUK may be dialled.
  virtual bool allowsOtherMMICodes() { return false; }
  virtual AgentCapability getAgentCapability() = 0;
  virtual void setAgentCapability(bool on) = 0;
  virtual void refreshCapabilities() = 0;
  // The carrier entitlements were reset for a SIM swap or a bundle change.
  virtual void handleEntitlementsReset() {}

  // The installed handler, else the one made once by create; null only in a program without
  // the radio library.
  static std::shared_ptr<CapabilitiesHandler> instance();
  // The bound maker's handler, shared on its own queue and bootstrapped; null with no maker.
  static std::shared_ptr<CapabilitiesHandler> create();
  // Tests: the handler instance() answers from now on; null goes back to the made one.
  static void install(std::shared_ptr<CapabilitiesHandler> handler);

  using Maker = CapabilitiesHandler* (*)();
  // Called at static initialisation by the library that owns the handler.
  static void bindMaker(Maker maker);

 protected:
  CapabilitiesHandler() : SharedLoggable("CapabilitiesHandler", "cap") {}
};

// Where a call comes from.
enum WdCallSourceMode : uint32_t { kWdCallSourceModeNormal = 0, kWdCallSourceModeRelay = 1 };
// "WdCallSourceMode::kWdCallSourceModeNormal", "WdCallSourceMode::kWdCallSourceModeRelay";
// "Unknown" for any other value.
const char* asString(WdCallSourceMode mode);
