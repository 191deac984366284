# Logging: the daemon's log server and what logging binds into the seams below it.
wd_subsystem_sources(wd_logging SOURCES HvLogServer.cpp LoggingBindings.cpp
  DEPS wd_base wd_core hvutil tessaline quiddle vemo)
