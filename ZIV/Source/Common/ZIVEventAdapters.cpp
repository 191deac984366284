#include "ZIV/Source/Common/ZIVEventAdapters.h"

#include <mutex>

#include "Source/Events/CallEvents.h"
#include "Source/Events/CellularDataEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LowPowerEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/StateDumpEvents.h"

void bindZIVNotificationsToEvents() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace event::adapter;
    using N = ZIVNotificationHandler;
    connectBinding<bind1n2>(N::kEventRadioMaxTxPower, event::radioMaxTxPower);
    connectBinding<bind0>(N::kEventEmergencyNumbersAvailbale, event::emergencyNumbersAvailable);
    connectBinding<bind0>(N::kEventECBMError, event::emergencyCallbackModeError);
    connectBinding<bind1>(N::kEventECBMChanged, event::emergencyCallbackModeChanged);
    connectBinding<bind0>(N::kEventDataAttached, event::dataAttached);
    connectBinding<bind0>(N::kEventDataNotAttached, event::dataNotAttached);
    connectBinding<bind1n2>(N::kEventDataMode, event::dataModeChanged);
    connectBinding<bind1>(N::kEventRAT, event::RATChanged);
    connectBinding<bind1>(N::kEventRegistered, event::registered);
    connectBinding<bind0>(N::kEventNotRegistered, event::notRegistered);
    connectBinding<bind0>(N::kEventRfDisabling, event::disabling);
    connectBinding<bind0>(N::kEventRfDisabled, event::disabled);
    connectBinding<bind1>(N::kEventRadioOff, event::off);
    connectBinding<bind0>(N::kEventRadioOn, event::on);
    connectBinding<bind0>(N::kEventRadioReset, event::reset);
    connectBinding<bind0>(N::kEventCallActive, event::active);
    connectBinding<bind0>(N::kEventCallInactive, event::inactive);
    connectBinding<bind0>(N::kEventNewCallinECBM, event::NewCallInECBM);
    connectBinding<bind0>(N::kEventPdpContextActivated, event::contextActivated);
    connectBinding<bind0>(N::kEventPdpContextDeactivated, event::contextDeactivated);
    connectBinding<bind1>(N::kEventCellularDataStatusAvailable, event::cellularDataStatusAvailable);
    connectBinding<bind0>(N::kEventDumpState, event::dumpState);
    connectBinding<bind0>(N::kEventEnteringLowPower, event::enterLowPower);
    connectBinding<bind0>(N::kEventExitingLowPower, event::exitLowPower);
  });
}
