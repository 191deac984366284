# SMS: the message center model as far as the daemon core calls it.
wd_subsystem_sources(wd_sms SOURCES MessageCenterModel.cpp DEPS hvutil)
