#pragma once
// Keeps the two tethering connections from holding different PDP contexts at once: when the
// authentication connection must come up on another context while traffic is active, the
// traffic context goes down first, the authentication activation waits for that, and traffic
// may not activate meanwhile. One per process, never destroyed; it points at the connections
// (owned by the data service controller), each of which clears its pointer when destroyed.
// Used only on the data service controller's queue.

#include <string>

class DataConnection;

class DataConnectionTetheringManager {
 public:
  static DataConnectionTetheringManager& instance();

  void setAuthenticationConnection(DataConnection* connection) { fWirelessModemAuthConnection = connection; }
  void setTrafficConnection(DataConnection* connection) { fWirelessModemTrafficConnection = connection; }
  // Clears the pointer only while it still names `connection`.
  void clearAuthenticationConnection(const DataConnection* connection);
  void clearTrafficConnection(const DataConnection* connection);

  // False (logged) while an authentication activation waits for the traffic context to go.
  bool isTrafficActivationAllowed();
  // True (the activation is held) when the authentication activation had to tear traffic down.
  bool handleActivateConnectionBeforeTrigger(bool isAuthentication);
  bool tearDownTrafficForAuthentication();
  // The traffic connection went down: a held authentication activation starts, once.
  void activateAuthenticationIfPending();
  void dump();

 private:
  DataConnectionTetheringManager() = default;

  DataConnection* fWirelessModemAuthConnection = nullptr;
  DataConnection* fWirelessModemTrafficConnection = nullptr;
  bool fTrafficActive = false;
  bool fAuthActive = false;
  bool fDeactivatedAuthConnection = false;
  std::string fName = "DataConnectionTetheringManager";
};
