# Call control: the emergency-number store as far as the daemon builds on it.
wd_subsystem_sources(wd_call SOURCES EmergencyNumbers.cpp DEPS hvutil wd_base wd_core)
