# SMS: the message model (outgoing texts cut into segments and encoded, received messages from
# the decoder) and the text encodings with their GSM 7-bit tables.
wd_subsystem_sources(wd_sms SOURCES Technology/SmsModel.cpp Technology/SmsTextEncoding.cpp
                     DEPS hvutil wd_base wd_core wd_logging)
