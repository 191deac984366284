# Base library: the SMS types that named events carry.
wd_subsystem_sources(wd_base HEADERS Technology/SmsEventTypes.h)
