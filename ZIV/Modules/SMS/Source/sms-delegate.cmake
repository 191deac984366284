# SMS: the SMS application delegate that reports send outcomes to the message center.
wd_subsystem_sources(wd_sms SOURCES SmsAppDelegate.cpp DEPS hvutil wd_base)
