#include "ZIV/TraceModuleExtreme/Trace.h"

#include <memory>

#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/TraceSettings.h"
#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

Trace* Trace::create(int32_t kind, const TraceModuleConfiguration& configuration, TraceModuleExtreme* module) {
  std::unique_ptr<Trace> trace;
  if (kind == kTelephonyLogTraceKind) {
    trace = std::make_unique<TelephonyLogTrace>();
  } else if (kind == kZIVLogTraceKind) {
    trace = std::make_unique<ZIVLogTrace>();
  } else {
    zivAssertFailed("type != type", "ZIV/TraceModuleExtreme/Trace", __LINE__);
  }
  if (!trace) zivAssertFailed("trace", "ZIV/TraceModuleExtreme/Trace", __LINE__);
  if (!trace->init(kind, configuration, module)) return nullptr;
  return trace.release();
}

Trace::Trace() : fMutex("Trace") { (void)fReserved; (void)fRealTimePolicy; }

Trace::~Trace() = default;

void Trace::radioStateChanged(bool) {}
void Trace::radioOff() {}

bool Trace::init(int32_t kind, const TraceModuleConfiguration&, TraceModuleExtreme* module) {
  fKind = kind;
  fModule = module;
  return true;
}

std::string Trace::fullKey(const std::string& key) const { return std::string(getName()) + ":" + key; }

namespace {
TraceSettings& settingsOf(TraceModuleExtreme* module) {
  // A trace is used only after its module's init has made the store.
  ZIV_ASSERT(module && module->getSettings());
  return *module->getSettings();
}
}  // namespace

bool Trace::getStringProperty(const std::string& key, std::string& value) const {
  return settingsOf(fModule).getString(fullKey(key), value);
}

void Trace::setStringProperty(const std::string& key, const std::string& value) const {
  settingsOf(fModule).setString(fullKey(key), value);
}

bool Trace::getUIntProperty(const std::string& key, uint32_t& value) const {
  return settingsOf(fModule).getUInt(fullKey(key), value);
}

void Trace::setUIntProperty(const std::string& key, uint32_t value) const {
  settingsOf(fModule).setUInt(fullKey(key), value);
}

bool Trace::getBoolProperty(const std::string& key, bool& flag) const {
  uint32_t number = flag ? 1 : 0;
  if (!getUIntProperty(key, number)) return false;
  flag = number == 1;
  return true;
}

void Trace::setBoolProperty(const std::string& key, bool flag) const { setUIntProperty(key, flag ? 1 : 0); }

void DumpingTrace::start(const dispatch::GroupRef&) {}
void DumpingTrace::stop(bool) {}
void DumpingTrace::enterLowPower() {}
void DumpingTrace::exitLowPower(const dispatch::GroupRef&) {}
void DumpingTrace::reserved() {}

bool startVbusForExternalTracing() { return true; }
