#include "entitlements/HTTPEntitlementQueryModel.h"

#include "Platform/Latrix/LxJSON.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "entitlements/CarrierEntitlementsConfig.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

constexpr hvu::LogLevel kDetail = 20;
constexpr hvu::LogLevel kInfo = 40;
constexpr hvu::LogLevel kError = 80;

TsArrayRef arrayOf(TsDictionaryRef dict, const std::string& key) {
  return as<TsArrayRef>(TsDictionaryGetValueForKey(dict, key));
}

// The first dictionary of `list` whose `nameKey` equals `name`; -1 without one.
TsIndex indexOfName(TsArrayRef list, const std::string& nameKey, TsTypeRef name) {
  for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
    auto entry = as<TsDictionaryRef>(TsArrayGetValueAtIndex(list, i));
    if (entry && TsEqual(TsDictionaryGetValueForKey(entry, nameKey), name)) return i;
  }
  return -1;
}

TsTypeRef nameOf(TsTypeRef entry, const std::string& nameKey) {
  auto dict = as<TsDictionaryRef>(entry);
  return dict ? TsDictionaryGetValueForKey(dict, nameKey) : nullptr;
}

}  // namespace

HTTPEntitlementQueryModel::HTTPEntitlementQueryModel(const std::string& prefix, const std::string& suffix,
                                                     dispatch::QueueRef queue)
    : fLogger(makeLogger(prefix + "mod" + suffix)), fQueue(std::move(queue)) {
  initializeDecoders_sync();
}

std::string HTTPEntitlementQueryModel::describeRequests() const {
  std::string out = "{";
  for (const auto& [identifier, element] : fRequests) {
    out += "\n    " + std::to_string(identifier) + " = " + element->description() + ";";
  }
  return out + (fRequests.empty() ? "}" : "\n}");
}

void HTTPEntitlementQueryModel::addRequest(const std::string& action, const RequestElementRef& element) {
  if (!element || action.empty() || !element->identifier()) {
    HVU_LOG(fLogger, kError, "Invalid Add Request");
    return;
  }
  RequestElementRef hold = element;  // the table may hold the only other reference
  HVU_LOG_STREAM(fLogger, kInfo) << "Existing Requests: " << describeRequests();
  if (RequestElementRef existing = getRequest(action)) {
    HVU_LOG_STREAM(fLogger, kInfo) << "Removing: " << existing->description();
    for (auto it = fRequests.begin(); it != fRequests.end(); ++it) {
      if (it->second == existing) {
        fRequests.erase(it);
        break;
      }
    }
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "Adding: " << hold->description();
  fRequests[*hold->identifier()] = hold;
  HVU_LOG_STREAM(fLogger, kInfo) << "Resulting Requests: " << describeRequests();
}

RequestElementRef HTTPEntitlementQueryModel::getRequest(const std::string& action) const {
  // An empty action name counts as a missing one.
  if (action.empty()) {
    HVU_LOG(fLogger, kError, "No type to get");
    return nullptr;
  }
  for (const auto& [identifier, element] : fRequests) {
    if (element->action() == action) return element;
  }
  return nullptr;
}

void HTTPEntitlementQueryModel::removeRequest(const std::string& action) {
  RequestElementRef element = getRequest(action);
  if (!element) return;
  HVU_LOG_STREAM(fLogger, kInfo) << "Removing " << element->description();
  for (auto it = fRequests.begin(); it != fRequests.end(); ++it) {
    if (it->second == element) {
      fRequests.erase(it);
      break;
    }
  }
}

TsArraySharedRef HTTPEntitlementQueryModel::getPendingGetEntitlementNames() const {
  RequestElementRef element = getRequest("getEntitlement");
  return element ? TsArraySharedRef(arrayOf(element->info(), "entitlement-names")) : TsArraySharedRef();
}

TsArraySharedRef HTTPEntitlementQueryModel::getPendingSetEntitlementNames() const {
  RequestElementRef element = getRequest("setEntitlement");
  return element ? TsArraySharedRef(arrayOf(element->info(), "entitlement-names")) : TsArraySharedRef();
}

void HTTPEntitlementQueryModel::markSent() {
  fSentAtMs = static_cast<uint64_t>(kmd::metrics::getTimeOfDayMs());
}

void HTTPEntitlementQueryModel::markReceived() {
  fReceivedAtMs = static_cast<uint64_t>(kmd::metrics::getTimeOfDayMs());
}

int32_t HTTPEntitlementQueryModel::elapsedMs() const {
  uint32_t difference = static_cast<uint32_t>(fReceivedAtMs) - static_cast<uint32_t>(fSentAtMs);
  return static_cast<int32_t>(difference);
}

void HTTPEntitlementQueryModel::dumpState() const {
  HVU_LOG_STREAM(fLogger, kInfo) << "Requests: " << describeRequests();
  HVU_LOG_STREAM(fLogger, kInfo) << "Current Transaction ID: " << fTransactionId;
}

RequestElementRef HTTPEntitlementQueryModel::newElement(const std::string& action) {
  ++fTransactionId;
  return SubscriberRequestTransactionElement::requestWithAction(action, fTransactionId);
}

bool HTTPEntitlementQueryModel::beginListMerge(TsArrayRef list, const std::string& action, const std::string& key,
                                               bool& result, RequestElementRef& element, TsArrayRef& stored) {
  result = false;
  if (!list || TsArrayGetCount(list) == 0) return true;
  element = getRequest(action);
  if (!element) {
    HVU_LOG_STREAM(fLogger, kInfo) << "No existing " << action << " action to append - adding";
    element = newElement(action);
    if (!element) {
      HVU_LOG(fLogger, kError, "Unable to allocate entitlement request");
      return true;
    }
  }
  stored = arrayOf(element->info(), key);
  if (!stored) {
    auto copy = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(list));
    TsDictionarySetValueForKey(element->info(), key, copy.get());
    addRequest(action, element);
    result = true;
    return true;
  }
  if (TsEqual(stored, list)) {
    HVU_LOG_STREAM(fLogger, kInfo) << "Entitlement arrays " << action << " are the same, nothing to be done";
    result = true;
    return true;
  }
  return false;
}

