# Client servers: the radio module's state-dump and trace-property requests.
wd_subsystem_sources(wd_clientservers SOURCES RadioModuleHandlers.cpp DEPS vemo wd_core wd_base)
