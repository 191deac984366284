// The IMS registration manager's carrier-bundle changes and the IMS daemon's logging: the global
// logging of internal and carrier builds and the logging state the daemon is told. All run on the
// manager's queue.

#include "ims/SystemDeterminationManager.h"

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/FileLogWriter.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ims/IMSClient.h"
#include "ims/IMSConfig.h"

void SystemDeterminationManager::handleCarrierBundleChange_sync(BundleChangeType type) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleCarrierBundleChange_sync (%s)", asString(type));
  if (type == kBundleChangeTypeInitialSetUp) imsconfig::setUpAlternateCarrierDefaults();
  if (imsconfig::xcapSupported()) fLink.createClient_sync();
  const bool helperChanged = setCurrentHelperType_sync(imsconfig::connectivityType());
  const bool pref = imsconfig::computeVoLTEUserPreference();
  const bool prefChanged = pref != fVoLTEUserPref;
  fVoLTEUserPref = pref;
  const bool sms = imsconfig::smsEnableInNonVoLTEMode();
  const bool smsChanged = sms != fSmsOverImsNonVoLTE;
  fSmsOverImsNonVoLTE = sms;
  if (smsChanged) HVU_LOG(fLogger, 50, "SMS over IMS in Non-VoLTE mode is %s", sms ? "ON" : "OFF");
  if (smsChanged || helperChanged || prefChanged) applyFeatureState_sync();
  applyLoggingState_sync(ZIVLog::getInstance()->isEnabled());
  evaluateTTYMode_sync(isTTYEnabled());
}

// ---- Logging of the IMS daemon.

bool SystemDeterminationManager::hasTechSettings_sync() {
  assertSynchronized();
  if (getProductConfiguration().supportsVoiceCall()) {
    auto value = hvu::ts::TsTypeSharedRef::adopt(
        carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TSSTR("TechSettings"), nullptr, false));
    return value.get() != nullptr;
  }
  auto relayed = hvu::ts::TsTypeSharedRef::adopt(PhoneServicesInterface::getInstance()->copyTechSettings());
  return relayed.get() != nullptr;
}

void SystemDeterminationManager::applyGlobalLogging_sync(bool enabled) {
  assertSynchronized();
  if (!_IsInternalOrCarrierBuild()) return;
  const bool on = fPolicy.imsFeatureOn() && enabled && hasTechSettings_sync();
  if (on == fGlobalLogging) return;
  fGlobalLogging = on;
  if (on) createBasebandCrashLogFolder();
}

bool SystemDeterminationManager::globalLoggingState_sync() const {
  assertSynchronized();
  return fGlobalLogging;
}

bool SystemDeterminationManager::loggingState_sync() const {
  assertSynchronized();
  return fLoggingState;
}

void SystemDeterminationManager::applyLoggingSettings() {
  assertSynchronized();
  applyGlobalLogging_sync(ZIVLog::getInstance()->getWriteGlobalLogs());
  applyLoggingState_sync(ZIVLog::getInstance()->isEnabled());
}

bool SystemDeterminationManager::getDefaultLoggingState() {
  assertSynchronized();
  if (!_IsInternalOrCarrierBuild()) return false;
  if (fGlobalLogging) return true;
  return fPolicy.imsFeatureOn() && ZIVLog::getInstance()->getWriteGlobalLogs() && hasTechSettings_sync();
}

void SystemDeterminationManager::applyLoggingState_sync(bool wanted) {
  assertSynchronized();
  if (!fPolicy.imsFeatureOn() && !imsconfig::xcapSupported()) {
    if (!fLoggingState) {
      HVU_LOG(fLogger, 20, "Feature isn't enabled, don't enable logging");
      return;
    }
    wanted = false;
  }
  AgentClientRef client = fLink.client();
  if (!client) {
    HVU_LOG(fLogger, 50, "No client, can't change logging state from %s", fLoggingState ? "true" : "false");
    return;
  }
  if (wanted == fLoggingState) return;
  fLoggingState = wanted;
  HVU_LOG(fLogger, 50, "Changing the logging state to %s", wanted ? "true" : "false");
  IMSClientSetLoggingEnabled(client, wanted);
}
