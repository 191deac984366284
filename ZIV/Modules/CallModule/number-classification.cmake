# Call control: the dialled-number classification (emergency, OTASP, OMA-DM clear code, MMI
# validity, CLIR prefixes, the emergency-only whitelist).
wd_subsystem_sources(wd_call SOURCES CallPhoneNumberUtil.cpp HEADERS CallPhoneNumberUtil.h
                     DEPS hvutil tessaline wd_base wd_core wd_carrier)
