# Call control: what the dial road needs of parts still to come: the dialled-number
# classification's first form, and the IMS data context switch that the IMS library binds.
wd_subsystem_sources(wd_call SOURCES CallPhoneNumberUtil.cpp ContextSwitchSeam.cpp
                     HEADERS CallPhoneNumberUtil.h ContextSwitchSeam.h DEPS wd_base)
