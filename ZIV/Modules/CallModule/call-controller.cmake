# Call control: the call controller with its REST values, the USSD-session events, the
# dialled-string pending mask, the call audio driver (QMI audio service, system sounds) and the
# emergency call manager.
wd_subsystem_sources(wd_call
  SOURCES CallController.cpp CallControllerRest.cpp UssdSessionEvents.cpp DialStringPending.cpp CallAudioDriver.cpp
          EmergencyCallManager.cpp
  HEADERS CallController.h CallControllerRest.h UssdSessionEvents.h DialStringPending.h CallAudioDriver.h
          EmergencyCallManager.h CallEventKeys.h CallConfigFlags.h
  DEPS hvutil hvutil_rest tessaline vemo wd_base wd_core quorse garnet sonvale)
