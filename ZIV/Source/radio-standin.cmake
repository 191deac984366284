# Radio module: the first form of the no-baseband module and its maker, which the daemon core's
# radio-module accessor calls on first use.
wd_subsystem_sources(wd_radio SOURCES NoBBRadioModule.cpp NoBBRadioModuleMaker.cpp NoBBRegistrationController.cpp
  DEPS wd_base wd_core wd_logging dispatch systemlog)
