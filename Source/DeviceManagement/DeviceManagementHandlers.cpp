#include "Source/DeviceManagement/DeviceManagementHandlers.h"

#include <cerrno>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/DeviceManagement/DMDataStandIns.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/DeviceManagement/OMADMLocalStore.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/PreferenceHelpers.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kDMModule = 35;   // "dm"
constexpr uint32_t kSetModule = 15;  // "set"
constexpr int64_t kMachErrorMalformed = 4;
constexpr int64_t kMachErrorMissing = 15;
constexpr int64_t kMachErrorFailure = 5;

hvu::StaticLogger logger() { return makeModuleLogger(kDMModule); }

// A store the user-APN storage refused: the client hears it, and the APNs in use stay.
void answerNotStored(const char* request, vemo::dict& reply) {
  logger().log(70, "## %s: the user APNs could not be stored", request);
  reply.set_value("kMachError", vemo::makeInt64(kMachErrorFailure));
}

// A session result whose save failed is not answered as done.
void answerNotSaved(vemo::dict& reply) { reply.set_value("kPosixError", vemo::makeInt64(EIO)); }

// The dictionary under `key` as a property list; a "kMachError" reply (after `missing` or
// `invalid` is logged) when it is absent or no dictionary.
TsDictionarySharedRef requestDictionary(const vemo::dict& request, const char* key, const char* missing,
                                        const char* invalid, vemo::dict& reply) {
  vemo::object value = request.get_value(key);
  if (value.isNull()) {
    logger().log(40, "%s", missing);
    reply.set_value("kMachError", vemo::makeInt64(kMachErrorMissing));
    return {};
  }
  auto dict = value.isDictionary() ? hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(value)) : TsDictionarySharedRef();
  if (!dict) {
    logger().log(40, "%s", invalid);
    reply.set_value("kMachError", vemo::makeInt64(kMachErrorMalformed));
  }
  return dict;
}

// {"AttachAPN": {"3GPP": apn, "3GPP2": apn}}, or an empty dictionary without an APN.
TsDictionarySharedRef attachAPNSettings(TsDictionaryRef apn) {
  auto settings = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  if (apn) {
    auto inner = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValue(inner.get(), TSSTR("3GPP"), apn);
    TsDictionarySetValue(inner.get(), TSSTR("3GPP2"), apn);
    TsDictionarySetValue(settings.get(), TSSTR("AttachAPN"), inner.get());
  }
  return TsDictionarySharedRef(settings.get());
}

// Hands the attach-APN settings over and runs `then(changed)` once they were pushed.
void pushAttachAPN(TsDictionaryRef apn, std::function<void(bool changed)> then) {
  const uint64_t before = dm::data::attachAPNGeneration();
  dm::data::setAttachAPNSettings(attachAPNSettings(apn).get());
  dm::data::whenAttachAPNPushed([before, then] { then(dm::data::attachAPNGeneration() != before); });
}

void selectDefaultNAI() {
  if (dm::data::isNAISelectionAllowed()) dm::data::setNAISelection("standard");
}

// After a profile's attach APN was pushed.
void afterProfileAttachAPN(bool changed) {
  if (!changed) return;
  makeModuleLogger(kSetModule).log(40, "on kLoadManagedCellularProfile: attach APN settings were pushed - reset baseband\n");
  event::resetRequest("Resetting baseband after attach APN update from VIRU");
}