bool HTTPEntitlementQueryModel::appendNames(TsArrayRef names, const std::string& action, const std::string& key) {
  bool result = false;
  RequestElementRef element;
  TsArrayRef stored = nullptr;
  if (beginListMerge(names, action, key, result, element, stored)) return result;
  auto copy = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(stored));
  TsArrayApply(names, [&](TsTypeRef name) {
    if (TsArrayContainsValue(copy.get(), name)) return;
    HVU_LOG_STREAM(fLogger, kInfo) << "Adding " << TsDescription(name);
    TsArrayAppendValue(copy.get(), name);
  });
  TsDictionarySetValueForKey(element->info(), key, copy.get());
  addRequest(action, element);
  return true;
}

bool HTTPEntitlementQueryModel::appendSetProvisioning(TsArrayRef elements) {
  const std::string action = "setProvisioning";
  const std::string key = "provisioning-elements";
  bool result = false;
  RequestElementRef element;
  TsArrayRef stored = nullptr;
  if (beginListMerge(elements, action, key, result, element, stored)) return result;
  auto merged = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(stored));
  TsArrayApply(elements, [&](TsTypeRef item) {
    TsTypeRef name = nameOf(item, "name");
    if (!name) return;
    TsIndex at = indexOfName(merged.get(), "name", name);
    if (at < 0) {
      TsArrayAppendValue(merged.get(), item);
      return;
    }
    auto pending = as<TsDictionaryRef>(TsArrayGetValueAtIndex(merged.get(), at));
    auto added = as<TsDictionaryRef>(item);
    const std::string text = asStdString(name);
    TsTypeRef pendingState = TsDictionaryGetValueForKey(pending, "state");
    TsTypeRef addedState = TsDictionaryGetValueForKey(added, "state");
    if (!pendingState || !addedState || !TsEqual(pendingState, addedState)) {
      HVU_LOG_STREAM(fLogger, kError) << "setProvisioning '" << text << "' state is missing or mismatch";
      return;
    }
    TsArrayRef pendingData = arrayOf(pending, "data");
    TsArrayRef addedData = arrayOf(added, "data");
    if (!pendingData) {
      HVU_LOG_STREAM(fLogger, kDetail) << "skip adding. Existing setProvisioning '" << text << "' cover everything";
      return;
    }
    if (!addedData) {
      HVU_LOG_STREAM(fLogger, kDetail) << "replace existing setProvisioning '" << text
                                       << "' with new one since it covers everything";
      TsArraySetValueAtIndex(merged.get(), at, item);
      return;
    }
    auto data = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(pendingData));
    TsArrayApply(addedData, [&](TsTypeRef datum) {
      if (!TsArrayContainsValue(data.get(), datum)) TsArrayAppendValue(data.get(), datum);
    });
    auto replacement = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(pending));
    TsDictionarySetValueForKey(replacement.get(), "data", data.get());
    TsArraySetValueAtIndex(merged.get(), at, replacement.get());
  });
  TsDictionarySetValueForKey(element->info(), key, merged.get());
  addRequest(action, element);
  return true;
}

