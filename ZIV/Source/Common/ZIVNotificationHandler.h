#pragma once
// The radio-side core's internal notifications: a number, two integers and a pointer. The
// numbers 0..50 are bound to named events by ZIVEventAdapters.h.

#include <cstdint>

class ZIVNotificationHandler {
 public:
  enum NotificationType : int32_t {
    kEventCallActive = 0,
    kEventCallInactive = 1,
    kEventRegistered = 2,
    kEventNotRegistered = 3,
    kEventNewNetwork = 4,
    kEventNewCell = 5,
    kEventRadioOff = 6,
    kEventRadioReset = 7,
    kEventRadioOn = 8,
    kEventRfDisabling = 9,
    kEventRfDisabled = 10,
    kEventSimDisabled = 11,
    kEventSimUnreadable = 12,
    kEventSimInitializing = 13,
    kEventSimReady = 14,
    kEventSimInitComplete = 15,
    kEventIccidAvailable = 16,
    kEventEnteringLowPower = 17,
    kEventExitingLowPower = 18,
    kEventSimRefresh = 19,
    kEventSimFsRefresh = 20,
    kEventDumpState = 21,
    kEventManualSelectionDisabled = 22,
    kEventHomePlmnUpdated = 23,
    kEventPinBlocked = 24,
    kEventPukBlocked = 25,
    kEventNewOutgoingCallId = 26,
    kEventSimPinEntryRequest = 27,
    kEventSimPukEntryRequest = 28,
    kEventSimPinAccessResponse = 29,
    kEventSimPukAccessResponse = 30,
    // 31: reserved, never sent
    // 32: reserved, never sent
    kEventDataAttached = 33,
    kEventDataNotAttached = 34,
    kEventQuerySimStatus = 35,
    kEventDataMode = 36,
    kEventRadioMaxTxPower = 37,
    kEventPdpContextActivated = 38,
    kEventPdpContextDeactivated = 39,
    kEventRAT = 40,
    kEventPhoneNumberAvailable = 41,
    kEventClearSimPIN = 42,
    kEventSimType = 43,
    kEventXSMSReady = 44,
    kEventECBMChanged = 45,
    kEventEmergencyNumbersAvailbale = 46,
    kEventNewCallinECBM = 47,
    kEventECBMError = 48,
    kEventSIMRefreshReceived = 49,
    kEventCellularDataStatusAvailable = 50,
  };

  virtual ~ZIVNotificationHandler() = default;
  virtual void handleNotification(NotificationType type, int first, int second, void* pointer) = 0;
};

// The notification's name ("kEventCallActive" ...); "kEventReserved31" and "kEventReserved32"
// for the two reserved numbers; "???" outside 0..50.
const char* zivNotificationName(ZIVNotificationHandler::NotificationType type);
