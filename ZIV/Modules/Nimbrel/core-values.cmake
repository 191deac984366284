# Daemon core: the emergency-number store that also takes the cloud-supplied list.
wd_subsystem_sources(wd_core SOURCES NimbrelEmergencyNumbers.cpp DEPS wd_call)
