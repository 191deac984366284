#pragma once
// The system-determination manager's IMS daemon client (ims/IMSClient.h). Nothing creates one yet:
// there is no client unless a test sets one made by IMSClientCreate. The client is reached from
// below through the base library's ImsClientFacade, which this unit binds to the client
// library's functions, and its registration state through the ImsRegistrationFacade. The radio module's start creates the manager as a service: it takes
// part in stage 0 of the daemon's shutdown and does nothing there yet.

#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "Source/Base/RegistrationFacades.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Source/SDAuthenticationManager.h"
#include "ims/SDRegistrationPolicy.h"

class ShutdownStageGroups;

class SystemDeterminationManager {
 public:
  // The manager's table of IMS connectivity helpers, by kind.
  enum ConnectivityHelperType : uint32_t { HelperHv = 0, HelperWifi = 1, TypeMax = 2 };
  // One of the manager's registration records (CURRENT, ATTEMPTED, LAST_REGISTERED, NOTIFIED).
  using ImsRegistrationState = SDRegistrationPolicy::Record;

  // The IMS daemon's preference `key` (PreferenceHelpers.h), owned by the caller; null when
  // absent or for an empty key.
  static TsPropertyListRef getTelephonyPref(const std::string& key) { return copyTelephonyPref(key); }

  // The client handle, borrowed (valid while the manager keeps it); null when none exists
  // (always, unless a test set one).
  static AgentClientRef getIMSClient();
  // The same, retained, for a caller on another thread.
  static AgentClientSharedRef copyIMSClient();
  // Keeps a retain of `client` (made by IMSClientCreate); null lets go of it.
  static void setIMSClientForTesting(AgentClientRef client);

  static SystemDeterminationManager& instance();
  // The same manager, registered with the service manager on the first call; the emergency call
  // manager is made first, so that it sees the client's "clientReady".
  static std::shared_ptr<SystemDeterminationManager> create();

  // The service adapter's side.
  std::string getName() const { return "SystemDeterminationManager"; }
  std::vector<uint8_t> getShutdownStages() const { return {0}; }
  void shutdown(uint8_t, ShutdownStageGroups&) {}

  // Logs "SystemDeterminationManager::switchContextType to iWLAN" (or "BB"). No IMS data
  // connection exists yet whose context type it would force.
  void switchContextType(bool toIWLan, bool force);

  // Logs "bringDownIms requested" and counts the request; with no IMS daemon there is no
  // registration to take down yet.
  void bringDownIms();
  uint32_t bringDownImsCount() const;

  // No IMS daemon yet: the VoLTE feature is off.
  bool isVoLTEFeatureOn() const { return false; }
  // The last registration state the IMS daemon notified: not registered until one arrives
  // (only a test sets one).
  ::ImsRegistrationState isAPRegistered() const;
  // From the snapshot: with `current` the CURRENT registration and services, else the NOTIFIED
  // ones; on iWLAN and the transport in both cases.
  void isAPRegistered(bool& registered, uint64_t& serviceMask, bool& onIWLan, uint32_t& transport,
                      bool current) const;
  void setLastNotifiedStateForTesting(const ::ImsRegistrationState& state);

  // The emergency-address reference of the phone-services account and its expiry, which the IMS
  // registration parameters carry; empty until the phone services hand one over. From any thread.
  void setEmergencyAddressReference(const std::string& refId, const std::string& expiry);
  std::string getEmergencyAddressRefId() const;
  std::string getEmergencyAddressRefIdExpiry() const;

  // The SIM authentication of the IMS daemon's challenges, made with the manager.
  const std::shared_ptr<SDAuthenticationManager>& getAuthenticationManager() const { return fAuthentication; }

 private:
  std::shared_ptr<SDAuthenticationManager> fAuthentication = SDAuthenticationManager::create();
  mutable std::mutex fLock;
  ::ImsRegistrationState fLastNotified;
  // CURRENT's registration and services, for readers on other threads.
  bool fCurrentRegistered = false;
  uint64_t fCurrentServiceMask = 0;
  uint32_t fBringDownImsCount = 0;
  std::string fEmergencyAddressRefId;
  std::string fEmergencyAddressRefIdExpiry;
};

// "HelperHv", "HelperWifi", "TypeMax"; "Unknown" for any other value.
const char* asString(SystemDeterminationManager::ConnectivityHelperType type);
