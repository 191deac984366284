# Base library: the call-signalling mode that the call events carry.
wd_subsystem_sources(wd_base SOURCES CallSignalingMode.cpp)
