#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemAuthentication.h"

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Data/Includes/DataConnectionTetheringManager.h"

DataConnectionWirelessModemAuthentication::DataConnectionWirelessModemAuthentication(DataConnectionObserver& observer)
    : DataConnection(observer, "WirelessModemAuthentication", kDataConnectionWirelessModemAuthentication) {
  logLifetime("DataConnectionWirelessModemAuthentication", true);
  DataConnectionTetheringManager::instance().setAuthenticationConnection(this);
}

DataConnectionWirelessModemAuthentication::~DataConnectionWirelessModemAuthentication() {
  DataConnectionTetheringManager::instance().clearAuthenticationConnection(this);
  logLifetime("DataConnectionWirelessModemAuthentication", false);
}

void DataConnectionWirelessModemAuthentication::dump() {
  DataConnection::dump();
  const std::string line = std::string("\tfAuthenticationInProgress=") + (fAuthenticationInProgress ? "true" : "false");
  makeNamedLogger("DATA:").log(40, "%s", line.c_str());
}

bool DataConnectionWirelessModemAuthentication::activateConnectionBeforeTrigger(bool, bool& posted) {
  if (!fActivateOriginator || !DataConnectionTetheringManager::instance().handleActivateConnectionBeforeTrigger(true))
    return false;
  posted = true;
  return true;
}
