#include "ZIV/Modules/CallModule/USSDService.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"

namespace {

std::atomic<bool> gTakesStrings{false};
std::mutex gRecordLock;
std::vector<std::string>& recorded() {
  static auto* lines = new std::vector<std::string>;  // never destroyed
  return *lines;
}
void record(std::string line) {
  std::lock_guard<std::mutex> lock(gRecordLock);
  recorded().push_back(std::move(line));
}

}  // namespace

USSDService::USSDService(const CallInfo& call, uint8_t callsInProgress,
                         std::shared_ptr<CallControllerUSSDDelegate> delegate)
    : Loggable("call.USSD", "call.USSD", factoryLogServer()),
      fCallsInProgress(callsInProgress),
      fDelegate(std::make_shared<MyDelegate<CallControllerUSSDDelegate>>(std::move(delegate))),
      fNotifications(CallNotificationsHandler::create()) {
  if (call.hasValidUUID()) fDialString = call.fPhoneNumber;
}

USSDService::USSDService(uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate)
    : USSDService(CallInfo(), callsInProgress, std::move(delegate)) {}

USSDService::USSDService(uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate,
                         const std::string& dialString)
    : USSDService(CallInfo(), callsInProgress, std::move(delegate)) {
  fDialString = dialString;
}

USSDService::~USSDService() = default;

void USSDService::registerLogger() { attachLogServer(factoryLogServer()); }

bool USSDService::processMmiString() { return gTakesStrings.load(); }

void USSDService::handleUssdIndication(bool responseRequested, const std::string& text, int32_t encoding,
                                       bool success) {
  record("indication " + std::to_string(responseRequested) + " " + text + " " + std::to_string(encoding) + " " +
         std::to_string(success));
}

void USSDService::handleUssdSendResult(const std::string& text, bool sessionEnded, bool success) {
  record("sendResult " + text + " " + std::to_string(sessionEnded) + " " + std::to_string(success));
}

bool USSDService::isCallControlString() {
  HVU_LOG_STREAM(fLogger, 20) << "Checking if " << fDialString << " is a Call Control String";
  const std::string& s = fDialString;
  const bool control = (s.size() == 1 && s[0] >= '0' && s[0] <= '5') ||
                       (s.size() == 2 && (s[0] == '1' || s[0] == '2') && s[1] >= '0' && s[1] <= '9');
  HVU_LOG_STREAM(fLogger, 40) << fDialString << (control ? " is" : " isn't") << " a Call Control String";
  return control;
}

bool USSDService::isCarrierDialString() {
  const std::string& s = fDialString;
  const bool carrier = s == "0" || s == "00" || (s.size() == 2 && (s[0] == '*' || s[0] == '#'));
  HVU_LOG_STREAM(fLogger, 40) << fDialString << (carrier ? " is" : " isn't") << " a Cingular Dial String";
  return carrier;
}

bool USSDService::isUssdProcedure() {
  bool procedure;
  if (fDialString.size() == 2 && fDialString[0] == '1') {
    procedure = false;
  } else if (isCarrierDialString()) {
    procedure = false;
  } else {
    procedure = !isUssdException();
  }
  HVU_LOG_STREAM(fLogger, 40) << fDialString << (procedure ? " is" : " isn't") << " a USSD procedure";
  return procedure;
}

bool USSDService::isUssdException() {
  std::shared_ptr<CarrierSettingsBase> carrier = CarrierSettingsBase::getShared();
  CarrierSettingsBase::Value exceptions;
  if (carrier) {
    exceptions = carrier->copyValueFromDomain(kCarrierSettingsOperatorDomain, "USSDExceptions",
                                              CarrierSettingsBase::Value(), false);
  }
  if (TsGetTypeID(exceptions.get()) != kTsTypeIDDictionary) {
    HVU_LOG(fLogger, 40, "No USSD Exceptions found in operator bundle");
    return false;
  }
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
  if (!registration) {
    // Without a radio there is no country to look the exceptions up for.
    HVU_LOG(fLogger, 80, "Failed to convert the MCC to TsString");
    return false;
  }
  char mcc[16];
  std::snprintf(mcc, sizeof(mcc), "%03d", static_cast<int>(registration->getMobileCountryCode()));
  HVU_LOG_STREAM(fLogger, 20) << "Checking for USSD Exceptions for MCC: " << mcc;
  TsTypeRef list = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(exceptions.get()), mcc);
  if (TsGetTypeID(list) != kTsTypeIDArray) {
    HVU_LOG(fLogger, 40, "No USSD Exceptions found in operator bundle for the MCC");
    return false;
  }
  TsArrayRef array = static_cast<TsArrayRef>(list);
  for (TsIndex i = 0; i < TsArrayGetCount(array); ++i) {
    TsTypeRef entry = TsArrayGetValueAtIndex(array, i);
    if (TsGetTypeID(entry) == kTsTypeIDString && TsStringGetView(static_cast<TsStringRef>(entry)) == fDialString) {
      HVU_LOG_STREAM(fLogger, 40) << fDialString << " is a USSD exception";
      return true;
    }
  }
  HVU_LOG_STREAM(fLogger, 20) << fDialString << " is not a USSD exception";
  return false;
}

void USSDService::resetState() {
  HVU_LOG(fLogger, 50, "Resetting the state variables");
  fUssdString.clear();
  fUssdResponseRequested = false;
}

void USSDService::setTakesStringsForTesting(bool takes) { gTakesStrings.store(takes); }

std::vector<std::string> USSDService::copyRecordedForTesting() {
  std::lock_guard<std::mutex> lock(gRecordLock);
  return recorded();
}

void USSDService::clearRecordedForTesting() {
  std::lock_guard<std::mutex> lock(gRecordLock);
  recorded().clear();
}
