#pragma once
// The carrier-bundle requests of settings and test tools, all with the "spi" permission. Every one
// but the last does its work only when the model mask has its bits; the no-baseband radio module
// has none of them, so there they answer an empty reply and change nothing.
//
//   "kCarrierBundleTriggerResetCarrierBundle"       (0x20) resets the carrier bundle
//   "kCarrierBundleTriggerGetUpdatedCarrierBundle"  (0x8000 or 0x100000) checks for an update
//   "kCarrierBundleSetOTAServerOverrideUrl"         (0x8000 or 0x100000) stores
//                                                   "kCarrierBundleOTAServerOverrideUrl", or
//                                                   clears the override without a string
//   "kCarrierBundleGetOTAServerOverrideUrl"         (0x8000 or 0x100000) -> the versions address
//   "kCarrierBundleModifyAttachAPNSettings"         (0x4000) the "3GPP" dictionary of
//                                                   "kCarrierBundleAttachAPNSettings" as the new
//                                                   attach APN, or none
//   "kCarrierBundleGetAttachAPNSettings"            (0x4000) -> the stored attach APN, or null
//   "kCarrierBundleAttachAPNSettingAllowed"         (0x4000) -> "kAttachAPNSettingAllowed"
//   "kCarrierBundleCopyFeatures"                    (0x4000) -> the bundle's features
//   "kVoiceCarrierBundleValueGet"                   the value at "kVoiceCarrierBundleKeyHierarchy"
//                                                   from the own carrier bundle, or from the one
//                                                   the paired phone relays
//
// Missing or mistyped arguments count as absent; APN dictionaries reach the log only redacted.
// The unit registers its installer itself at static initialisation.

#include "Source/Base/RequestHandlerRegistry.h"

void installCarrierBundleHandlers(RequestHandlerRegistry& registry);
