# Daemon core: the SMS application delegate that reports send outcomes to the message center.
wd_subsystem_sources(wd_core SOURCES SmsAppDelegate.cpp DEPS hvutil wd_sms)
