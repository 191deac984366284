# MMS library: the phone-number registration controllers. They queue SMS send operations with
# the message center model, so they live with them.
wd_subsystem_sources(wd_mms SOURCES PNRControllers.cpp HEADERS PNRControllers.h
                     DEPS kmdmetrics tessaline vemo wd_base wd_core wd_logging wd_sms)
