# Daemon core: the reader of the system version file.
wd_subsystem_sources(wd_core SOURCES SystemVersion.cpp DEPS tessaline)
