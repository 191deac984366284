# The client connections of the registered call-service providers.
wd_subsystem_sources(wd_core SOURCES ProviderConnections.cpp HEADERS ProviderConnections.h DEPS vemo)
