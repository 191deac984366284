# Daemon core: the MCC/ISO country cache.
wd_subsystem_sources(wd_core SOURCES IsoMccCache.cpp DEPS tessaline hvutil dispatch wd_base)
