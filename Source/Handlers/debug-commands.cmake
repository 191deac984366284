# Client servers: the debug commands that fire named events for a client.
wd_subsystem_sources(wd_clientservers SOURCES DebugCommands.cpp HEADERS DebugCommands.h
  DEPS hvutil vemo tessaline dispatch wd_base)
