# Daemon core: the system observer (so far the count of starts since boot).
wd_subsystem_sources(wd_core SOURCES SystemObserver.cpp DEPS hvutil wd_base)
