# Call control: the call's DTMF sequencer, its initialisation and DTMF forwarding, the adapters of
# its call-status machine and of the USSD service, and the USSD service (MMI strings, USSD sessions).
wd_subsystem_sources(wd_call SOURCES DtmfSequencer.cpp CallObject.cpp USSDService.cpp
                     HEADERS DtmfSequencer.h CallStatusDelegate.h USSDService.h DEPS hvutil wd_base wd_core)
