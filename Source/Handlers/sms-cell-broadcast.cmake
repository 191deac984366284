# SMS: the cell-broadcast, SMS test-mode and voicemail-count requests. They sit with the other
# handler groups but belong to the SMS library, whose facade and voicemail stores they call.
wd_subsystem_sources(wd_sms SOURCES SmsCellBroadcastHandlers.cpp HEADERS SmsCellBroadcastHandlers.h
                     DEPS vemo wd_core wd_base)
