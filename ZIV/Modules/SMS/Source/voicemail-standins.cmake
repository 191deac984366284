# SMS: the cloud voicemail configuration (whether a token is stored) and the slot of the voicemail
# notification store, as far as the voicemail-count request asks them.
wd_subsystem_sources(wd_sms SOURCES NimbrelVVMConfig.cpp VoicemailIndicatorModel.cpp
                     HEADERS NimbrelVVMConfig.h VoicemailIndicatorModel.h DEPS tessaline wd_core)
