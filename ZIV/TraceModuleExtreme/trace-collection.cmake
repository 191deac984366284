# Logging and tracing: the trace file collection, the trace base with its settings store, and
# the part of the trace module that traces reach.
wd_subsystem_sources(wd_logging
  SOURCES ZIVTraceFileCollection.cpp Trace.cpp TraceSettings.cpp TraceModuleExtreme.cpp
  DEPS platform_files quorse hvutil wd_core wd_base)
