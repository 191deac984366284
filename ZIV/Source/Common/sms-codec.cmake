# SMS: the PDU decoder of received messages and the SMS-SUBMIT and relay-layer encoders.
wd_subsystem_sources(wd_sms SOURCES SmsPduDecoder.cpp SmsPduEncoder.cpp AgentSmsPduEncoder.cpp
                     DEPS hvutil wd_base wd_core)
