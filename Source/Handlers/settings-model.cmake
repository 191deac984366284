# Client servers: the settings-screen requests (reads, sets and fetches).
wd_subsystem_sources(wd_clientservers SOURCES SettingsModelHandlers.cpp HEADERS SettingsModelHandlers.h
                     DEPS vemo tessaline wd_core wd_logging wd_base)
