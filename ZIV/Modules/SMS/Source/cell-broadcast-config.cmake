# SMS: the cell broadcast configuration, from the carrier bundle's alert types and the user's
# switches in the persistent store.
wd_subsystem_sources(wd_sms SOURCES CellBroadcastConfig.cpp HEADERS CellBroadcastConfig.h
                     DEPS tessaline wd_base wd_core wd_carrier)
