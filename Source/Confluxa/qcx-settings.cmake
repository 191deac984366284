# Radio module: the network configuration store's radio preferences, which hold the daemon's
# airplane-mode assertion, and the queriable airplane-mode metric.
wd_subsystem_sources(wd_radio SOURCES QcxSettings.cpp DEPS confluxa quorse tessaline hvutil wd_logging wd_core wd_base)
