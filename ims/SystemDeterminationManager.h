#pragma once
// The system-determination manager's IMS daemon client. There is no IMS daemon in this system
// yet: there is no client unless a test sets one, and a state-dump request to a client is
// recorded instead of sent. The client is reached from below through the base library's
// ImsClientFacade, which this unit binds, and its registration state through the
// ImsRegistrationFacade. The radio module's start creates the manager as a service: it takes
// part in stage 0 of the daemon's shutdown and does nothing there yet.

#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "Source/Base/RegistrationFacades.h"
#include "ZIV/Source/SDAuthenticationManager.h"

// A connection to the IMS daemon; records what it was asked.
class ShutdownStageGroups;

struct IMSClient {
  struct DumpStateRequest {
    std::string reason;
    std::string path;
  };
  std::vector<DumpStateRequest> copyDumpStateRequests() const {
    std::lock_guard<std::mutex> held(lock);
    return dumpStateRequests;
  }

  // An event subscription of the client library: the callback runs with (event, dictionary,
  // context); tests run it from their own queue.
  struct Registration {
    int32_t event = 0;
    bool enable = false;
    void (*callback)(int32_t, const void*, void*) = nullptr;
    void* context = nullptr;
  };
  std::vector<Registration> copyRegistrations() const {
    std::lock_guard<std::mutex> held(lock);
    return registrations;
  }
  // The plain requests sent to the daemon, by name ("kResetEmergencyState").
  std::vector<std::string> copyRequests() const {
    std::lock_guard<std::mutex> held(lock);
    return requests;
  }

  mutable std::mutex lock;
  std::vector<DumpStateRequest> dumpStateRequests;
  std::vector<Registration> registrations;
  std::vector<std::string> requests;
};
using IMSClientRef = std::shared_ptr<IMSClient>;

class SystemDeterminationManager {
 public:
  // Null when no client exists (always, unless a test set one).
  static IMSClientRef getIMSClient();
  static void setIMSClientForTesting(IMSClientRef client);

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
  ImsRegistrationState isAPRegistered() const;
  void setLastNotifiedStateForTesting(const ImsRegistrationState& state);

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
  ImsRegistrationState fLastNotified;
  uint32_t fBringDownImsCount = 0;
  std::string fEmergencyAddressRefId;
  std::string fEmergencyAddressRefIdExpiry;
};

// Sends the IMS daemon "kDumpState" with "kDumpStateReasonKey" and "kDumpStatePathKey"; no reply
// is awaited.
void IMSClientDumpState(const IMSClientRef& client, const std::string& reason, const std::string& path);
// Records the subscription; false for a null client.
bool IMSClientRegisterForNotification(const IMSClientRef& client, int32_t event, bool enable,
                                      void (*callback)(int32_t, const void*, void*), void* context);
// Sends "kResetEmergencyState"; a null client does nothing.
void IMSClientResetEmergencyState(const IMSClientRef& client);