bool HTTPEntitlementQueryModel::appendKeyedEntries(TsArrayRef entries, const std::string& action,
                                                   const std::string& listKey, const std::string& nameKey) {
  bool result = false;
  RequestElementRef element;
  TsArrayRef stored = nullptr;
  if (beginListMerge(entries, action, listKey, result, element, stored)) return result;
  auto merged = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(stored));
  TsArrayApply(entries, [&](TsTypeRef entry) {
    TsTypeRef name = nameOf(entry, nameKey);
    if (!name) return;
    TsIndex at = indexOfName(merged.get(), nameKey, name);
    if (at < 0) {
      TsArrayAppendValue(merged.get(), entry);
    } else {
      TsArraySetValueAtIndex(merged.get(), at, entry);
    }
  });
  TsDictionarySetValueForKey(element->info(), listKey, merged.get());
  addRequest(action, element);
  return true;
}

bool HTTPEntitlementQueryModel::replaceDictionaryRequest(TsDictionaryRef payload, const std::string& action) {
  if (!payload || TsDictionaryGetCount(payload) == 0) return false;
  if (RequestElementRef existing = getRequest(action)) {
    if (existing->matchContent(payload)) return true;
    HVU_LOG_STREAM(fLogger, kInfo) << "Removing the existing " << action;
    for (auto it = fRequests.begin(); it != fRequests.end(); ++it) {
      if (it->second == existing) {
        fRequests.erase(it);
        break;
      }
    }
  }
  RequestElementRef element = newElement(action);
  if (!element) {
    HVU_LOG(fLogger, kError, "Unable to allocate entitlement request");
    return false;
  }
  TsDictionaryApply(payload,
                    [&](TsStringRef key, TsTypeRef value) { TsDictionarySetValue(element->info(), key, value); });
  addRequest(action, element);
  return true;
}

bool HTTPEntitlementQueryModel::requestSubscriptionAndUsageStatus(bool subscription, bool usage) {
  const std::string action = "getSubscriptionAndUsageStatus";
  auto setLists = [&](TsMutableDictionaryRef info) {
    if (usage) TsDictionarySetValueForKey(info, "usage-types", usageTypesArray().get());
    if (subscription) TsDictionarySetValueForKey(info, "subscription-types", subscriptionTypesArray().get());
  };
  if (RequestElementRef existing = getRequest(action)) {
    setLists(existing->info());
    return true;
  }
  RequestElementRef element = newElement(action);
  if (!element) {
    HVU_LOG(fLogger, kError, "Unable to allocate subscription and usage status request");
    return false;
  }
  setLists(element->info());
  addRequest(action, element);
  return true;
}

bool HTTPEntitlementQueryModel::addVVMCommands(const std::set<VVMNotificationType>& commands) {
  if (commands.empty()) {
    HVU_LOG(fLogger, kError, "VVM command is invalid");
    return false;
  }
  auto names = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (VVMNotificationType command : commands) {
    if (command == kVVMNotificationUnknown) continue;
    std::string name = getVVMNotificationName(command);
    if (!name.empty()) TsArrayAppendValue(names.get(), TsStringGetConstant(name));
  }
  if (TsArrayGetCount(names.get()) == 0) {
    HVU_LOG(fLogger, kError, "VVM command array contained no commands");
    return false;
  }
  return addVVMAccountStatus(names.get());
}

bool HTTPEntitlementQueryModel::addVVMAccountStatus(TsArrayRef commands) {
  if (!commands) return false;
  RequestElementRef element = newElement("getVVMAccountStatus");
  if (!element) return false;
  auto copy = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(commands));
  TsDictionarySetValueForKey(element->info(), "commands", copy.get());
  addRequest("getVVMAccountStatus", element);
  return true;
}

