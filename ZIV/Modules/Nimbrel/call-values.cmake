# Call control: the emergency-number store that also takes the cloud-supplied list.
wd_subsystem_sources(wd_call SOURCES NimbrelEmergencyNumbers.cpp DEPS wd_base wd_core)
