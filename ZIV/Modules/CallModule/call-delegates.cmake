# Call control: the call-status delegate (what the calls' state machines ask of the controller)
# and the command-driver delegate (what the command drivers and the audio driver report).
wd_subsystem_sources(wd_call SOURCES CallControllerCallStatus.cpp CallControllerCommandDriver.cpp
  DEPS hvutil tessaline wd_base wd_core wd_logging)
