# SMS: the SMS application delegate that reports send outcomes to the message center, and the
# interface of the SMS service object with the record of one outgoing piece.
wd_subsystem_sources(wd_sms SOURCES SmsAppDelegate.cpp HEADERS SmsService.h DEPS hvutil wd_base)
