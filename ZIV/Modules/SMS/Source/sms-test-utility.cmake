# SMS: the SMS facade as far as the test utility plug-in calls it (none yet), and the test
# clients' requests that inject messages through that library.
wd_subsystem_sources(wd_sms SOURCES SmsController.cpp SmsTestHandlers.cpp HEADERS SmsController.h
                     DEPS vemo wd_base wd_core)
