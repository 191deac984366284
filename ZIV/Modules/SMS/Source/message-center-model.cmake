# MMS library: the message center model, which owns the MMS controller and keeps the spool.
wd_subsystem_sources(wd_mms SOURCES MessageCenterModel.cpp DEPS hvutil kmdmetrics tessaline vemo wd_base wd_core wd_logging wd_sms)
