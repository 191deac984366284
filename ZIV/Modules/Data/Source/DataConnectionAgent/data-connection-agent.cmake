# Packet data platform integration: the network agents of the data connections, which
# DataConnectionAgentInterface::create makes wherever this library is linked.
wd_subsystem_sources(wd_dataplatform
  SOURCES DataConnectionAgent.cpp DataConnectionNetworkAgent.cpp DataConnectionAgentInterfaceObserver.cpp
  HEADERS DataConnectionAgent.h DataConnectionNetworkAgent.h DataConnectionAgentInterfaceObserver.h
          DataConnectionAgentInterfaceAvailabilityObserver.h
  DEPS nethrel hvutil wd_base wd_core wd_data)
