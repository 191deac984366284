# Program layer: stand-in of the mobile helper's heartbeat switch that the start-up calls.
wd_subsystem_sources(wd_daemon SOURCES HeartBeatInactivityTimer.cpp DEPS hvutil wd_core wd_logging)
