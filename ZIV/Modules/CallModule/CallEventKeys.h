/*
 * Gives call events and the call-management state their dictionary keys as shared string
 * constants. Being inline constexpr, each name is one object for the whole program however many
 * sources include the header, and is ready before any start-up code runs. The text is what a
 * client looks up, so changing it breaks that lookup, while renaming the constant alone does not.
 * Compare keys by text and not by pointer, since equal literals elsewhere need not share an
 * address.
 */
#pragma once
// The call-event keys this daemon exports to clients; each one's text is its own name.

inline constexpr const char* kHvCallSource = "kHvCallSource";
inline constexpr const char* kHvModemErrorCode = "kHvModemErrorCode";
inline constexpr const char* kHvCallControlErrorCode = "kHvCallControlErrorCode";
inline constexpr const char* kHvEmergencyCallStatus = "kHvEmergencyCallStatus";
inline constexpr const char* kHvVoicePrivacyStatus = "kHvVoicePrivacyStatus";
inline constexpr const char* kHvUSSDSessionString = "kHvUSSDSessionString";
inline constexpr const char* kHvUSSDSessionStringIsOutgoing = "kHvUSSDSessionStringIsOutgoing";
inline constexpr const char* kHvUSSDSessionResponseRequested = "kHvUSSDSessionResponseRequested";
inline constexpr const char* kHvCallDialServiceAddress = "kHvCallDialServiceAddress";
inline constexpr const char* kHvCallDialServiceCallType = "kHvCallDialServiceCallType";
inline constexpr const char* kHvCallDialServiceProvider = "kHvCallDialServiceProvider";
inline constexpr const char* kHvCallDialServiceSource = "kHvCallDialServiceSource";
inline constexpr const char* kHvCallHandoverSuccess = "kHvCallHandoverSuccess";
inline constexpr const char* kHvCallAudioFrequencyLevel = "kHvCallAudioFrequencyLevel";
inline constexpr const char* kHvPullCallIsPossible = "kHvPullCallIsPossible";
inline constexpr const char* kHvCallSerialized = "kHvCallSerialized";
inline constexpr const char* kHvCallAudioToneStandard = "kHvCallAudioToneStandard";
inline constexpr const char* kHvCallShouldSetupAudioInterruptions = "kHvCallShouldSetupAudioInterruptions";

// Where the call dictionary travels in the additional dictionary.
inline constexpr const char* kHvCallProcessing = "kHvCallProcessing";

// The call-management state (event 122).
inline constexpr const char* kHvCallManagementIsSwappable = "kHvCallManagementIsSwappable";
// handleGetProperty writes this group's texts as literals in its kCallManagementState reply
// instead of using the constants, so a text changed here must be changed there as well or the two
// will disagree.
inline constexpr const char* kHvCallManagementIsMergeable = "kHvCallManagementIsMergeable";
inline constexpr const char* kHvCallManagementIsAmbiguousMultiParty = "kHvCallManagementIsAmbiguousMultiParty";
// This key and kHvCallManagementMaxSupportedCallCount carry integers in the property reply; the
// others in the group are booleans, apart from the expected sub type.
inline constexpr const char* kHvCallManagementMaxMultiPartyCallCount = "kHvCallManagementMaxMultiPartyCallCount";
inline constexpr const char* kHvCallManagementMaxSupportedCallCount = "kHvCallManagementMaxSupportedCallCount";
inline constexpr const char* kHvCallManagementIsHardPauseSupported = "kHvCallManagementIsHardPauseSupported";
inline constexpr const char* kHvCallManagementIsHoldAllowed = "kHvCallManagementIsHoldAllowed";
inline constexpr const char* kHvCallManagementIsAmbiguousCallList = "kHvCallManagementIsAmbiguousCallList";
inline constexpr const char* kHvCallManagementIsAddCallAllowed = "kHvCallManagementIsAddCallAllowed";
inline constexpr const char* kHvCallManagementIsEndAndAnswerAllowed = "kHvCallManagementIsEndAndAnswerAllowed";
inline constexpr const char* kHvCallManagementIsConferenceSideBarBlocked =
    "kHvCallManagementIsConferenceSideBarBlocked";
inline constexpr const char* kHvCallManagementIsPhoneServicesActive = "kHvCallManagementIsPhoneServicesActive";
// The one string value of the group: the property reply falls back to "kHvCallSubTypeTelephony"
// when there is no call controller to ask.
inline constexpr const char* kHvCallManagementExpectedCallSubType = "kHvCallManagementExpectedCallSubType";
inline constexpr const char* kHvCallManagementEmergencyWifiCallCapable = "kHvCallManagementEmergencyWifiCallCapable";
