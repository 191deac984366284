# Daemon core: MCC and MNC values and the MCC/ISO country cache.
wd_subsystem_sources(wd_core SOURCES MCCAndMNC.cpp IsoMccCache.cpp DEPS tessaline hvutil dispatch wd_carrier)
