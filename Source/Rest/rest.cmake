# Client servers: the REST server, its preferences node and the binding templates' conversions.
wd_subsystem_sources(wd_clientservers SOURCES WdRestServer.cpp PlistResource.cpp RestTags.cpp WdRestServerSeams.cpp RestAssertionManager.cpp
  DEPS hvutil_rest hvutil vemo tessaline dispatch wd_core)
