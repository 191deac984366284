# Daemon core: the NAI source choice, kept in the persistent store (which the base library
# cannot reach); declared in OstrelPDPConfig.h for the callers in the carrier and data layers.
wd_subsystem_sources(wd_core SOURCES NAISelector.cpp DEPS wd_base tessaline)
