# Base library: the maximum-data-rate manager's interface and its stand-in, which the
# registration requests call below the packet-data platform.
wd_subsystem_sources(wd_base SOURCES MaxDataRateManager.cpp HEADERS ../Includes/MaxDataRateManager.h)
