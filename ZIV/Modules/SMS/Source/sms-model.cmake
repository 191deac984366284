# SMS: the text encodings of a message and the GSM 7-bit table of each.
wd_subsystem_sources(wd_sms SOURCES Technology/SmsTextEncoding.cpp DEPS hvutil wd_base)
