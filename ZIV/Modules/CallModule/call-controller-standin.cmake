# Call control: the call look-up by UUID and the dialled-string pending mask that the daemon core
# needs before the call subsystem exists.
wd_subsystem_sources(wd_call SOURCES CallController.cpp HEADERS CallController.h)
