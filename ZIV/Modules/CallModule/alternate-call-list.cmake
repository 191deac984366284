# Call control: the alternate call list, the calls and providers of other call-service
# providers; its dump the trace module reaches through the base library's call-list hook.
wd_subsystem_sources(wd_call SOURCES AlternateCallList.cpp
  DEPS quorse hvutil vemo tessaline wd_base wd_core wd_clientservers)
