# Logging and tracing: the trace file utilities the daemon's start-up uses (the shutdown marker).
wd_subsystem_sources(wd_logging SOURCES TraceFileUtilities.cpp DEPS platform_root platform_files dispatch hvutil)
