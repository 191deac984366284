#pragma once
// The stored form of the phone-number signature: a property-list dictionary of exactly the
// signature ("kCarrierPhoneNumberSignature") and its version
// ("kCarrierPhoneNumberSignatureVersion"), kept in the credential store as a binary property list.
//
//   auto record = TsDictionarySharedRef::adopt(entitlements::copyPnrSignatureDictionary(info));
//   entitlements::serializePnrSignature(TSSTR("kSignatureCacheKey"), record.get());

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "entitlements/EntitlementTypes.h"

namespace entitlements {

// A new mutable dictionary owned by the caller; a text that is no valid UTF-8 is left out.
TsMutableDictionaryRef copyPnrSignatureDictionary(const PhoneNumberInfo& info);
// Writes `record` as a binary property list (the item's attribute, with an empty value) under
// `cacheName`; the store's answer. A null record writes nothing and answers false.
bool serializePnrSignature(TsStringRef cacheName, TsDictionaryRef record);

}  // namespace entitlements
