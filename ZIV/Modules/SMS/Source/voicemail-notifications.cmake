# SMS: the voicemail notifications of the carrier, kept with the mobile helper and announced to
# clients; needs no message center model, so it runs on every build.
wd_subsystem_sources(wd_sms SOURCES VoicemailNotifications.cpp DEPS tessaline vemo wd_base wd_core)
