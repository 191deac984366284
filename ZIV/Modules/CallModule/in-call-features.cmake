# Call control: in-call DTMF, the call-waiting tone countdown and the emergency arbitration, and
# the in-call supplementary-service strings of the USSD delegate.
wd_subsystem_sources(wd_call SOURCES CallControllerDtmf.cpp CallControllerUSSD.cpp
  DEPS hvutil wd_base wd_core wd_logging)
