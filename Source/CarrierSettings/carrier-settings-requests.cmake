# Carrier settings: the carrier-settings requests and the cellular data plan look-ups.
wd_subsystem_sources(wd_carrier SOURCES CarrierSettingsHandlers.cpp CellularDataPlanSettings.cpp
                     HEADERS CarrierSettingsHandlers.h CellularDataPlanSettings.h
                     DEPS wd_base wd_core vemo hvutil tessaline dispatch)