void handleDeviceManagementUpdate(const vemo::dict& request, vemo::dict& reply) {
  logger().log(40, "## server_deviceManagementUpdate");
  if (!usingOMADM()) {
    logger().log(40, "OMADM is not supported, ignore");
    return;
  }
  vemo::object statusValue = request.get_value("kDeviceManagementStatus");
  auto status = statusValue.isDictionary() ? hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(statusValue))
                                           : TsDictionarySharedRef();
  if (!status) {
    logger().log(40, "Invalid Device Management Status");
    return;
  }
  const std::string text = hvu::ts::asStdString(TsDictionaryGetValueForKey(status.get(), "kHvDeviceManagementStatus"));
  if (text != "kHvDeviceManagementStatusOK") {
    logger().log(40, "DM status is %s", text.c_str());
    DMManager::instance().sessionComplete(false);
    int64_t code = 0;
    auto number = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(status.get(), "kHvDeviceManagementErrorCode"));
    if (number) TsNumberGetInt64(number, &code);
    logger().log(40, "DM Error Code: 0x%04x", static_cast<unsigned>(static_cast<uint16_t>(code)));
    return;
  }
  logger().log(40, "DM status OK");

  struct FileKey {
    const char* key;
    FileType type;
    const char* line;
  };
  static const FileKey kFiles[] = {
      {"kHvDeviceManagementFileTypeDeviceConfiguration", FileType::FILETYPE_DM, "Sending DM file to Baseband"},
      {"kHvDeviceManagementFileTypePRL", FileType::FILETYPE_PRL, "Sending PRL file to Baseband"},
      {"kHvDeviceManagementFileTypeCSIMProv", FileType::FILETYPE_CSIM_PROVOBJ, "Sending CSIM ProvObj to BB"},
      {"kHvDeviceManagementFileTypeCSIMCoverage", FileType::FILETYPE_CSIM_COVERAGEOBJ, "Sending CSIM CoverageObj to BB"},
  };
  int linedUp = 0;
  for (const FileKey& f : kFiles) {
    auto path = hvu::ts::cast<TsStringRef>(TsDictionaryGetValueForKey(status.get(), f.key));
    if (!path) continue;
    const std::string p = hvu::ts::asStdString(path);
    logger().log(40, "%s", f.line);
    DMManager::instance().addExpectedFileType(f.type, p);
    dm::data::sendCarrierFile(static_cast<int32_t>(f.type), p);
    ++linedUp;
  }

  auto apns = hvu::ts::cast<TsArrayRef>(TsDictionaryGetValueForKey(status.get(), "kHvDeviceManagementAPNList"));
  if (apns) {
    logger().log(40, "Received APN list (%d items)", static_cast<int>(TsArrayGetCount(apns)));
    if (!DMManager::instance().handleOMADMAPNArray(apns)) {
      logger().log(70, "## server_deviceManagementUpdate: the OMA-DM APNs could not be stored");
      return answerNotSaved(reply);
    }
    dm::data::resetAllPacketHandlersAPNs("kDeviceManagementUpdate");
    if (TsDictionarySharedRef attach = DMManager::instance().copyOMADMAttachAPN()) {
      pushAttachAPN(attach.get(), [linedUp](bool changed) {
        if (!changed) return;
        hvu::StaticLogger set = makeModuleLogger(kSetModule);
        set.log(40, "on kDeviceManagementUpdate: attach APN settings were pushed - reset baseband required\n");
        if (linedUp == 0) {
          set.log(40, "on kDeviceManagementUpdate: attach APN settings were pushed - resetting baseband\n");
          event::resetRequest("Resetting baseband after attach attach APN update from OMADM");
        }
      });
    }
  } else {
    logger().log(40, "No APN list provided");
  }

  auto credentials =
      hvu::ts::cast<TsStringRef>(TsDictionaryGetValueForKey(status.get(), "kHvDeviceManagementIMSCredentialsList"));
  if (credentials) {
    const std::string all = hvu::ts::asStdString(credentials);
    auto lines = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (size_t start = 0, end; (end = all.find(';', start)) != std::string::npos; start = end + 1) {
      TsArrayAppendValue(lines.get(), hvu::ts::makeTsStringFromStdString(all.substr(start, end - start)).get());
    }
    logger().log(40, "Received %d IMS credential line(s)", static_cast<int>(TsArrayGetCount(lines.get())));
    if (!OMADMLocalStore::instance()->setValue(TSSTR(kOMADMIMSCredentialsKey), lines.get())) {
      return answerNotSaved(reply);
    }
  } else {
    logger().log(40, "No IMS credentials provided");
  }

  if (linedUp > 0) {
    logger().log(40, "Sending %d lined up files", linedUp);
    dm::data::sendLinedUpFiles();
  } else {
    logger().log(40, "No files to send, completing session");
    DMManager::instance().sessionComplete(true);
  }
}

void handleLoadManagedCellularProfile(const vemo::dict& request, vemo::dict& reply) {
  logger().log(40, "## server_loadManagedCellularProfile");
  auto profile = requestDictionary(request, "kManagedCellularProfileDict", "No kManagedCellularProfileDict",
                                   "Invalid kManagedCellularProfileDict", reply);
  if (!profile || !dm::data::addCellProfile(profile.get())) return;
  if (TsDictionarySharedRef attach = dm::data::copyCellProfileAttachAPN()) pushAttachAPN(attach.get(), &afterProfileAttachAPN);
  selectDefaultNAI();
  dm::data::resetAllPacketHandlersAPNs("kDeviceManagementCellularProfile");
}

