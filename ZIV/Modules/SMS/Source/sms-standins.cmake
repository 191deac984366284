# SMS: the message center model as far as the daemon's start-up calls it.
wd_subsystem_sources(wd_sms SOURCES MessageCenterModel.cpp DEPS hvutil wd_base)
