# Call control: stand-in of the location manager that the daemon's start-up creates.
wd_subsystem_sources(wd_call SOURCES HvLocationManager.cpp DEPS wd_base)
