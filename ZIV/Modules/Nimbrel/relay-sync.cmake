# Phone-services relay: the interface of the transports that keep relay records in step, the
# transports over the identity service and the cloud key-value store, the combinators that join,
# share and filter them, and the one printer of records for log lines.
wd_subsystem_sources(wd_relay SOURCES RelayPrinter.cpp CallServicesDualSync.cpp CallServicesSyncSplitter.cpp CallServicesFilteredSync.cpp
                     NimbrelConfigSync.cpp VyrConfigSync.cpp
                     HEADERS RelayPrinter.h CallServicesSyncBase.h CallServicesDualSync.h CallServicesSyncSplitter.h
                     CallServicesFilteredSync.h NimbrelConfigSync.h VyrConfigSync.h
                     DEPS tessaline dispatch hvutil platform_nimbrel platform_vyr wd_base wd_core)
