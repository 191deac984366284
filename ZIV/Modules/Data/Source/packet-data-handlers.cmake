# Packet data connections: the client requests of the packet-data engine (queries, activation
# and switches, resets, QoS and packet controls, client assertions).
wd_subsystem_sources(wd_data SOURCES PacketDataHandlers.cpp HEADERS PacketDataHandlers.h
  DEPS wd_base wd_core wd_logging wd_clientservers wd_carrier vemo tessaline)
