#pragma once
// The cell-broadcast, SMS test-mode and voicemail-count requests ("spi", but "kSetSMSTestingMode"
// "internal"). The SMS facade is asked only when the model mask has the message-center bit
// (0x20000), the radio's test mode only with the test-mode bit (0x1000); without them each request
// answers its fallback:
//
//   "kSmsSetCellBroadcastService"              "kSmsCellBroadcastEnabled" (true enables) (no reply)
//   "kSmsGetCellBroadcastService"              -> "kSmsCellBroadcastEnabled"
//   "kSmsGetCellBroadcastSettingForAlertType"  "kSmsCellBroadcastAlertTypes" -> "kDidSucceed" and,
//                                              on success, "kSmsCellBroadcastEnabled"
//   "kSmsSetCellBroadcastSettingForAlertType"  "kSmsCellBroadcastAlertTypes", "kSmsCellBroadcastEnabled"
//                                              -> "kDidSucceed" (false without the bit), the type
//   "kSmsCopyCellBroadcastAlertTypes"          -> "kSmsCellBroadcastAlertTypes" (the list, or
//                                              "Failed to create a dictionary"); {} without the bit
//   "kSmsGetTestModeFunction"                  -> "kSmsTestMode", "kSmsTestModeOptions" (0 and 255
//                                              without the bit)
//   "kSmsSetTestModeFunction"                  "kSmsTestMode", "kSmsTestModeOptions" (no reply)
//   "kSmsSendCellBroadcast"                    a test cell broadcast with the text (at most 1023
//                                              bytes, cut before a character) to clients of
//                                              event 27; no radio involved, no bit needed
//   "kSetSMSTestingMode"                       "kSetSMSTestingMode" (boolean) -> {}
//   "kInjectCellBroadcastMessage"              the text, as a received cell broadcast (no reply)
//   "kGetVoicemailCount"                       -> "kVoicemailAvailable", "kVoicemailCount" and the
//                                              store's "kVoicemailUrl" when it has one; without
//                                              the bit from the cloud voicemail configuration
//
// The unit registers its installer itself at static initialisation; it logs on "sms".

#include "Source/Base/RequestHandlerRegistry.h"

void installSmsCellBroadcastHandlers(RequestHandlerRegistry& registry);
