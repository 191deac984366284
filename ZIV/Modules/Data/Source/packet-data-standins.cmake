# Base library: the packet-data platform's APN configuration and the APN reset of
# every packet handler, as recording stand-ins that the bundle handler and device management
# call below the packet-data subsystems.
wd_subsystem_sources(wd_base SOURCES PacketDataStandIns.cpp
                     HEADERS ../Includes/OstrelPDPConfig.h ../Includes/PacketHandlerAPNs.h ../Includes/PacketDataStandIns.h)
