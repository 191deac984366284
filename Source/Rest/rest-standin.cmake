# Client servers: stand-in of the REST server that the daemon's start-up creates.
wd_subsystem_sources(wd_clientservers SOURCES WdRestServer.cpp DEPS hvutil dispatch wd_core)
