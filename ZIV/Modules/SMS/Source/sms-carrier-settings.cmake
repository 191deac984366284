# SMS: the messaging log (system log and the ZIV log's "mms" module) and the carrier's SMS
# settings.
wd_subsystem_sources(wd_sms SOURCES MessagingLog.cpp SmsCarrierSettings.cpp
                     HEADERS MessagingLog.h SmsCarrierSettings.h DEPS hvutil systemlog tessaline wd_base wd_core wd_logging)
