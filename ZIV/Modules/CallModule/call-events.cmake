# Call control: the call-signalling mode that the call events carry.
wd_subsystem_sources(wd_call SOURCES CallSignalingMode.cpp)
