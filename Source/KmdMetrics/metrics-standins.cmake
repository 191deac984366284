# Logging, tracing and metrics: stand-ins of the metrics connection and counters that the
# daemon's start-up calls.
wd_subsystem_sources(wd_logging SOURCES KmdMetrics.cpp MetricCounters.cpp DEPS hvutil tessaline)
