# Carrier bundles: the bundle-state and update metrics (they read the bundle handler).
wd_subsystem_sources(wd_carrier SOURCES BundleMetrics.cpp DEPS wd_base wd_logging kmdmetrics hvutil tessaline)
