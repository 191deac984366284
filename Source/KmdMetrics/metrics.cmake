# Logging, tracing and metrics: the metrics connection, its submitters and the metric counters.
wd_subsystem_sources(wd_logging SOURCES KmdMetrics.cpp MetricCounters.cpp InterfaceHistogramCounter.cpp
  DEPS kemtrel kmdmetrics numbrel hvutil tessaline wd_core wd_base)
