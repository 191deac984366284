# MMS library: the SMS facade and its send path (it forwards to the SMS service object, whose
# interface is in the SMS library), and the test clients' requests that inject messages through
# the test utility library. Message operations send through the facade.
wd_subsystem_sources(wd_mms SOURCES SmsController.cpp SmsTestHandlers.cpp HEADERS SmsController.h
                     DEPS vemo wd_base wd_core wd_logging wd_sms)
