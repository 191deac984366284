# Packet data connections: the PDP managers by context index and the packet-data functions the
# client requests, the data service and other subsystems share (the APN reset of every packet
# handler is bound here).
wd_subsystem_sources(wd_data SOURCES PDPManagerRegistry.cpp HEADERS ../Includes/PDPManagerRegistry.h
  DEPS wd_base wd_core tessaline)
