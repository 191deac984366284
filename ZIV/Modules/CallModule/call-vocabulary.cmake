# Call control: the call values and their names, the call record, the command-driver interface
# with its IMS form, the call-status machine's seam and the machine, the call object and the
# notifications.
wd_subsystem_sources(wd_call
  SOURCES CallValues.cpp CallInfo.cpp CallCommandDriver.cpp IMSCommandDriver.cpp CallStatusState.cpp CallStatusMachine.cpp
          CallControllerDelegates.cpp Call.cpp CallNotificationsHandler.cpp
  HEADERS CallValues.h CallInfo.h CallCommandDriver.h IMSCommandDriver.h CallStatusState.h CallStatusMachine.h
          CallControllerDelegates.h Call.h CallNotificationsHandler.h
  DEPS hvutil tessaline vemo wd_base wd_core wd_carrier)
