#include "ZIV/Modules/Data/Includes/DataConnectionUT.h"

#include "Source/Base/UpwardFacades.h"

DataConnectionUT::DataConnectionUT(DataConnectionObserver& observer)
    : DataConnection(observer, "UT", kDataConnectionUT) {
  logLifetime("DataConnectionUT", true);
}
DataConnectionUT::~DataConnectionUT() { logLifetime("DataConnectionUT", false); }

bool DataConnectionUT::allowsGeneralTraffic() { return false; }
bool DataConnectionUT::activatedTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionUT::activatingTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionUT::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) {
  return roamingPermissive(allowed, activating);
}

bool DataConnectionUT::dataOffTrigger() {
  TsTypeRef value = CopyIMSConfigValue(TSSTR("XCAP"), TSSTR("IgnoreCellularDataSwitch"), kTsBooleanTrue);
  const bool ignores = value && TsGetTypeID(value) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value));
  TsRelease(value);
  return ignores;
}
