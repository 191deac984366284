# Packet data platform integration: so far the parts of the PDP managers that stand alone, the
# carrier MTU of a context's interface, its traffic counters since a baseline, its entities in the
# network configuration store and the service-entry writer's placeholder.
wd_subsystem_sources(wd_dataplatform SOURCES PDPCarrierMTU.cpp PDPInterfaceStats.cpp PDPStoreEntities.cpp
  HEADERS PDPCarrierMTU.h PDPInterfaceStats.h PDPStoreEntities.h
  DEPS wd_base confluxa)
