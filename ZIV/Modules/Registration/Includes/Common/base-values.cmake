# Base library: radio enumeration names, cell records, the registered-network record and the MCC
# and MNC values; the registration model's interface and the capabilities handler's interface
# (the radio library binds its maker).
wd_subsystem_sources(wd_base SOURCES RadioEnumerations.cpp CellInfo.cpp RegisteredNetworkInfo.cpp RegisteredNetworkInfoValues.cpp
                     MCCAndMNC.cpp CapabilitiesHandler.cpp
                     HEADERS RegistrationInterface.h CapabilitiesHandler.h DEPS tessaline hvutil vemo)
