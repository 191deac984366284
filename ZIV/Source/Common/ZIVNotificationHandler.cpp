#include "ZIV/Source/Common/ZIVNotificationHandler.h"

#include <iterator>

namespace {

constexpr const char* kNames[] = {
    "kEventCallActive",
    "kEventCallInactive",
    "kEventRegistered",
    "kEventNotRegistered",
    "kEventNewNetwork",
    "kEventNewCell",
    "kEventRadioOff",
    "kEventRadioReset",
    "kEventRadioOn",
    "kEventRfDisabling",
    "kEventRfDisabled",
    "kEventSimDisabled",
    "kEventSimUnreadable",
    "kEventSimInitializing",
    "kEventSimReady",
    "kEventSimInitComplete",
    "kEventIccidAvailable",
    "kEventEnteringLowPower",
    "kEventExitingLowPower",
    "kEventSimRefresh",
    "kEventSimFsRefresh",
    "kEventDumpState",
    "kEventManualSelectionDisabled",
    "kEventHomePlmnUpdated",
    "kEventPinBlocked",
    "kEventPukBlocked",
    "kEventNewOutgoingCallId",
    "kEventSimPinEntryRequest",
    "kEventSimPukEntryRequest",
    "kEventSimPinAccessResponse",
    "kEventSimPukAccessResponse",
    "kEventReserved31",
    "kEventReserved32",
    "kEventDataAttached",
    "kEventDataNotAttached",
    "kEventQuerySimStatus",
    "kEventDataMode",
    "kEventRadioMaxTxPower",
    "kEventPdpContextActivated",
    "kEventPdpContextDeactivated",
    "kEventRAT",
    "kEventPhoneNumberAvailable",
    "kEventClearSimPIN",
    "kEventSimType",
    "kEventXSMSReady",
    "kEventECBMChanged",
    "kEventEmergencyNumbersAvailbale",
    "kEventNewCallinECBM",
    "kEventECBMError",
    "kEventSIMRefreshReceived",
    "kEventCellularDataStatusAvailable",
};

}  // namespace

const char* zivNotificationName(ZIVNotificationHandler::NotificationType type) {
  if (type < 0 || type >= static_cast<int32_t>(std::size(kNames))) return "???";
  return kNames[type];
}
