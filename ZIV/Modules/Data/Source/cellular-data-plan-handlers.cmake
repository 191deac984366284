# Packet data platform integration: the cellular data plan requests and the data-settings
# update interface's accessor (none on this system).
wd_subsystem_sources(wd_dataplatform SOURCES CellularDataPlanHandlers.cpp
  HEADERS CellularDataPlanHandlers.h ../Includes/DataSettingsUpdateInterface.h
  DEPS wd_base wd_core wd_logging vemo tessaline)
