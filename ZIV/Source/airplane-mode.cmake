# Radio module: the airplane-mode arbiter, which publishes "/wd/props/airplane_mode".
wd_subsystem_sources(wd_radio SOURCES AirplaneMode.cpp DEPS hvutil wd_base)
