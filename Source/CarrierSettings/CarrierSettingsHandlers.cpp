#include "Source/CarrierSettings/CarrierSettingsHandlers.h"

#include <optional>
#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/Base/SettingsServices.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/LocalizationHandler.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Source/Common/MessageSenderCapability.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kSetModule = 15;  // "set"
constexpr uint32_t kCsModule = 23;   // "cs"

// Model-mask bits the requests need.
constexpr uint32_t kCarrierSettingsMask = 0x40;
constexpr uint32_t kRegistrationMask = 0x2000;
constexpr uint32_t kSimModelMask = 0x8000;

hvu::StaticLogger csLogger() { return makeModuleLogger(kCsModule); }

TsTypeSharedRef carrierValue(const char* key) {
  return CarrierSettingsBase::getShared()->copyValue(kCarrierSettingsCarrierDomain, key, nullptr, false);
}

// The domain of the active service provider: the carrier's on this device, whichever asked.
const char* activeServiceProviderDomain(int64_t /*asp*/) { return kCarrierSettingsCarrierDomain; }

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  if (!modelMaskContains(kCarrierSettingsMask)) return;
  vemo::object keyValue = request.get_value("kCarrierSettingsKey");
  if (keyValue.isNull()) return;
  auto key = hvu::ts::adoptCast<TsStringRef>(vemo::bridge(keyValue));
  if (!key) return;
  const std::string name = hvu::ts::asStdString(key);
  const int64_t asp = request.getInt64("kActiveServiceProvider");
  TsTypeSharedRef value;
  if (!messageSenderHasCapability(request, kPermissionCarrierSettings)) {
    value = CarrierSettings::instance()->copyPublicValue(name);
  } else {
    value = CarrierSettingsBase::getShared()->copyValue(activeServiceProviderDomain(asp), name, nullptr, false);
  }
  reply.set_value("kCarrierSettingsKey", value ? hvu::ts_to_vemo(value.get()) : vemo::makeNull());
}

// The account link and its localised title, when the carrier has both.
void addAccountLink(vemo::dict& bookmarks) {
  hvu::StaticLogger log = csLogger();
  auto url = hvu::ts::cast<TsStringRef>(carrierValue("MyAccountURL"));
  if (!url) {
    log.log(40, "There is no account url");
    return;
  }
  log.log(40, "URL: %s", hvu::ts::asStdString(url).c_str());
  auto title = hvu::ts::cast<TsStringRef>(carrierValue("MyAccountURLTitle"));
  if (!title) {
    log.log(40, "Unable to copy the carrier bundle URL");
    return;
  }
  const std::string titleText = hvu::ts::asStdString(title);
  log.log(40, "URL Title: %s", titleText.c_str());
  TsStringSharedRef key = hvu::ts::makeTsStringFromStdString(titleText + "_MYACCOUNTURLTITLE");
  if (!key) {
    log.log(40, "Unable to create URL title string");
    return;
  }
  log.log(40, "String to localize: %s", hvu::ts::asStdString(key).c_str());
  TsStringSharedRef path = hvu::ts::makeTsStringFromStdString(CarrierBundleInterface::getCarrierBundlePath());
  TsStringSharedRef localized =
      LocalizationHandler::instance()->localize(path, TSSTR(kLocalizationTableCarrier), key, true);
  log.log(40, "Localized string: %s", localized ? hvu::ts::asStdString(localized).c_str() : "(null)");
  // A missing entry (or table) answers the key itself: the title stands unlocalised then.
  const bool translated = localized && !TsEqual(localized, key);
  bookmarks.set_value("MyAccountURLTitle_Localized", hvu::ts_to_vemo(translated ? localized.get() : title.get()));
  bookmarks.set_value("MyAccountURL", hvu::ts_to_vemo(url.get()));
}

void handleGetBookmarks(const vemo::dict&, vemo::dict& reply) {
  if (!modelMaskContains(kCarrierSettingsMask)) return;
  vemo::dict bookmarks;
  addAccountLink(bookmarks);
  if (auto list = hvu::ts::cast<TsArrayRef>(carrierValue("CarrierBookmarks"))) {
    bookmarks.set_value("CarrierBookmarks", hvu::ts_to_vemo(list.get()));
  }
  reply.set_value("kCarrierSettingsBookmarks", bookmarks);
}

// No UIM is required on this device.
void handleIsUimRequired(const vemo::dict&, vemo::dict& reply) {
  reply.set_value("kCarrierSettingsIsUimRequired", vemo::makeBool(false));
}

bool isUsableSimState(subscriber::SimState state) {
  return state != subscriber::kSimStateLocked && state != subscriber::kSimStateBlocked &&
         state != subscriber::kSimStateDead;
}

