#pragma once
// The client of the device-management helper ("com.vorlane.wendmire.dm-helper"): the helper-
// process client bound to that service, with its four operations. Results as in WdHelper.h.

#include <cstdint>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

WdHelperRef WdDMHelperCreate();
// The OMA-DM manager's form: `callback` tells it when the helper process ends.
WdHelperRef WdDMHelperCreate(WdHelperInvalidationCallback callback, void* context);

// Hands the helper the DM engine configuration as a binary property list. Without a
// configuration, or one that cannot be serialised, nothing is sent: {2, 0} with `accepted`
// false. Every call that leaves `accepted` false writes a line to the system log.
WdHelperResult WdDMHelperSetAccountDetails(WdHelper* helper, TsDictionaryRef configuration, bool* accepted);
// One client-initiated session step.
WdHelperResult WdDMHelperStartSession(WdHelper* helper, int32_t a, int32_t b, bool* started);
// A network-initiated session with the payload of an NI alert.
WdHelperResult WdDMHelperStartNetworkInitiatedSession(WdHelper* helper, const void* payload, uint32_t length,
                                                      bool* started);
// The value of `name` ("kHvDeviceManagementAPNList") as an owned property list in `value`;
// {2, 5} when the name cannot be converted.
WdHelperResult WdDMHelperCopyAPNList(WdHelper* helper, TsStringRef name, TsPropertyListRef* value);
