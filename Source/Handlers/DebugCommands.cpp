#include "Source/Handlers/DebugCommands.h"

#include <map>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/DebugCallEvents.h"
#include "Source/Events/RegistrationEvents.h"

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

// A command takes the request's arguments (null when there were none, or not a dictionary).
using Command = TsTypeSharedRef (*)(TsDictionaryRef args);

constexpr uint64_t kDefaultImsServiceMask = 3;

TsTypeSharedRef callStart(TsDictionaryRef) {
  event::debug::start(callList::IMS, PhoneNumberType::Normal);
  return nullptr;
}

TsTypeSharedRef callEnd(TsDictionaryRef) {
  event::debug::end(callList::IMS, PhoneNumberType::Normal);
  return nullptr;
}

TsTypeSharedRef nothing(TsDictionaryRef) { return nullptr; }

template <DataContextType kContext, int kLast>
TsTypeSharedRef iRatPreference(TsDictionaryRef) {
  event::iRatChange(1, kContext, kLast);
  return nullptr;
}

TsTypeSharedRef imsPreferences(TsDictionaryRef args) {
  uint64_t mask = kDefaultImsServiceMask;
  if (TsNumberRef n = hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(args, "imsServiceMask"))) {
    int32_t value = 0;
    TsNumberGetInt32(n, &value);  // saturates when out of range
    mask = static_cast<uint64_t>(static_cast<int64_t>(value));
  }
  event::agentPrefUpdate(std::vector<DataMode>{kGPRS, keHRPD, kLTE, kLTEiTech}, mask);
  return nullptr;
}

TsTypeSharedRef carrierBundleUpdate(TsDictionaryRef) {
  event::carrier_bundle_setup(kBundleChangeTypeUpdate, WirelessTechnologyList(kWirelessTechnologyLte),
                              kBundleTechnologySimBased);
  return nullptr;
}

// Built before main and never changed.
const std::map<std::string, Command> gCommands = {
    {"callStart", &callStart},
    {"callEnd", &callEnd},
    {"iRAT::start", &nothing},
    {"iRAT::stop", &nothing},
    {"iRAT::pref::unknown", &iRatPreference<kDataContextUnknown, 0>},
    {"iRAT::pref::bb", &iRatPreference<kDataContextBB, 1>},
    {"iRAT::pref::wifi", &iRatPreference<kDataContextTech, 2>},
    {"Reg::imsprefs", &imsPreferences},
    {"CarrierBundle::update", &carrierBundleUpdate},
};

}  // namespace

void handleExecuteCmd(const vemo::dict& request, vemo::dict&) {
  vemo::object name = request.get_value("kName");
  const std::string command = name.isString() ? request.getString("kName") : std::string();
  TsDictionarySharedRef args;
  vemo::object given = request.get_value("kArgs");
  if (!given.isNull()) args = hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(given));
  auto found = gCommands.find(command);
  if (found == gCommands.end()) {
    HVU_LOG(makeNamedLogger("debug"), 40, "executeCmd: %s <-- handler not found", command.c_str());
    return;
  }
  dispatch::globalQueue(dispatch::Priority::kDefault)->async([run = found->second, args] { run(args); });
}

void installExecuteCmdHandler(RequestHandlerRegistry& registry) {
  registry.addReplyHandler("kExecuteCmd", &handleExecuteCmd, kPermissionSpi);
}

namespace {
const bool kRegistered = registerRequestHandlerInstaller(&installExecuteCmdHandler);
}  // namespace
