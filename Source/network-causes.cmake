# Daemon core: the error code of a network cause code.
wd_subsystem_sources(wd_core SOURCES NetworkCauseMapping.cpp HEADERS NetworkCauseMapping.h)
