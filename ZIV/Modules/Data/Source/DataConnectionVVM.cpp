#include "ZIV/Modules/Data/Includes/DataConnectionVVM.h"

namespace {
constexpr const char* kIgnoresRoaming = "VVMIgnoresIntlDataRoaming";
}

DataConnectionVVM::DataConnectionVVM(DataConnectionObserver& observer)
    : DataConnection(observer, "VVM", kDataConnectionVVM) {
  logLifetime("DataConnectionVVM", true);
}
DataConnectionVVM::~DataConnectionVVM() { logLifetime("DataConnectionVVM", false); }

bool DataConnectionVVM::allowsGeneralTraffic() { return false; }
bool DataConnectionVVM::activatedTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionVVM::activatingTrigger(const DataSettingsRef&) { return originatorOnly(); }

bool DataConnectionVVM::skipContextStateTrigger(bool withState) {
  if (withState) return false;
  // Absent or not a boolean counts as "ignores": the state is then skipped.
  return !carrierBool(kIgnoresRoaming, true, true);
}

bool DataConnectionVVM::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) {
  if (allowed) return true;
  if (!fActivateOriginator && activating) return false;
  return carrierBool(kIgnoresRoaming, false);
}
