# Phone-services relay: the interface of the transports that keep relay records in step, and the
# combinators that join, share and filter them.
wd_subsystem_sources(wd_relay SOURCES RelayPrinter.cpp CallServicesDualSync.cpp CallServicesSyncSplitter.cpp CallServicesFilteredSync.cpp
                     HEADERS RelayPrinter.h CallServicesSyncBase.h CallServicesDualSync.h CallServicesSyncSplitter.h
                     CallServicesFilteredSync.h
                     DEPS tessaline dispatch hvutil wd_base)
