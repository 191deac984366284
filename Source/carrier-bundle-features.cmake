# Daemon core: the linked carrier bundle's features for test tools.
wd_subsystem_sources(wd_core SOURCES CarrierBundleFeatures.cpp DEPS wd_base tessaline)
