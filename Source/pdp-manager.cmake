# Packet data platform integration: so far the parts of the PDP managers that stand alone, the
# carrier MTU of a context's interface and its traffic counters since a baseline.
wd_subsystem_sources(wd_dataplatform SOURCES PDPCarrierMTU.cpp PDPInterfaceStats.cpp
  HEADERS PDPCarrierMTU.h PDPInterfaceStats.h
  DEPS wd_base)
