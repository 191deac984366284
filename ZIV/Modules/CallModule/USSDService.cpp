#include "ZIV/Modules/CallModule/USSDService.h"

#include <cstdio>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/LocalizationHandler.h"
#include "Source/ProductConfiguration.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"

USSDService::USSDService(const CallInfo& call, uint8_t callsInProgress,
                         std::shared_ptr<CallControllerUSSDDelegate> delegate)
    : USSDService(std::make_shared<MyDelegate<CallControllerUSSDDelegate>>(std::move(delegate)), callsInProgress,
                  call.hasValidUUID() ? call.fPhoneNumber : std::string()) {}

USSDService::USSDService(uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate)
    : USSDService(CallInfo(), callsInProgress, std::move(delegate)) {}

USSDService::USSDService(uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate,
                         const std::string& dialString)
    : USSDService(std::make_shared<MyDelegate<CallControllerUSSDDelegate>>(std::move(delegate)), callsInProgress,
                  dialString) {}

USSDService::USSDService(std::shared_ptr<MyDelegateBase> delegate, uint8_t callsInProgress,
                         const std::string& dialString)
    : Loggable("call.USSD", "call.USSD", factoryLogServer()),
      fDialString(dialString),
      fCallsInProgress(callsInProgress),
      fDelegate(std::move(delegate)),
      fNotifications(CallNotificationsHandler::create()) {
  if (!fDelegate) fDelegate = std::make_shared<MyDelegate<CallControllerUSSDDelegate>>(nullptr);
}

USSDService::~USSDService() = default;

void USSDService::registerLogger() { attachLogServer(factoryLogServer()); }

namespace {

// The number after the first character as an unsigned decimal; 255 when there is none.
int32_t numberAfterFirst(const std::string& s) {
  if (s.size() < 2 || s[1] < '0' || s[1] > '9') return 255;
  uint32_t value = 0;
  for (size_t i = 1; i < s.size() && s[i] >= '0' && s[i] <= '9' && value < 100000; ++i) {
    value = value * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  return static_cast<int32_t>(value);
}

// `format` with `argument` in place of its first "%@" or "%s". Table texts are never handed to
// printf: a translation is outside input.
std::string applyFormat(const std::string& format, const std::string& argument) {
  size_t at = format.find("%@");
  const size_t s = format.find("%s");
  if (s < at) at = s;
  if (at == std::string::npos) return format;
  return format.substr(0, at) + argument + format.substr(at + 2);
}

}  // namespace

bool USSDService::processMmiString() {
  // Nothing to classify (a service for a network indication, or an empty dial): never send ""
  // to the network.
  if (fDialString.empty()) return false;
  if (fDialString == "*#06#") {
    showImei();
    return true;
  }
  if (fDialString == "*#07#" && showSarInfo()) return true;
  if (fDialString.back() == '#') {
    HVU_LOG(fLogger, 40, "Simple USSD. Ends with #. Handling it by sending it out to network");
    sendAsUssdProcedure();
    return true;
  }
  if (fDialString.size() > 2) return false;
  HVU_LOG(fLogger, 50, "USSD String is of length <= 2");
  if (fCallsInProgress) {
    HVU_LOG(fLogger, 20, "There is at least a call going on");
    if (isCallControlString()) {
      HVU_LOG(fLogger, 40, "Processing the USSD call control string");
      handleCallControlString();
      return true;
    }
    if (isCarrierDialString()) return false;
    HVU_LOG(fLogger, 50, "Not a Cingular Dial String, doing USSD procedure");
    sendAsUssdProcedure();
    return true;
  }
  if (!isUssdProcedure()) return false;
  HVU_LOG(fLogger, 50, "No calls going on. So cannot be a call control string. Processing it as a normal USSD procedure");
  sendAsUssdProcedure();
  return true;
}

void USSDService::handleCallControlString() {
  const std::string& s = fDialString;
  const bool withNumber = s.size() == 2;
  switch (s[0]) {
    case '0':
      HVU_LOG(fLogger, 20, "String is 0: Releases all held calls or sets UDUB for waiting call");
      fDelegate->releaseHeldOrSetUDUB();
      break;
    case '1':
      if (withNumber) {
        HVU_LOG_STREAM(fLogger, 20) << "1X: Releases a specific active call, " << s[1];
        fDelegate->releaseCall(numberAfterFirst(s));
      } else {
        HVU_LOG(fLogger, 20, "1: Releaases all active calls (if any exist) and accepts the other (held or waiting call)");
        fDelegate->releaseActiveAcceptOther();
      }
      break;
    case '2':
      if (withNumber) {
        HVU_LOG_STREAM(fLogger, 20) << "2X: Place all active calls on hold except call X, " << s[1];
        fDelegate->holdAllExcept(numberAfterFirst(s));
      } else {
        HVU_LOG(fLogger, 20,
                "2: Place all active calls (if any exist) on hold and accepts the other (held or waiting) call");
        fDelegate->holdActiveAcceptOther();
      }
      break;
    case '3':
      HVU_LOG(fLogger, 20, "String starts with 3: Add held call to the conversation (Merge)");
      fDelegate->mergeCalls();
      break;
    case '4':
      HVU_LOG(fLogger, 20,
              "4: Connect the two calls and disconnects the subscriber from both calls (ExplicitCallTransfer)");
      fDelegate->explicitCallTransfer();
      break;
    case '5':
      HVU_LOG(fLogger, 20, "5: Activate the Completion of Calls to Busy Subscriber Request");
      fDelegate->activeateCCBS(numberAfterFirst(s));
      break;
    default:
      break;
  }
}

void USSDService::openSession() {
  resetState();
  if (fSessionPresent) return;
  fNotifications->sendUSSDSessionBegin();
  fSessionPresent = true;
}

void USSDService::postSessionString() {
  const bool responseRequested = isUssdResponseRequested();
  fNotifications->sendUSSDSessionString(true, responseRequested, getUssdString());
}

void USSDService::endUssdSession(bool success) {
  HVU_LOG_STREAM(fLogger, 20) << "endUssdSession called with " << success;
  if (!fSessionPresent) return;
  HVU_LOG(fLogger, 20, "ussd session present");
  if (success) {
    HVU_LOG(fLogger, 20, "ussd success");
    fNotifications->sendUSSDSessionEnd();
  } else {
    HVU_LOG(fLogger, 20, "ussd error");
    fNotifications->sendUSSDSessionError(kUnknownError);
  }
  fSessionPresent = false;
}

void USSDService::sendAsUssdProcedure() {
  HVU_LOG(fLogger, 50, "The USSD string was not handled here, sending it out to the network as USSD");
  openSession();
  fDelegate->handleCarrierDialString(fDialString);
}

void USSDService::showImei() {
  openSession();
  std::shared_ptr<SubscriberInterface> subscriberService = getSubscriberInterface();
  if (!subscriberService) {
    HVU_LOG(fLogger, 80, "Subscriber service is not running, cannot fetch IMEI.");
    endUssdSession(false);
    return;
  }
  HVU_LOG(fLogger, 20, "Subscriber service is running, getting mobile equipment info");
  auto info = hvu::ts::TsDictionarySharedRef::adopt(subscriber::copyMobileEquipmentInfo(*subscriberService));
  // A dictionary without a (non-empty) string IMEI is no information: never show "" as success.
  TsStringRef imei = info ? hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(info.get(), "kHvMobileEquipmentInfoIMEI"))
                          : nullptr;
  if (!imei || TsStringGetView(imei).empty()) {
    HVU_LOG(fLogger, 80, "Subscriber service does not have any mobile equipment info. Cannot fetch IMEI.");
    endUssdSession(false);
    return;
  }
  fUssdString = std::string(TsStringGetView(imei));
  postSessionString();
  endUssdSession(true);
}

