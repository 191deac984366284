# Packet data platform integration: the maximum data rate and the 3G/LTE switches, the manager
# that MaxDataRateManager::getInstance makes wherever this library is linked.
wd_subsystem_sources(wd_dataplatform
  SOURCES MaxDataRateController.cpp MaxDataRateRestValues.cpp
  HEADERS MaxDataRateController.h MaxDataRateRestValues.h
  DEPS kmdmetrics kemtrel vemo dispatch hvutil tessaline wd_base wd_core wd_logging wd_clientservers)
