# Base library: the wireless-technology names that module switching and named events print.
wd_subsystem_sources(wd_base SOURCES WirelessTechnology.cpp)
