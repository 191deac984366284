#include "Source/CarrierBundles/SimulatedSim.h"

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"

std::shared_ptr<SimulatedSim> SimulatedSim::createIfInternal(const std::shared_ptr<CarrierBundleHandler>& handler) {
  if (!_IsInternalBuild()) return nullptr;
  std::shared_ptr<SimulatedSim> sim(new SimulatedSim(handler));
  std::weak_ptr<SimulatedSim> weak = sim;
  // Registered before the first read, so a change written meanwhile is not missed.
  TsNotifyRegisterDispatch(kSimulatedSimChanged, &sim->fToken, handler->getQueue(), [weak](int32_t) {
    if (auto self = weak.lock()) self->postMatch();
  });
  sim->postMatch();  // behind the start block, which create posted first
  return sim;
}

SimulatedSim::~SimulatedSim() {
  if (fToken >= 0) TsNotifyCancel(fToken);
}

void SimulatedSim::postMatch() {
  auto handler = fHandler.lock();
  if (!handler) return;
  auto domain = hvu::ts::makeTsStringFromStdString(kSimulatedSimDomain);
  auto user = hvu::ts::makeTsStringFromStdString(kSimulatedSimUser);
  TsPreferencesSynchronize(domain, user, kTsPreferencesAnyHost);  // another process wrote it
  auto stored = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsPreferencesCopyMultiple(nullptr, domain, user, kTsPreferencesAnyHost));
  auto criteria = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionaryApply(stored.get(), [&](TsStringRef key, TsTypeRef value) {
    if (hvu::ts::isA<TsStringRef>(value)) TsDictionarySetValue(criteria, key, value);
  });
  if (TsDictionaryGetCount(criteria.get()) == 0) {
    makeNamedLogger("cb.sim").log(40, "No simulated SIM stored");
    return;
  }
  int64_t technology = 0;
  TsTypeRef tech = TsDictionaryGetValueForKey(stored.get(), "WirelessTechnology");
  if (hvu::ts::isA<TsNumberRef>(tech)) TsNumberGetInt64(static_cast<TsNumberRef>(tech), &technology);
  makeNamedLogger("cb.sim").log(40, "Matching the carrier bundle with the simulated SIM %s, technology %lld",
                                 TsDescription(criteria.get()).c_str(), static_cast<long long>(technology));
  hvu::ts::TsSharedRef<TsDictionaryRef> held(criteria.get());
  handler->execute([h = handler.get(), held, technology] {
    h->matchCarrierBundle_sync(held.get(), nullptr, WirelessTechnologyList(static_cast<uint32_t>(technology)), false);
  });
}
