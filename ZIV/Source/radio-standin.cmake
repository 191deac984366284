# Radio module: the no-baseband module and its maker, which the daemon core's radio-module
# accessor calls on first use, the no-baseband registration controller and capabilities handler.
wd_subsystem_sources(wd_radio SOURCES NoBBRadioModule.cpp NoBBRadioModuleMaker.cpp NoBBRegistrationController.cpp
  NoBBCapabilitiesHandler.cpp
  HEADERS NoBBRadioModule.h NoBBRegistrationController.h NoBBCapabilitiesHandler.h NoBBLogging.h
  DEPS wd_base wd_core wd_logging hvutil hvutil_rest dispatch systemlog)