bool HTTPEntitlementQueryModel::mergeVVMCommands(TsArrayRef commands) {
  if (!commands || TsArrayGetCount(commands) == 0) return true;
  RequestElementRef existing = getRequest("getVVMAccountStatus");
  if (!existing) return addVVMAccountStatus(commands);
  TsArrayRef stored = arrayOf(existing->info(), "commands");
  if (!stored) return false;
  auto united = TsMutableArraySharedRef::adopt(TsArrayCreateMutableCopy(stored));
  TsArrayApply(commands, [&](TsTypeRef command) {
    if (!TsArrayContainsValue(united.get(), command)) TsArrayAppendValue(united.get(), command);
  });
  TsDictionarySetValueForKey(existing->info(), "commands", united.get());
  return true;
}

bool HTTPEntitlementQueryModel::addAuthOnly(const EntitlementTypeSet& set) {
  if (!set.contains(kEntitlementAuthOnly) || has("authenticate")) return false;
  RequestElementRef element = newElement("authenticate");
  if (!element) return false;
  HVU_LOG(fLogger, kInfo, "adding AuthOnly action");
  addRequest("authenticate", element);
  return true;
}

bool HTTPEntitlementQueryModel::addGetAuthentication(AuthenticationType type, const std::string& subscriberId,
                                                     const std::string& uniqueId, const std::string& deviceAccountId,
                                                     const std::string& token, const std::string& serviceToken) {
  if (type == kAuthenticationTypeNone && serviceToken.empty()) {
    HVU_LOG(fLogger, kInfo, "Auth type is 'None', so no authentication request needed");
    return true;
  }
  if (subscriberId.empty()) {
    HVU_LOG(fLogger, kError, "Unable to add Authentication Request, empty subscriber id");
    return false;
  }
  RequestElementRef element = newElement("getAuthentication");
  if (!element) {
    HVU_LOG(fLogger, kError, "Unable to allocation authentication request");
    return false;
  }
  TsMutableDictionaryRef info = element->info();
  TsDictionarySetValueForKey(info, "auth-type", TsStringGetConstant(asString(type)));
  struct Field {
    const char* key;
    const std::string& value;
    const char* error;
    bool always;
  };
  const Field fields[] = {
      {"subscriber-id", subscriberId, "Error converting subscriber string", true},
      {"unique-id", uniqueId, "Error converting uniqueId", false},
      {"device-account-identifier", deviceAccountId, "Error converting deviceAccountId", false},
      {"token", token, "Error converting token", false},
      {"service-token", serviceToken, "Error converting token", false},
  };
  for (const Field& field : fields) {
    if (!field.always && field.value.empty()) continue;
    auto text = makeTsStringFromStdString(field.value);
    if (!text) {
      HVU_LOG(fLogger, kError, "%s", field.error);
      return false;
    }
    TsDictionarySetValueForKey(info, field.key, text.get());
  }
  addRequest("getAuthentication", element);
  return true;
}

bool HTTPEntitlementQueryModel::addPostChallenge(const std::string& answer) {
  if (answer.empty()) {
    HVU_LOG(fLogger, kError, "Challenge Payload is invalid");
    return false;
  }
  RequestElementRef element = newElement("postChallenge");
  if (!element) {
    HVU_LOG(fLogger, kError, "Unable to allocate challenge request");
    return false;
  }
  if (!element->setPayload(answer)) {
    HVU_LOG(fLogger, kError, "Challenge Payload is invalid");
    return false;
  }
  addRequest("postChallenge", element);
  return true;
}

TsArraySharedRef HTTPEntitlementQueryModel::filterQueriedNames(TsArrayRef names, const std::string& action,
                                                               const std::string& key) const {
  RequestElementRef element = TsArrayGetCount(names) > 0 ? getRequest(action) : nullptr;
  TsArrayRef queried = element ? arrayOf(element->info(), key) : nullptr;
  if (!queried) return TsArraySharedRef(names);
  auto left = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayApply(names, [&](TsTypeRef name) {
    if (TsArrayContainsValue(queried, name)) {
      HVU_LOG_STREAM(fLogger, kInfo) << "taking out " << asStdString(name) << " from " << action
                                     << " - already queried";
    } else {
      TsArrayAppendValue(left.get(), name);
    }
  });
  return TsArraySharedRef(left);
}

