# SMS: the carrier notification strings (visual voicemail, data plan, phone-number registration)
# and their typed dictionaries; data-plan dates are read in the carrier's notification time zone.
wd_subsystem_sources(wd_sms SOURCES NetworkNotification.cpp HEADERS NetworkNotification.h
                     DEPS tessaline wd_base wd_carrier)
