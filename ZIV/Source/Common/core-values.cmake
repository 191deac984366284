# Daemon core: shared value types and helpers (errors, IP addresses, phone numbers, TLV guard,
# timer service, SIM toolkit interface, subscriber data identity, REST value helpers, client
# events and permissions of message senders).
wd_subsystem_sources(wd_core
  SOURCES ZIVError.cpp IPAddress.cpp ZIVPhoneNumber.cpp Tlv.cpp HvTimerService.cpp
          SimToolkitInterface.cpp SubscriberDataId.cpp DMFileType.cpp RestValueHelpers.cpp
          LogValueForms.cpp MessageSenderCapability.cpp AlertNotification.cpp
          ObjectConversions.cpp ClientEventNotification.cpp
  DEPS dispatch hvutil tessaline vemo wd_clientservers)
