# Packet data platform integration: the data network monitor (whether the default path uses
# Wi-Fi, and its interface), its path observer and the process-wide holder DataWifiMonitor.
wd_subsystem_sources(wd_dataplatform
  SOURCES DataNetworkMonitor.cpp NetPathObserver.cpp DataWifiMonitor.cpp
  HEADERS DataNetworkMonitor.h NetPathObserver.h ../Includes/DataNetworkMonitorInterface.h
          ../Includes/DataWifiMonitor.h
  DEPS nethrel hvutil wd_base wd_core)
