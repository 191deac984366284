# Base library: shared value types and helpers (errors, IP addresses, phone numbers, TLV guard,
# subscriber data identity, REST value helpers, log forms, object conversions, the framework
# version string), the ZIV notification numbers and their signals, the numbered client events,
# and the assertions every subsystem uses.
wd_subsystem_sources(wd_base
  SOURCES ZIVError.cpp IPAddress.cpp ZIVPhoneNumber.cpp Tlv.cpp SubscriberDataId.cpp DMFileType.cpp
          RestValueHelpers.cpp LogValueForms.cpp ObjectConversions.cpp HvRootVersion.cpp
          ZIVAssert.cpp ZIVNotificationHandler.cpp ZIVEvent.cpp
  HEADERS PhoneNumberType.h ZIVNotificationSignals.h
  DEPS dispatch hvutil tessaline vemo systemlog quorse garnet)
