#include "ZIV/Modules/Data/Includes/DataConnectionTetheringManager.h"

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/DataConnection.h"

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
constexpr const char* kOwnRequester = "Wendmire";
}  // namespace

DataConnectionTetheringManager& DataConnectionTetheringManager::instance() {
  static DataConnectionTetheringManager* manager = new DataConnectionTetheringManager;  // never destroyed
  return *manager;
}

void DataConnectionTetheringManager::clearAuthenticationConnection(const DataConnection* connection) {
  if (fWirelessModemAuthConnection == connection) fWirelessModemAuthConnection = nullptr;
}

void DataConnectionTetheringManager::clearTrafficConnection(const DataConnection* connection) {
  if (fWirelessModemTrafficConnection == connection) fWirelessModemTrafficConnection = nullptr;
}

bool DataConnectionTetheringManager::isTrafficActivationAllowed() {
  if (!fDeactivatedAuthConnection) return true;
  makeLogger(fName + ":isTrafficActivationAllowed")
      .log(40, "trying to activate wireless modem while modem auth is on going - not allowed");
  return false;
}

bool DataConnectionTetheringManager::handleActivateConnectionBeforeTrigger(bool isAuthentication) {
  if (!isAuthentication || !tearDownTrafficForAuthentication()) return false;
  makeLogger(fName + ":handleActivateConnectionBeforeTrigger")
      .log(40, "postponding Auth activation until Traffic is brought down");
  return true;
}

bool DataConnectionTetheringManager::tearDownTrafficForAuthentication() {
  if (!DataConnection::carrierBool("TearDownTetheringDataContextDuringAuthentication", true, true)) return false;
  if (!fWirelessModemTrafficConnection || !fWirelessModemAuthConnection) return false;
  // The state is read: a context id alone cannot tell whether traffic holds its context.
  int32_t authId = -1;
  int32_t trafficId = -1;
  bool authActive = false;
  bool trafficActive = false;
  DataContextType over = kDataContextUnknown;
  fWirelessModemAuthConnection->getContextInfo(authId, authActive, true, over);
  fWirelessModemTrafficConnection->getContextInfo(trafficId, trafficActive, true, over);
  if (trafficId == authId || !trafficActive) return false;
  makeNamedLogger("pkt").log(40, "Deactivating traffic pdp because auth pdp is being activated");
  fWirelessModemTrafficConnection->deactivateConnection(kDataProtocolFamilyAny, "auth pdp activating",
                                                        kOwnRequester);
  fDeactivatedAuthConnection = true;
  return true;
}

void DataConnectionTetheringManager::activateAuthenticationIfPending() {
  if (!fWirelessModemAuthConnection || !fDeactivatedAuthConnection) return;
  fDeactivatedAuthConnection = false;
  makeNamedLogger("pkt").log(40, "Activating for tethering authentication context");
  fWirelessModemAuthConnection->activateConnection(kDataProtocolFamilyAny, "tethering authentication", kOwnRequester);
}

void DataConnectionTetheringManager::dump() {
  hvu::StaticLogger out = makeNamedLogger("DATA:");
  out.log(40, "DataConnectionTetheringManager:");
  std::string line = std::string("\tfWirelessModemAuthConnection=") +
                     (fWirelessModemAuthConnection ? fWirelessModemAuthConnection->getName() : std::string("NULL"));
  out.log(40, "%s", line.c_str());
  line = std::string("\tfWirelessModemTrafficConnection=") +
         (fWirelessModemTrafficConnection ? fWirelessModemTrafficConnection->getName() : std::string("NULL"));
  out.log(40, "%s", line.c_str());
  line = std::string("\tfTrafficActive=") + text(fTrafficActive) + ", fAuthActive=" + text(fAuthActive) +
         ", fDeactivatedAuthConnection=" + text(fDeactivatedAuthConnection);
  out.log(40, "%s", line.c_str());
}
