/*
 * Turns a phone number registration response into one client event, provided its signature is
 * present, decodes as base64 and is not emptied by the header step; otherwise no event is sent.
 */
#include "ZIV/Modules/Data/Includes/PhoneNumberRegistrationNotification.h"

#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierDataGlue.h"
#include "Source/Handlers/Halvessa.h"

void notifyPhoneNumberRegistrationResponse(const PnrResponse& response) {
  hvu::StaticLogger log = makeNamedLogger("ent.notification");
  if (response.fSignature.empty()) {
    HVU_LOG(log, 80, "PNR response with empty signature");
    return;
  }
  std::vector<uint8_t> signature;
  // The signature comes from the carrier's server: text that is not base64 is refused, not
  // half-decoded.
  if (!vemo::base64Decode(response.fSignature, signature)) {
    HVU_LOG(log, 80, "PNR response with undecodable signature");
    return;
  }
  // Works on the vector in place and empties it to refuse, so it has to run before the signature
  // is put into the message.
  addPnrSignatureHeader(signature);
  if (signature.empty()) return;  // addPnrSignatureHeader logged why
  vemo::dict message;
  message.set_value(kHvPhoneNumberRegistrationNumberKey, vemo::makeString(response.fNumber));
  message.set_value(kHvPhoneNumberRegistrationSignatureKey, vemo::makeData(signature));
  // The number alone decides the status: an empty one reports HTTPFailed, and the event still
  // carries the empty number and the signature.
  message.set_value(kHvPhoneNumberRegistrationResponseStatusKey,
                    vemo::makeString(response.fNumber.empty() ? kHvPhoneNumberRegistrationResponseStatusHTTPFailed
                                                              : kHvPhoneNumberRegistrationResponseStatusSuccess));
  // Version and IMSI are left out when empty, so clients see a missing key, not an empty string.
  if (!response.fVersion.empty()) {
    message.set_value(kHvPhoneNumberRegistrationVersionKey, vemo::makeString(response.fVersion));
  }
  if (!response.fImsi.empty()) message.set_value(kHvPhoneNumberRegistrationImsiKey, vemo::makeString(response.fImsi));
  clientEventSink().sendEventToClients(kHvEventIndicatorPhoneNumberRegistrationNotification, message, vemo::object());
}