void handleUnloadManagedCellularProfile(const vemo::dict&, vemo::dict&) {
  logger().log(40, "## server_unloadManagedCellularProfile");
  pushAttachAPN(nullptr, [](bool changed) {
    afterProfileAttachAPN(changed);
    dm::data::removeCellProfile();
    selectDefaultNAI();
    dm::data::resetAllPacketHandlersAPNs("kDeviceManagementCellularProfile");
    dm::data::deactivateAllContexts("kDataContextDeactivateRemovedCellularProfile");
  });
}

void handleGetManagedCellularProfile(const vemo::dict&, vemo::dict& reply) {
  logger().log(40, "## server_getManagedCellularProfile");
  if (TsDictionarySharedRef profile = dm::data::copyCellProfile()) {
    reply.set_value("kManagedCellularProfileDict", hvu::ts_to_vemo(profile.get()));
  }
}

void handleSetUIConfiguredApns(const vemo::dict& request, vemo::dict& reply) {
  logger().log(40, "## server_setUIConfiguredApns");
  auto apns = requestDictionary(request, "kUIApnsDict", "No kUIApnsDict", "Invalid kUIApnsDict", reply);
  if (!apns) return;
  if (!dm::data::storeUIAPNs(apns.get())) return answerNotStored("server_setUIConfiguredApns", reply);
  dm::data::resetAllPacketHandlersAPNs("kDeviceManagementModifiedApn");
  dm::data::deactivateAllContexts("kDataContextDeactivateModifyAPNOnUI");
}

void handleGetUIConfiguredApns(const vemo::dict&, vemo::dict& reply) {
  logger().log(40, "## server_getUIConfiguredApns");
  if (TsDictionarySharedRef apns = dm::data::copyUIAPNs()) reply.set_value("kUIApnsDict", hvu::ts_to_vemo(apns.get()));
}

void handleResetUIConfiguredApns(const vemo::dict&, vemo::dict& reply) {
  logger().log(40, "## server_resetUIConfiguredApns");
  if (!dm::data::storeUIAPNs(nullptr)) return answerNotStored("server_resetUIConfiguredApns", reply);
  dm::data::resetAllPacketHandlersAPNs("kDeviceManagementResetApn");
  dm::data::deactivateAllContexts("kDataContextDeactivateResetAPNOnUI");
}

void handleSetDisallowTelephonyFeature(const vemo::dict& request) {
  logger().log(40, "## server_setDisallowTelephonyFeature");
  vemo::object feature = request.get_value("kTelephonyFeature");
  if (!feature.isString() || !request.contains("kDisallow")) return;
  auto name = hvu::ts::makeTsStringFromStdString(request.getString("kTelephonyFeature"));
  setDeviceManagementDisallowed(name.get(), request.getBool("kDisallow"));
}

void handleGetDisallowTelephonyFeature(const vemo::dict& request, vemo::dict& reply) {
  logger().log(40, "## server_getDisallowTelephonyFeature");
  if (!request.get_value("kTelephonyFeature").isString()) return;
  auto name = hvu::ts::makeTsStringFromStdString(request.getString("kTelephonyFeature"));
  reply.set_value("kDisallow", vemo::makeBool(isDeviceManagementDisallowed(name.get())));
}

const bool kRegistered = registerRequestHandlerInstaller(&installDeviceManagementHandlers);

}  // namespace

void installDeviceManagementHandlers(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kDeviceManagementUpdate", &handleDeviceManagementUpdate, kPermissionDm);
  registry.addReplyHandler("kLoadManagedCellularProfile", &handleLoadManagedCellularProfile, kPermissionDm);
  registry.addReplyHandler("kUnloadManagedCellularProfile", &handleUnloadManagedCellularProfile, kPermissionDm);
  registry.addReplyHandler("kGetManagedCellularProfile", &handleGetManagedCellularProfile, kPermissionDm);
  registry.addReplyHandler("kSetUIConfiguredApns", &handleSetUIConfiguredApns, kPermissionSpi);
  registry.addReplyHandler("kGetUIConfiguredApns", &handleGetUIConfiguredApns, kPermissionSpi);
  registry.addReplyHandler("kResetUIConfiguredApns", &handleResetUIConfiguredApns, kPermissionSpi);
  registry.addHandler("kSetDisallowTelephonyFeature", &handleSetDisallowTelephonyFeature, kPermissionSpi);
  registry.addReplyHandler("kGetDisallowTelephonyFeature", &handleGetDisallowTelephonyFeature, kPermissionSpi);
}

AppDataAllowed decodeAppDataAllowed(const vemo::object& value) {
  AppDataAllowed out;
  if (!value.isDictionary()) return out;
  vemo::dict d(value);
  out.bundleID = d.getString("bundleID");
  out.dataAllowed = d.getBool("dataAllowed");
  return out;
}
