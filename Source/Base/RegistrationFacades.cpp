#include "Source/Base/RegistrationFacades.h"

#include <atomic>

namespace {

class ImsRegistrationStandIn final : public ImsRegistrationFacade {
 public:
  bool isVoLTEFeatureOn() override { return false; }
  ImsRegistrationState isAPRegistered() override { return {}; }
};

// Constant-initialised, so a binding made by another unit's static initialiser is never lost.
std::atomic<ImsRegistrationFacade*> gIms{nullptr};
std::atomic<SmsOverImsQuery> gSmsOverIms{nullptr};
std::atomic<ImsBringDown> gImsBringDown{nullptr};

}  // namespace

ImsRegistrationFacade& imsRegistrationFacade() {
  static ImsRegistrationStandIn standIn;
  ImsRegistrationFacade* bound = gIms.load();
  return bound ? *bound : standIn;
}

void bindImsRegistrationFacade(ImsRegistrationFacade* facade) { gIms.store(facade); }

void bindImsBringDown(ImsBringDown bringDown) { gImsBringDown.store(bringDown); }

void bringDownIms() {
  if (ImsBringDown bound = gImsBringDown.load()) bound();
}

void bindSmsOverImsQuery(SmsOverImsQuery query) { gSmsOverIms.store(query); }

bool isSmsOverImsAvailable() {
  SmsOverImsQuery query = gSmsOverIms.load();
  return query && query();
}
