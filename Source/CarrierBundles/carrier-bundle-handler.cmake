# Carrier bundles: the bundle handler, the daemon's client of the bundle server, the carrier
# bundle interface's binding to it and the simulated SIM of internal builds.
wd_subsystem_sources(wd_carrier SOURCES CarrierBundleHandler.cpp CarrierBundleInterfaceBinding.cpp SimulatedSim.cpp
                     DEPS wd_base wd_core wd_logging wd_clientservers hvutil hvutil_rest tessaline)
