# Base library: the packet-data types that named events carry, and their names.
wd_subsystem_sources(wd_base SOURCES DataEventTypes.cpp HEADERS ../Includes/DataEventTypes.h)
