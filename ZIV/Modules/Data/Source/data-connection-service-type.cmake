# Packet data connections: the client-facing service-type name of each connection type, which the
# controller's availability event and the network agents use.
wd_subsystem_sources(wd_data SOURCES DataConnectionServiceType.cpp
  HEADERS ../Includes/DataConnectionServiceType.h)
