# Packet data: the names of the packet-data types that named events carry.
wd_subsystem_sources(wd_data SOURCES DataEventTypes.cpp)
