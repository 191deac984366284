# Base library: the APN record every APN source builds and the packet data reads, and the
# storage interfaces the device-management and packet-data requests reach from below.
wd_subsystem_sources(wd_base SOURCES APNInfo.cpp APNStorageAccess.cpp
                     HEADERS ../Includes/APNInfo.h ../Includes/APNStorage.h DEPS tessaline vemo)
