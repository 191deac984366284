# Base library: radio enumeration names, cell records, the registered-network record and the MCC
# and MNC values; the registration model's interface and the call agent's capability switch
# (a stand-in until the registration subsystem installs its handler).
wd_subsystem_sources(wd_base SOURCES RadioEnumerations.cpp CellInfo.cpp RegisteredNetworkInfo.cpp RegisteredNetworkInfoValues.cpp
                     MCCAndMNC.cpp CapabilitiesHandler.cpp
                     HEADERS RegistrationInterface.h CapabilitiesHandler.h DEPS tessaline hvutil vemo)
