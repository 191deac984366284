# Daemon core: the service manager and the start-up of the Wendmire program.
wd_subsystem_sources(wd_core SOURCES ServiceManager.cpp DEPS dispatch hvutil)
