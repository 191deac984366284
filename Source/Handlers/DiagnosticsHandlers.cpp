#include "Source/Handlers/DiagnosticsHandlers.h"

#include <memory>
#include <string>
#include <utility>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Rest/VemoServerHelper.h"
#include "Source/DaemonUtilities.h"
#include "Source/HvLogServer.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/Rest/WdRestServer.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Source/Common/OstrelDebugConsole.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/PlatformSpecific/ZIVFlatFileNvpStore.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceNames.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr int32_t kZIVLogTrace = 7;
constexpr const char* kLoggingSettingsKey = "LoggingSettings";

hvu::StaticLogger logger() { return makeModuleLogger(kZivModuleMisc); }

// Moves the reply out of the request server's hands and lets `fill` complete it on a global
// queue; it is sent there, once.
template <typename F>
void answerLater(vemo::dict& reply, F fill) {
  vemo::dict held = std::exchange(reply, vemo::dict::nullDict());
  dispatch::globalQueue()->async([held, fill] {
    fill(held);
    vemo::sendReply(held);
  });
}

// The saved copy of the log configuration, for clients: only internal and carrier builds keep
// one, and only a dictionary counts.
vemo::object copySavedLogConfig() {
  if (!_IsInternalOrCarrierBuild()) return vemo::object();
  auto key = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(kLoggingSettingsKey));
  auto domain = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(kWendmirePreferencesDomain));
  auto saved = TsSharedRef<TsTypeRef>::adopt(
      TsPreferencesCopyValue(key, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  auto dict = hvu::ts::cast<TsDictionaryRef>(saved);
  return dict ? hvu::ts_to_vemo(dict.get()) : vemo::object();
}

void handleModifyLogSettings(const vemo::dict& request, vemo::dict& reply) {
  HVU_LOG(logger(), 40, "## server_modifyLogSettings");
  ZIVLog* ziv = ZIVLog::getInstance();

  if (request.contains("kGlobalLogEnabled")) {
    bool enabled = request.getBool("kGlobalLogEnabled");
    ziv->setWriteGlobalLogs(ZIVLog::kSet, enabled, request.getBool("kGlobalLogPersist"));
    reply.set_value("kGlobalLogEnabled", vemo::makeBool(enabled));
  }
  if (request.contains("kZIVLogEnabled")) {
    bool enabled = request.getBool("kZIVLogEnabled");
    if (ZIVRadioModule* radio = getRadioModule()) {
      radio->setTraceEnabled(traceNameFor(kZIVLogTrace), enabled);
    } else {
      ziv->setEnabled(enabled);
    }
    reply.set_value("kZIVLogEnabled", vemo::makeBool(enabled));
  }
  if (request.contains("kConsoleLogEnabled")) {
    std::unique_ptr<OstrelDebugConsole> console;
    // Null when the root helper cannot be reached: the log is left without a console.
    if (request.getBool("kConsoleLogEnabled")) console = OstrelDebugConsole::create();
    bool attached = console != nullptr;
    ziv->setConsole(std::move(console));
    reply.set_value("kConsoleLogEnabled", vemo::makeBool(attached));
  }

  std::shared_ptr<HvLogServer> server = HvLogServer::existingInstance();
  if (request.contains("kGetLogDomains")) {
    if (server) {
      answerLater(reply, [server](const vemo::dict& r) {
        r.set_value("kGetLogDomains", hvu::ts_to_vemo(server->getConfig().get()));
      });
    }
  } else if (request.contains("kGetLogConfig")) {
    if (server) {
      answerLater(reply, [server](const vemo::dict& r) {
        r.set_value("kGetLogConfig", hvu::ts_to_vemo(server->getSimpleConfig().get()));
      });
    }
  } else if (request.contains("kSetLogConfig")) {
    vemo::object config = request.get_value("kSetLogConfig");
    if (server && config.isDictionary()) {
      answerLater(reply, [server, config](const vemo::dict& r) {
        auto plist = TsSharedRef<TsTypeRef>::adopt(vemo::bridge(config));
        server->updateConfig(plist.get());
        r.set_value("kSetLogConfig", vemo::makeBool(true));
      });
    } else {
      reply.set_value("kSetLogConfig", vemo::makeBool(false));
    }
  } else {
    if (request.contains("kQueryLogSettings")) {
      reply.set_value("kGlobalLogEnabled", vemo::makeBool(ziv->getWriteGlobalLogs()));
      reply.set_value("kZIVLogEnabled", vemo::makeBool(ziv->isEnabled()));
      reply.set_value("kConsoleLogEnabled", vemo::makeBool(ziv->hasConsole()));
    }
    if (request.contains("kResetLogConfig")) {
      if (server) server->resetConfig();
    } else if (request.contains("kSaveLogConfig")) {
      if (server) server->saveConfig();
    } else if (request.contains("kGetSavedLogConfig")) {
      reply.set_value("kGetSavedLogConfig", copySavedLogConfig());
    }
  }
}

void handleModuleOperation(const vemo::dict& request, vemo::dict& reply) {
  std::string operation = request.getString("kModuleOperation");
  std::string path = request.getString("kModuleResourcePath");
  HVU_LOG(logger(), 40, "## server_moduleOperation: %s %s", operation.c_str(), path.c_str());
  if ((operation == "get" || operation == "set") && !path.empty()) {
    // Answered from the REST queue once the node has: the holder sends the reply when the
    // completion lets it go.
    std::shared_ptr<hvu::VemoAutoReply> held;
    if (reply.isDictionary()) held = std::make_shared<hvu::VemoAutoReply>(std::exchange(reply, vemo::dict::nullDict()));
    auto done = [held](const vemo::object& answer) {
      if (held) held->reply().set_value("kModuleValue", answer);
    };
    std::shared_ptr<WdRestServer> rest = WdRestServer::getInstance();
    if (operation == "get") {
      rest->queryInternalNode(path, done);
    } else {
      rest->setInternalNode(path, request.get_value("kModuleValue"), done);
    }
  } else if (operation == "connect") {
    reply.set_value("endpoint", WdRestServer::getInstance()->createEndpoint());
  }
}

void handleZIVPropertyOperation(const vemo::dict& request, vemo::dict& reply) {
  std::string operation = request.getString("kZIVPropertyOperation");
  std::string name = request.getString("kZIVPropertyName");
  HVU_LOG(logger(), 40, "## server_ZIVPropertyOperation: %s %s", operation.c_str(), name.c_str());
  ZIVPersistentProperties* store = ZIVPersistentProperties::instance();
  if (operation == "get" && !name.empty()) {
    reply.set_value("kZIVPropertyValue", vemo::makeString(store->get(name, "<missing>")));
  } else if (operation == "set") {
    // Only a named string can be stored: anything else is an invalid argument, never an empty value.
    if (name.empty() || request.get_value("kZIVPropertyName").type() != vemo::Type::kString ||
        request.get_value("kZIVPropertyValue").type() != vemo::Type::kString) {
      HVU_LOG(logger(), 70, "## server_ZIVPropertyOperation: a set without a name and a string value was refused");
      reply.set_value("kPosixError", vemo::makeInt64(22));
      return;
    }
    std::string value = request.getString("kZIVPropertyValue");
    if (!store->set(name, value)) {
      HVU_LOG(logger(), 70, "## server_ZIVPropertyOperation: '%s' was not stored", name.c_str());
      // A refusal must not look like a stored pair: a pair the file cannot hold is an invalid
      // argument, anything else a failed write.
      reply.set_value("kPosixError", vemo::makeInt64(ZIVFlatFileNvpStore::isStorablePair(name, value) ? 5 : 22));
    }
  } else if (operation == "clear") {
    store->clear();
  }
}

const bool kRegistered = registerRequestHandlerInstaller(&installDiagnosticsHandlers);

}  // namespace

void installDiagnosticsHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kModifyLogSettings", &handleModifyLogSettings, kPermissionInternal);
  registry.addReplyHandler("kModuleOperation", &handleModuleOperation, kPermissionInternal);
  registry.addReplyHandler("kZIVPropertyOperation", &handleZIVPropertyOperation, kPermissionInternal);
}