TsArraySharedRef HTTPEntitlementQueryModel::filterQueriedEntries(TsArrayRef entries, const std::string& action,
                                                                 const std::string& listKey,
                                                                 const std::string& nameKey) const {
  RequestElementRef element = TsArrayGetCount(entries) > 0 ? getRequest(action) : nullptr;
  TsArrayRef queried = element ? arrayOf(element->info(), listKey) : nullptr;
  if (!queried) return TsArraySharedRef(entries);
  auto left = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayApply(entries, [&](TsTypeRef entry) {
    TsTypeRef name = nameOf(entry, nameKey);
    if (!name) return;
    bool already = false;
    TsArrayApply(queried, [&](TsTypeRef sent) {
      already = already || (TsEqual(nameOf(sent, nameKey), name) && TsEqual(sent, entry));
    });
    if (already) {
      HVU_LOG_STREAM(fLogger, kInfo) << "taking out " << asStdString(name) << " from " << action
                                     << " - already queried";
    } else {
      TsArrayAppendValue(left.get(), entry);
    }
  });
  return TsArraySharedRef(left);
}

TsArraySharedRef HTTPEntitlementQueryModel::filterQueriedSetProvisioning(TsArrayRef elements) const {
  const std::string action = "setProvisioning";
  RequestElementRef element = TsArrayGetCount(elements) > 0 ? getRequest(action) : nullptr;
  TsArrayRef queried = element ? arrayOf(element->info(), "provisioning-elements") : nullptr;
  if (!queried) return TsArraySharedRef(elements);
  auto left = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayApply(elements, [&](TsTypeRef item) {
    TsTypeRef name = nameOf(item, "name");
    if (!name) return;
    TsTypeRef sent = nullptr;
    TsArrayApply(queried, [&](TsTypeRef candidate) {
      if (!sent && TsEqual(nameOf(candidate, "name"), name) && TsEqual(candidate, item)) sent = candidate;
    });
    if (!sent) {
      TsArrayAppendValue(left.get(), item);
      return;
    }
    // Equal elements: both carry "data" or neither does, and then the one sent covers every item.
    const bool wide = !arrayOf(as<TsDictionaryRef>(sent), "data");
    HVU_LOG_STREAM(fLogger, kInfo) << "taking out " << asStdString(name) << " from " << action
                                   << (wide ? " - wide one already queried" : " - already queried");
  });
  return TsArraySharedRef(left);
}

TsDictionarySharedRef HTTPEntitlementQueryModel::filterQueriedDictionary(TsDictionaryRef payload,
                                                                         const std::string& action) const {
  RequestElementRef element = TsDictionaryGetCount(payload) > 0 ? getRequest(action) : nullptr;
  if (element && element->matchContent(payload)) {
    HVU_LOG_STREAM(fLogger, kInfo) << "taking out " << action << " - already queried";
    return {};
  }
  return TsDictionarySharedRef(payload);
}

