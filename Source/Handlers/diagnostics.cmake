# Client servers: the diagnostic requests (log settings, REST nodes, persistent properties).
wd_subsystem_sources(wd_clientservers SOURCES DiagnosticsHandlers.cpp
  DEPS hvutil hvutil_rest vemo tessaline dispatch wd_core wd_logging)
