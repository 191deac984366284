# Client servers: the REST server, its preferences node and the REST assertion manager.
wd_subsystem_sources(wd_clientservers SOURCES WdRestServer.cpp PlistResource.cpp WdRestServerSeams.cpp RestAssertionManager.cpp
  DEPS hvutil_rest hvutil vemo tessaline dispatch wd_core)
# Daemon core: the binding templates' conversions, which the core's own REST clients (the system
# observer) use too.
wd_subsystem_sources(wd_core SOURCES RestTags.cpp DEPS vemo wd_base)
