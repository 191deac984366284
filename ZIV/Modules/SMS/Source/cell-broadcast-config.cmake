# SMS: the cell broadcast configuration, from the carrier bundle's alert types and the user's
# switches in the persistent store, and the service side that pushes it to the baseband's
# messaging service and activates it.
wd_subsystem_sources(wd_sms SOURCES CellBroadcastConfig.cpp CellBroadcastService.cpp
                     HEADERS CellBroadcastConfig.h CellBroadcastService.h DEPS tessaline hvutil wd_base wd_core wd_carrier wd_logging kmdmetrics)
