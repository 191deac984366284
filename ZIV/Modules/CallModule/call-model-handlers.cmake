# Call control: the call-model requests of the client interface, with the controller operations
# only they need.
wd_subsystem_sources(wd_call
  SOURCES CallModelHandlers.cpp CallControllerCallModel.cpp
  HEADERS CallModelHandlers.h
  DEPS vemo tessaline wd_base wd_core wd_carrier wd_clientservers)
