# Packet data platform integration: the PDP managers (one network interface per PDP context, bound
# as the registry's maker) and their parts, the carrier MTU of a context's interface, its traffic
# counters since a baseline, its entities in the network configuration store and the
# service-entry writer's placeholder.
wd_subsystem_sources(wd_dataplatform
  SOURCES OstrelPDPManager.cpp PDPCarrierMTU.cpp PDPInterfaceStats.cpp PDPStoreEntities.cpp
  HEADERS OstrelPDPManager.h PDPCarrierMTU.h PDPInterfaceStats.h PDPStoreEntities.h
  DEPS wd_base wd_core wd_data confluxa numbrel numbra kmdmetrics quorse tessaline)
