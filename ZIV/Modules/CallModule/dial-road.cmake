# Call control: the controller's dial road (dialling, the MMI/USSD, priority, TTY and emergency
# rules, the redial over CS, the pending emergency dial) and its look-ups of calls.
wd_subsystem_sources(wd_call SOURCES CallControllerDial.cpp DEPS hvutil kmdmetrics wd_base wd_core wd_logging wd_clientservers)
