# Call control: the alternate call list (empty so far), whose dump the trace module reaches
# through the base library's call-list hook.
wd_subsystem_sources(wd_call SOURCES AlternateCallList.cpp DEPS quorse hvutil vemo wd_base)
