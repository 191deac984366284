# Daemon core: the trace subsystem's build-type questions, answered from the core's device facts.
wd_subsystem_sources(wd_core SOURCES TraceBuildType.cpp)
