# SMS: the cell-broadcast, SMS test-mode and voicemail-count requests. They sit with the other
# handler groups but belong to the MMS library, which holds the SMS facade they call (the
# voicemail stores are the SMS library's).
wd_subsystem_sources(wd_mms SOURCES SmsCellBroadcastHandlers.cpp HEADERS SmsCellBroadcastHandlers.h
                     DEPS vemo wd_core wd_base wd_sms)
