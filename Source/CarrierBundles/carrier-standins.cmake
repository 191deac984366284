# Carrier bundles: the bundle paths and enumerations the daemon core needs before the bundle
# handler exists.
wd_subsystem_sources(wd_carrier SOURCES CarrierBundleInterface.cpp DEPS wd_core)
