# Daemon core: the carrier-bundle glue of the packet-data and phone-number paths.
wd_subsystem_sources(wd_core SOURCES CarrierDataGlue.cpp HEADERS CarrierDataGlue.h DEPS tessaline hvutil wd_base)
