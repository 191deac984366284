# Base library: the packet-data vocabulary (the types that named events carry, connection types,
# families, states, masks) and their names.
wd_subsystem_sources(wd_base SOURCES DataEventTypes.cpp DataDefinitions.cpp
                     HEADERS ../Includes/DataEventTypes.h ../Includes/DataDefinitions.h
                             ../Includes/DataServiceInterface.h)
