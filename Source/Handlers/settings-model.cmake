# Client servers: the settings-screen requests (reads, sets, fetches, erases, the network reset
# and the daemon preferences).
wd_subsystem_sources(wd_clientservers SOURCES SettingsModelHandlers.cpp HEADERS SettingsModelHandlers.h
                     DEPS vemo tessaline dispatch wd_core wd_logging wd_base)
