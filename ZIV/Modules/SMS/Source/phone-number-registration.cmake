# SMS: the phone-number registration manager that the radio module's start makes: whether
# registration can be performed now, from the REST properties it follows (event 140).
wd_subsystem_sources(wd_sms SOURCES PhoneNumberRegistrationManager.cpp HEADERS PhoneNumberRegistrationManager.h
  DEPS hvutil hvutil_rest tessaline wd_base wd_core wd_carrier)
