# Packet data platform integration: the network agents' start listener and registry dump.
wd_subsystem_sources(wd_dataplatform SOURCES NetworkAgentServices.cpp HEADERS NetworkAgentServices.h
  DEPS nethrel hvutil wd_base wd_core)
