# Daemon core: the persistent key/value store.
wd_subsystem_sources(wd_core SOURCES ZIVPersistentProperties.cpp DEPS platform_root dispatch quorse wd_base)