void HTTPEntitlementQueryModel::mergeRequestsFrom(const HTTPEntitlementQueryModel& other) {
  // The other model's element of `action`, when its info can be read.
  auto pending = [&](const char* action) -> RequestElementRef {
    RequestElementRef element = other.getRequest(action);
    return element && element->info() ? element : nullptr;
  };
  // A copy of the element under this model's next identifier, replacing this model's own.
  auto carry = [&](const RequestElementRef& element, const std::string& action) {
    ++fTransactionId;
    RequestElementRef copy = SubscriberRequestTransactionElement::requestWithAction(action, fTransactionId);
    if (!copy) return;
    copy->initWithInfo(element->info());
    copy->setIdentifier(fTransactionId);
    addRequest(action, copy);
  };
  struct NameList {
    const char* action;
    const char* key;
    const char* line;
  };
  for (const NameList& list : {NameList{"getEntitlement", "entitlement-names", "merging getEntitlements"},
                               NameList{"setEntitlement", "entitlement-names", "merging setEntitlements"},
                               NameList{"getProvisioning", "provisioning-names", "merging getProvisioning"}}) {
    if (RequestElementRef element = pending(list.action)) {
      HVU_LOG(fLogger, kInfo, "%s", list.line);
      appendNames(arrayOf(element->info(), list.key), list.action, list.key);
    }
  }
  if (RequestElementRef element = pending("setProvisioning")) {
    HVU_LOG(fLogger, kInfo, "merging setProvisioning");
    appendSetProvisioning(arrayOf(element->info(), "provisioning-elements"));
  }
  if (RequestElementRef element = pending("getPhoneServicesAccountStatus")) {
    HVU_LOG(fLogger, kInfo, "Merging getRegisteredLocationStatus");
    auto payload = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    for (const char* key : {"display-name", "sip-username", "unique-id"}) {
      if (TsTypeRef value = TsDictionaryGetValueForKey(element->info(), key)) {
        TsDictionarySetValueForKey(payload.get(), key, value);
      }
    }
    replaceDictionaryRequest(payload.get(), "getPhoneServicesAccountStatus");
  }
  if (RequestElementRef element = pending("getSubscriptionAndUsageStatus")) {
    HVU_LOG(fLogger, kInfo, "merging usage and subscription");
    requestSubscriptionAndUsageStatus(TsDictionaryGetValueForKey(element->info(), "subscription-types") != nullptr,
                                      TsDictionaryGetValueForKey(element->info(), "usage-types") != nullptr);
  }
  if (RequestElementRef element = pending("updatePushToken")) {
    HVU_LOG(fLogger, kInfo, "override push token in merge");
    carry(element, "updatePushToken");  // the newer token wins
  }
  if (RequestElementRef element = pending("getPhoneNumber")) {
    HVU_LOG(fLogger, kInfo, "merge getphonenumber");
    if (!has("getPhoneNumber")) carry(element, "getPhoneNumber");  // the older nonce stays
  }
  if (RequestElementRef element = pending("getVVMAccountStatus")) {
    HVU_LOG(fLogger, kInfo, "Merging getVVMAccountStatus");
    mergeVVMCommands(arrayOf(element->info(), "commands"));
  }
  if (RequestElementRef element = pending("enablePushNotification")) {
    HVU_LOG(fLogger, kInfo, "merging EnablePushNotification");
    appendEnablePushNotification(arrayOf(element->info(), "notifications"));
  }
  if (RequestElementRef element = pending("disablePushNotification")) {
    HVU_LOG(fLogger, kInfo, "merging DisablePushNotification");
    appendDisablePushNotification(arrayOf(element->info(), "notifications"));
  }
  // The authentication elements are made afresh for every exchange; they are not carried.
}

bool HTTPEntitlementQueryModel::generateJSONRequest(std::vector<uint8_t>& out) const {
  out.clear();
  auto body = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  std::string names;
  TsIndex authenticationCount = 0;
  for (const auto& [identifier, element] : fRequests) {
    const std::string action = element->action();
    if (action == "getAuthentication" || action == "postChallenge") {
      TsArrayInsertValueAtIndex(body.get(), authenticationCount++, element->info());
    } else {
      TsArrayAppendValue(body.get(), element->info());
    }
  }
  TsArrayApply(body.get(), [&](TsTypeRef item) {
    if (!names.empty()) names += ", ";
    std::string action;
    convert_copy(as<TsDictionaryRef>(item), "action-name", action);
    names += action;
  });
  HVU_LOG(fLogger, kInfo, "Final request includes %d elems: %s.", static_cast<int>(TsArrayGetCount(body.get())),
          names.c_str());
  if (ZIVRadioModule* radio = getRadioModule()) {
    if (std::shared_ptr<SimModel> sim = radio->getSimModel(); sim && shouldSendIccidInRequest()) {
      auto iccid = makeTsStringFromStdString(subscriber::copyIccid(*sim));
      if (iccid && TsStringGetLength(iccid.get()) > 0) {
        auto test = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
        TsDictionarySetValueForKey(test.get(), "test-iccid", iccid.get());
        TsArrayInsertValueAtIndex(body.get(), 0, test.get());
      }
    }
  }
  if (TsArrayGetCount(body.get()) == 0 || !lx::isValidJSONObject(body.get())) {
    HVU_LOG(fLogger, kError, "Invalid JSON Object");
    return false;
  }
  std::optional<std::string> text = lx::createJSONData(body.get());
  if (!text || text->empty()) {
    HVU_LOG(fLogger, kError, "Unable to serialize properly");
    return false;
  }
  out.assign(text->begin(), text->end());
  HVU_LOG_STREAM(fLogger, kInfo) << "Generated Request: "
                                 << lx::createJSONData(copyMaskedForLog(body.get()).get()).value_or("");
  return true;
}

void HTTPEntitlementQueryModel::generateRequest(std::vector<uint8_t>& out) const {
  if (!generateJSONRequest(out)) HVU_LOG(fLogger, kError, "Unable to generate JSON request");
}

}  // namespace entitlements
