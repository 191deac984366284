# Call control: the call-state model that tells packet data whether a call is in progress.
wd_subsystem_sources(wd_call SOURCES CallStateModel.cpp HEADERS CallStateModel.h DEPS hvutil wd_base)
