#pragma once
// A pushed client event under construction: the event number and a payload dictionary made on
// the first setValue, converted and handed to the client-event sink (Source/Base/ClientEventSink.h)
// by send.
//
//   ClientEventNotification n(kHvEventPhoneNumberRegistrationState);
//   n.setValue(TSSTR("NetworkRegistrationState"), kTsBooleanTrue);
//   n.send();

#include <cstdint>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/WdVemoServer/HvEvent.h"

class ClientEventNotification {
 public:
  explicit ClientEventNotification(HvEvent event) : fEvent(event) {}

  // Stores key -> value; a null value is logged and changes nothing.
  void setValue(TsStringRef key, TsTypeRef value);
  // Pushes the event to the registered clients (from any queue).
  void send() const;

  HvEvent getEvent() const { return fEvent; }
  TsDictionaryRef getPayload() const { return fPayload.get(); }

 private:
  HvEvent fEvent;
  hvu::ts::TsSharedRef<TsMutableDictionaryRef> fPayload;
};

// Client event 140 with {"NetworkRegistrationState": state}.
void sendPhoneNumberRegistrationState(bool state);
