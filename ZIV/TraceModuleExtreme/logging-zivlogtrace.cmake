# Logging and tracing: the ZIV log trace and the telephony log trace (the ZIV log's long history,
# its dumps and the telephony logging profile) and the trace module that runs them.
wd_subsystem_sources(wd_logging SOURCES ZIVLogTrace.cpp TraceModuleSnapshot.cpp
  DEPS platform_root platform_files nethrel systemlog dispatch quorse tessaline hvutil wd_core wd_base)
