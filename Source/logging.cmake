# Logging: the daemon's log server and its logger factories.
wd_subsystem_sources(wd_logging SOURCES HvLogServer.cpp DEPS wd_core hvutil tessaline quiddle vemo)
