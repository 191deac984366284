#include "ZIV/Modules/CallModule/USSDService.h"

#include <atomic>
#include <mutex>

#include "Source/Base/ModuleLoggers.h"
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