void handleIsPhoneNumberCredentialValid(const vemo::dict&, vemo::dict& reply) {
  bool answer = false;
  if (modelMaskContains(kRegistrationMask)) {
    hvu::StaticLogger log = makeModuleLogger(kSetModule);
    bool valid = true;
    bool card = false;
    if (std::shared_ptr<SubscriberInterface> s = getSubscriberInterface()) {
      const subscriber::SimState oneX = subscriber::getSimState(*s, subscriber::kSimCard1x);
      const subscriber::SimState gw = subscriber::getSimState(*s, subscriber::kSimCardGw);
      // A state outside the enumeration counts as no card rather than stopping the daemon.
      auto present = [](subscriber::SimState state) {
        return state >= subscriber::kSimStateUnknown && state <= subscriber::kSimStateInsertedBlank &&
               subscriber::isSimPresent(state);
      };
      if (present(oneX)) {
        card = true;
        valid = isUsableSimState(oneX);
        log.log(40, "1x Card is present, state: %d, valid: %d", static_cast<int>(oneX), valid ? 1 : 0);
      } else if (present(gw)) {
        card = true;
        valid = isUsableSimState(gw);
        log.log(40, "GW Card is present, state: %d, valid: %d", static_cast<int>(gw), valid ? 1 : 0);
      } else {
        log.log(40, "No Sim Card is present");
      }
    }
    answer = valid && card;
    log.log(40, "UIM is not required, not service provisioned, phone calls allowed = %d", answer ? 1 : 0);
  }
  reply.set_value("kCarrierSettingsIsPhoneNumberCredentialValid", vemo::makeBool(answer));
}

bool isPellackActive() {
  std::shared_ptr<PellackInterface> pellack = getPellackInterface();
  if (!pellack) return false;
  std::optional<PellackProfileDetails> profile =
      callInterfaceSync(*pellack, getProductConfiguration().fEmbeddedSimSlot);
  return profile && profile->fActive.value_or(false);
}

void setText(TsMutableDictionaryRef d, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  if (TsStringSharedRef s = hvu::ts::makeTsStringFromStdString(*value)) TsDictionarySetValue(d, TsStringGetConstant(key), s);
}

// The entry of the inserted SIM, when its MCC and MNC are known and a bundle identity was found.
TsMutableDictionarySharedRef copySimEntry() {
  std::optional<std::string> imsi, mcc, mnc, gid1, gid2, simGid1, simGid2, iccid;
  platformQueryStub(imsi, mcc, mnc, gid1, gid2, simGid1, simGid2);
  ZIVRadioModule* radio = modelMaskContains(kSimModelMask) ? getRadioModule() : nullptr;
  if (radio) {
    if (std::shared_ptr<SimModel> sim = radio->getSimModel()) {
      std::string text = subscriber::copyIccid(*sim);
      if (!text.empty()) iccid = std::move(text);
    }
  }
  if (!mcc || !mnc) return {};
  auto entry = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  setText(entry, "InternationalMobileSubscriberIdentity", imsi);
  setText(entry, "MCC", mcc);
  setText(entry, "MNC", mnc);
  setText(entry, "IntegratedCircuitCardIdentity", iccid);
  setText(entry, "GID1", gid1);
  setText(entry, "GID2", gid2);
  if (!fillBundleIdentity(entry)) {
    csLogger().log(40, "Could not obtain bundle version / identifier for SIM");
    return {};
  }
  TsDictionaryRemoveValue(entry, TSSTR("GID1"));
  TsDictionaryRemoveValue(entry, TSSTR("GID2"));
  setText(entry, "SIMGID1", simGid1);
  setText(entry, "SIMGID2", simGid2);
  return entry;
}

void handleGetBundleInfo(const vemo::dict&, vemo::dict& reply) {
  vemo::array info;
  if (isPellackActive()) {
    csLogger().log(40, "Pellack active, not providing any info to get bundle info");
  } else if (TsMutableDictionarySharedRef entry = copySimEntry()) {
    info.append(hvu::ts_to_vemo(entry.get()));
  } else {
    csLogger().log(40, "No Carrier ID or SIM Info, returning an empty array");
  }
  reply.set_value("kCarrierSettingsBundleInfo", info);
}

const bool kRegistered = registerRequestHandlerInstaller(&installCarrierSettingsHandlers);

}  // namespace

bool fillBundleIdentity(TsMutableDictionaryRef entry) {
  BundleLookupResult found = CarrierBundleInterface::instance()->lookupBundle(entry);
  if (found.fName.empty()) {
    TsDictionarySetValue(entry, TSSTR("TsBundleIdentifier"), TSSTR("com.vorlane.Unknown"));
    TsDictionarySetValue(entry, TSSTR("TsBundleVersion"), TSSTR("0.0"));
    return true;
  }
  TsStringSharedRef version = hvu::ts::makeTsStringFromStdString(found.fVersion);
  TsStringSharedRef identifier = hvu::ts::makeTsStringFromStdString(found.fIdentifier);
  if (!version || !identifier) return false;
  TsDictionarySetValue(entry, TSSTR("TsBundleVersion"), version);
  TsDictionarySetValue(entry, TSSTR("TsBundleIdentifier"), identifier);
  return true;
}

void installCarrierSettingsHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kCarrierSettingsGetProperty", &handleGetProperty, kPermissionPublic);
  registry.addReplyHandler("kCarrierSettingsGetBookmarks", &handleGetBookmarks, kPermissionPublic);
  registry.addReplyHandler("kCarrierSettingsIsUimRequired", &handleIsUimRequired, kPermissionSpi);
  registry.addReplyHandler("kCarrierSettingsIsPhoneNumberCredentialValid", &handleIsPhoneNumberCredentialValid,
                           kPermissionSpi);
  registry.addReplyHandler("kCarrierSettingsGetBundleInfo", &handleGetBundleInfo, kPermissionIdentity);
}
