# MMS library: the messaging requests. They call the message center model, the MMS codec and
# the message operations directly, so they live with them.
wd_subsystem_sources(wd_mms SOURCES SmsHandlers.cpp HEADERS SmsHandlers.h SmsTestHandlers.h
                     DEPS kmdmetrics tessaline vemo wd_base wd_core wd_logging wd_clientservers wd_sms)
