# Base library: subscriber enumerations and records shared with the rest of the daemon, and the
# SIM types that named events carry.
wd_subsystem_sources(wd_base SOURCES SubscriberDefinitions.cpp HEADERS SubscriberSimTypes.h)
