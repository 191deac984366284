# Daemon core: subscriber enumerations and records shared with the rest of the daemon.
wd_subsystem_sources(wd_core SOURCES SubscriberDefinitions.cpp DEPS wd_logging)
