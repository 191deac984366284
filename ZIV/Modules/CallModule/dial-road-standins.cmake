# Call control: what the dial road needs of parts still to come: the IMS data context switch that
# the IMS library binds.
wd_subsystem_sources(wd_call SOURCES ContextSwitchSeam.cpp HEADERS ContextSwitchSeam.h DEPS wd_base)
