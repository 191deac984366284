# Base library: the APN record the data settings read, below the packet-data platform that fills
# it.
wd_subsystem_sources(wd_base SOURCES APNInfo.cpp HEADERS ../Includes/APNInfo.h)
