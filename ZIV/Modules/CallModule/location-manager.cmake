# Call control: the location manager of emergency calls over the platform's location framework.
wd_subsystem_sources(wd_call SOURCES HvLocationManager.cpp DEPS wd_base meridane)
