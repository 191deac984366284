# Carrier bundles: the bundle handler, the daemon's client of the bundle server.
wd_subsystem_sources(wd_carrier SOURCES CarrierBundleHandler.cpp DEPS wd_base wd_core wd_logging wd_clientservers hvutil
                     hvutil_rest tessaline)
