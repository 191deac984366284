/*
 * Carries changes of network registration, data attach and emergency state from their emitters to
 * the slots, plus one plain signal that writes no firing line. Firing an event logs its arguments
 * in signature order and then runs the slots on the calling thread. Nothing is remembered between
 * firings, so a slot connected after one has happened does not learn of it.
 */
#pragma once
// Registration, attach and emergency-state events.

#include <utility>
#include <vector>

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/RadioModuleEventTypes.h"

// Forward declarations suffice to declare the events, but a unit that fires registeredNetworkInfo
// needs the complete RegisteredNetworkInfo, as it is passed by value.
struct MCCAndMNC;
struct RegisteredNetworkInfo;

namespace event {
inline EventLogger<void()> emergencyNumbersAvailable{"emergencyNumbersAvailable"};
inline EventLogger<void()> emergencyCallbackModeError{"emergencyCallbackModeError"};
inline EventLogger<void(bool)> emergencyCallbackModeChanged{"emergencyCallbackModeChanged"};
inline EventLogger<void(WirelessTechnology)> registered{"registered"};
inline EventLogger<void()> notRegistered{"notRegistered"};
inline EventLogger<void()> dataAttached{"dataAttached"};
inline EventLogger<void()> dataNotAttached{"dataNotAttached"};
inline EventLogger<void(DataMode, DataMode)> dataModeChanged{"dataModeChanged"};
inline EventLogger<void(RadioAccessTechnology)> RATChanged{"RATChanged"};
// The network reaches the slots as a reference to the caller's object, so a slot that keeps it for
// later must copy it.
inline EventLogger<void(const MCCAndMNC&, RadioAccessTechnology, bool)>
    newServingNetwork{"newServingNetwork"};
// The vector and the record are parameters of the firing call, shared by its slots and gone when
// it returns.
inline EventLogger<void(NetworkInstance, std::vector<RegisteredNetworkInfoChange>, RegisteredNetworkInfo)>
    registeredNetworkInfo{"registeredNetworkInfo"};
inline EventLogger<void(bool)> lteEnablePrefChanged{"lteEnablePrefChanged"};
inline EventLogger<void()> hscdAssertionAdded{"hscdAssertionAdded"};
inline EventLogger<void()> hscdAssertionAllRemoved{"hscdAssertionAllRemoved"};
inline EventLogger<void(std::vector<DataMode>, unsigned long long)>
    agentPrefUpdate{"agentPrefUpdate"};
inline EventLogger<void(int, MaxTransmitPowerLimitType)> radioMaxTxPower{"radioMaxTxPower"};
inline EventLogger<void()> E911StateReady{"E911StateReady"};
inline EventLogger<void(bool)> E911StateEnter{"E911StateEnter"};
inline EventLogger<void()> E911StateExit{"E911StateExit"};
inline EventLogger<void()> E911StateExitCompleted{"E911StateExitCompleted"};
inline EventLogger<void()> attemptedE911ExitOnImsDisabling{"attemptedE911ExitOnImsDisabling"};
inline EventLogger<void()> CSCallDuringE911State{"CSCallDuringE911State"};
inline EventLogger<void(bool, bool)> E911ReadyToDial{"E911ReadyToDial"};
inline EventLogger<void()> dropIMSPackets{"dropIMSPackets"};
// With {true, false} as the first pair, the logged parameters start with "(1, 0), ".
inline EventLogger<void(const std::pair<bool, bool>&, const std::pair<DataMode, DataMode>&)>
    inHomeCountryUpdate{"inHomeCountryUpdate"};
inline EventLogger<void(unsigned int)> T3402TimerChanged{"T3402TimerChanged"};
inline EventLogger<void()> subscriptionChanged{"subscriptionChanged"};
inline EventLogger<void()> ProceedWithSubscriptionChange{"ProceedWithSubscriptionChange"};

// Emitted by the trace module with a trace-setting value; no subscriber in this system.
inline Signal<void(unsigned int)> traceSettingSignal;
}  // namespace event
