# Base library: the carrier-bundle facade as far as lower subsystems call it (the bundle paths
# and change types) until the bundle handler exists, and the records it hands out with their
# printed forms.
wd_subsystem_sources(wd_base SOURCES CarrierBundleInterface.cpp BundleRecords.cpp HEADERS BundleRecords.h)
