# Call control: the voice-mute requests of the client interface.
wd_subsystem_sources(wd_call
  SOURCES AudioHandlers.cpp
  HEADERS AudioHandlers.h
  DEPS vemo wd_base wd_core wd_clientservers)
