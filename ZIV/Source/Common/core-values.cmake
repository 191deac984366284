# Daemon core: shared value types and helpers (errors, IP addresses, phone numbers, TLV guard,
# timer service).
wd_subsystem_sources(wd_core
  SOURCES ZIVError.cpp IPAddress.cpp ZIVPhoneNumber.cpp Tlv.cpp HvTimerService.cpp
          SimToolkitInterface.cpp
  DEPS dispatch hvutil)
