# Program layer: the mobile helper's heartbeat switch, with its inactivity timer and queue.
wd_subsystem_sources(wd_daemon SOURCES HeartBeatInactivityTimer.cpp HEADERS HeartBeatInactivityTimer.h
                     DEPS hvutil dispatch wd_core wd_logging)
