# Base library: subscriber enumerations and records shared with the rest of the daemon, and the
# SIM types that named events carry; the subscriber's MCC (a stand-in so far).
wd_subsystem_sources(wd_base SOURCES SubscriberDefinitions.cpp SubscriberUtility.cpp HEADERS SubscriberSimTypes.h)
