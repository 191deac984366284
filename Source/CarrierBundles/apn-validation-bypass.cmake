# Base library: whether the APN validation of tethering is bypassed (a developer override only).
wd_subsystem_sources(wd_base SOURCES APNValidationBypass.cpp HEADERS APNValidationBypass.h)
