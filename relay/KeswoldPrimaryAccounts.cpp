// The primary's relay accounts, devices and secrets: the secondaries' messages and the last
// record version. So far a message is only checked and a command recognised; nothing answers it,
// and no account is made from the credentials yet.

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldPrimaryHelpers.h"
#include "relay/PhoneServicesStorage.h"

using namespace keswold_primary;

void KeswoldPrimaryControl::handleMessage(const hvu::ts::TsArraySharedRef& changedKeys,
                                          const hvu::ts::TsDictionarySharedRef& records) {
  assertSynchronized();
  if (!changedKeys || !records) return;
  hvu::StaticLogger log = operationLogger("handleMessage");
  if (!TsArrayContainsValue(changedKeys.get(), TSSTR(kKeswoldMessagePrefix))) {
    HVU_LOG(log, kLevel, "Unknown message received. changes: %s, dict: %s",
            describeRelayValue(changedKeys.get()).c_str(), describeRelayValue(records.get()).c_str());
    return;
  }
  TsTypeRef value = TsDictionaryGetValueForKey(records.get(), kKeswoldMessagePrefix);
  TsDictionaryRef message = asDictionary(value);
  if (!message) {
    HVU_LOG(log, kLevel, "Message is invalid or of wrong type: %s", describeRelayValue(value).c_str());
    return;
  }
  TsTypeRef cmd = TsDictionaryGetValueForKey(message, "cmd");
  if (TsGetTypeID(cmd) != kTsTypeIDString) {
    HVU_LOG(log, kLevel, "Message cmd is invalid or of wrong type: %s", describeRelayValue(cmd).c_str());
    return;
  }
  if (view(cmd) != "requestIndividualSecret") {
    HVU_LOG(log, kLevel, "Message cmd is not recognized: %s", describeRelayValue(cmd).c_str());
    return;
  }
  // No slot secrets are kept yet: nothing can be sent back.
  HVU_LOG(log, kLevel, "Ignore requestIndividualSecret command because of something");
}

void KeswoldPrimaryControl::saveLastNimbrelVersion() {
  assertSynchronized();
  auto number = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(static_cast<int64_t>(fLastNimbrelVer)));
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kLastNimbrelVerKey), number.get());
}

void KeswoldPrimaryControl::cleanupAccounts() { assertSynchronized(); }

void KeswoldPrimaryControl::createKeswoldAccount(
    const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>&) {
  assertSynchronized();
}
