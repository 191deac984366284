# SMS: the phone-number value of the message stack (ICU's character classes above 127).
find_package(ICU REQUIRED COMPONENTS uc i18n GLOBAL)
wd_subsystem_sources(wd_sms SOURCES HvPhoneNumber.cpp DEPS tessaline wd_base ICU::uc)
