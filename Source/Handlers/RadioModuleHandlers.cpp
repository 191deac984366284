#include "Source/Handlers/RadioModuleHandlers.h"

#include <string>

#include "Platform/Vemo/VemoObject.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

// The text up to its first NUL, as the radio module takes C strings.
std::string argument(const vemo::dict& request, const char* key) {
  std::string text = request.getString(key);
  return text.substr(0, text.find('\0'));
}

ZIVRadioModule* traceRadioModule() {
  if (!modelMaskContains(kModelMaskTraceModule)) return nullptr;
  return getRadioModule();
}

void handleDumpBasebandState(const vemo::dict& request) {
  ZIVRadioModule* radio = traceRadioModule();
  if (!radio) return;
  const std::string reason = argument(request, "kRadioModuleReason");
  radio->requestDumpState(reason.c_str(), false, 0, 0);
}

void handleCopyTraceProperty(const vemo::dict& request, vemo::dict& reply) {
  ZIVRadioModule* radio = traceRadioModule();
  if (!radio) return;
  std::string value;
  if (radio->getTraceProperty(argument(request, "kRadioTraceName"), argument(request, "kRadioTraceProperty"), &value)) {
    reply.set_value("kRadioTracePropertyValue", vemo::makeString(value));
  }
}

void handleSetTraceProperty(const vemo::dict& request, vemo::dict& reply) {
  ZIVRadioModule* radio = traceRadioModule();
  if (!radio) return;
  const std::string property = argument(request, "kRadioTraceProperty");
  if (property.empty()) return;
  const bool done = radio->setTraceProperty(argument(request, "kRadioTraceName"), property,
                                            argument(request, "kRadioTracePropertyValue"));
  reply.set_value("kDidSucceed", vemo::makeBool(done));
}

const bool kRegistered = registerRequestHandlerInstaller(&installRadioModuleHandlers);

}  // namespace

void installRadioModuleHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addHandler("kRadioModuleDumpBasebandState", &handleDumpBasebandState, kPermissionSpi);
  registry.addReplyHandler("kRadioCopyTraceProperty", &handleCopyTraceProperty, kPermissionSpi);
  registry.addReplyHandler("kRadioSetTraceProperty", &handleSetTraceProperty, kPermissionSpi);
}
