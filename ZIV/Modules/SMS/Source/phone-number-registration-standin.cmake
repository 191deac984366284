# SMS: the phone-number registration manager that the radio module's start makes; it does
# nothing yet.
wd_subsystem_sources(wd_sms SOURCES PhoneNumberRegistrationManager.cpp HEADERS PhoneNumberRegistrationManager.h
  DEPS hvutil wd_base)
