# Carrier bundles: the carrier-bundle requests. They call carrier settings and the data-settings
# stand-ins directly, so they belong to the carrier library rather than the client servers.
wd_subsystem_sources(wd_carrier SOURCES CarrierBundleHandlers.cpp
                     DEPS vemo tessaline wd_clientservers wd_core wd_base)