bool USSDService::showSarInfo() {
  std::string notice = buildSarInfoText();
  if (notice.empty()) {
    HVU_LOG(fLogger, 40, "RF message is empty, cannot handle the MMI command");
    return false;
  }
  openSession();
  fUssdString = std::move(notice);
  postSessionString();
  endUssdSession(true);
  return true;
}

std::string USSDService::buildSarInfoText() {
  const ProductConfiguration& product = getProductConfiguration();
  if (product.fSarText.empty()) return {};
  std::shared_ptr<LocalizationHandler> l10n = LocalizationHandler::instance();
  if (!l10n) return {};
  auto maxSar = l10n->localizeWithDefaultBundle(TSSTR(kLocalizationTableAlertDialog), TSSTR("MAX_SAR_VALUE"), false);
  auto moreInfo =
      l10n->localizeWithDefaultBundle(TSSTR(kLocalizationTableAlertDialog), TSSTR("FOR_MORE_INFO_SEE_WEBSITE"), false);
  if (!maxSar || !moreInfo) return {};
  return applyFormat(std::string(TsStringGetView(maxSar.get())), product.fSarText) + "\n\n" +
         applyFormat(std::string(TsStringGetView(moreInfo.get())), product.fRfExposureInfoUrl);
}

void USSDService::handleUssdIndication(bool responseRequested, const std::string& text, USSDEncoding encoding,
                                       bool success) {
  HVU_LOG_STREAM(fLogger, 50) << "Processing USSD Indication with \"" << text << "\" and user response "
                              << (responseRequested ? "needed" : "not needed");
  fUssdResponseRequested = responseRequested;
  fUssdString = text;
  fUssdStringEncoding = encoding;
  if (success) postSessionString();
  HVU_LOG_STREAM(fLogger, 40) << "USSD Session ended with " << (success ? "success" : "failure");
  endUssdSession(success);
}

void USSDService::handleUssdSendResult(const std::string& text, bool sessionEnded, bool success) {
  fUssdString = text;
  if (sessionEnded) {
    HVU_LOG_STREAM(fLogger, 40) << "USSD Session ended with " << (success ? "success" : "failure");
    endUssdSession(success);
  } else {
    HVU_LOG(fLogger, 20, "USSD Session successfully started");
  }
}

std::string USSDService::getUssdString() {
  HVU_LOG_STREAM(fLogger, 40) << "Returning state of USSD String: " << fUssdString;
  return fUssdString;
}

USSDEncoding USSDService::getUssdStringEncoding() {
  HVU_LOG_STREAM(fLogger, 40) << "Returning state of fUssdStringEncoding: " << asString(fUssdStringEncoding);
  return fUssdStringEncoding;
}

bool USSDService::isUssdResponseRequested() {
  HVU_LOG_STREAM(fLogger, 40) << "Returning state of fUssdResponseRequested: " << fUssdResponseRequested;
  return fUssdResponseRequested;
}

void USSDService::terminateUssdSession() {
  resetState();
  fNotifications->sendUSSDSessionTerminated();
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
