# Base library: the carrier-bundle facade as far as lower subsystems call it (the bundle paths
# and change types) until the bundle handler exists.
wd_subsystem_sources(wd_base SOURCES CarrierBundleInterface.cpp HEADERS BundleRecords.h)
