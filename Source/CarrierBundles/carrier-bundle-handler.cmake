# Carrier bundles: the stand-in bundle handler that the bundle metrics read.
wd_subsystem_sources(wd_carrier SOURCES CarrierBundleHandler.cpp DEPS wd_base wd_logging hvutil tessaline)
