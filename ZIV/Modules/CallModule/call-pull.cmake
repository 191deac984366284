# Call control: pulling the paired device's call and whether a handoff is possible.
wd_subsystem_sources(wd_call SOURCES CallControllerPull.cpp DEPS tessaline wd_base wd_core)
