#include "ZIV/Source/Common/ClientEventNotification.h"

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Logger.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/WdVemoServer/HvEvent.h"

void ClientEventNotification::setValue(TsStringRef key, TsTypeRef value) {
  if (value == nullptr) {
    hvu::StaticLogger logger("set.not");
    HVU_LOG_STREAM(logger, hvu::kLogLevelError)
        << "Cannot add a NULL object to the Ts dictionary for key: " << key;
    return;
  }
  if (!fPayload) {
    fPayload = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  }
  TsDictionarySetValue(fPayload.get(), key, value);
}

void ClientEventNotification::send() const {
  vemo::dict payload(hvu::ts_to_vemo(fPayload.get()));  // null object unless a dictionary
  clientEventSink().sendEventToClients(fEvent, payload, vemo::object());
}

void sendPhoneNumberRegistrationState(bool state) {
  ClientEventNotification notification(kHvEventPhoneNumberRegistrationState);
  notification.setValue(TsStringGetConstant("NetworkRegistrationState"), TsBooleanGet(state));
  notification.send();
}
