# Radio module (subsystem 5): the radio-module interface and the first form of the no-baseband
# module, which the daemon core's accessor creates.
wd_subsystem_sources(wd_radio SOURCES ZIVRadioModule.cpp NoBBRadioModule.cpp
  DEPS wd_core wd_logging dispatch systemlog)
