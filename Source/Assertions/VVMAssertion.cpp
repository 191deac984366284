#include "Source/Assertions/VVMAssertion.h"

#include <algorithm>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/ProductConfiguration.h"
#include "Source/Rest/WdRestServer.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Source/Common/LogValueForms.h"

namespace {

constexpr int64_t kRegisteredHome = 4;
constexpr int64_t kRegisteredRoaming = 5;

bool switchingOn() { return getProductConfiguration().radioSimModeSwitching(); }

// The carrier's value of `key`, retained; null when absent.
hvu::ts::TsTypeSharedRef carrierValue(TsStringRef key) {
  return hvu::ts::TsTypeSharedRef::adopt(carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), key, nullptr, false));
}

}  // namespace

VVMAssertion::VVMAssertion() : WdVemoAssertion(getName(), "vvm.assertion") {
  fRestModule = std::make_unique<hvu::RestModule>(fQueue, getName());
  fRadioSimMode.fValue = RadioSimMode::kModeOne;
}

VVMAssertion::~VVMAssertion() = default;

std::shared_ptr<VVMAssertion> VVMAssertion::create() {
  std::shared_ptr<VVMAssertion> assertion = makeShared();
  assertion->execute([raw = assertion.get()] { raw->init_sync(); });
  return assertion;
}

void VVMAssertion::init_sync() {
  assertSynchronized();
  if (!switchingOn()) return;
  fRestModule->connect(WdRestServer::getEndpoint());
  fRadioSimMode.bind_impl(*fRestModule, this, &VVMAssertion::handleRadioSimModeChanged_sync);
  fDataUsageStatus.bind_impl(*fRestModule, this, &VVMAssertion::handleDataUsageChanged_sync, std::true_type{});
  fRegistrationStatus.bind_impl(*fRestModule, this, &VVMAssertion::handleRegistrationChanged_sync, std::true_type{});
  fWifiStatus.bind(*fRestModule);
}

bool VVMAssertion::isNeeded() const {
  return executeSync([this] { return isNeeded_sync(); });
}

bool VVMAssertion::isRegistered_sync() const {
  assertSynchronized();
  int64_t status = fRegistrationStatus.get();
  return status == kRegisteredHome || status == kRegisteredRoaming;
}

bool VVMAssertion::isNeeded_sync() const {
  assertSynchronized();
  if (!switchingOn()) return false;
  if (fWifiStatus.get().fStatus == 1) {
    auto mask = hvu::ts::cast<TsNumberRef>(carrierValue(TSSTR("AllowedServicesTypeMaskOnInternet")));
    int64_t bits = 0;
    if (mask && TsNumberGetInt64(mask.get(), &bits) && (bits & 2) != 0) {
      HVU_LOG(fLogger, 20, "VVM server can be reached over Internet, therefore don't need VVM assertion");
      return false;
    }
  }
  if (!isRegistered_sync()) {
    HVU_LOG(fLogger, 20, "Not voice registered, therefore VVM assertions aren't allowed");
    return false;
  }
  if (fRadioSimMode.get() == RadioSimMode::kModeOne) {
    HVU_LOG(fLogger, 20, "Device is in single mode, therefore VVM assertions aren't allowed");
    return false;
  }
  if (fRegistrationStatus.get() == kRegisteredHome) return true;
  auto ignores = hvu::ts::cast<TsBooleanRef>(carrierValue(TSSTR("VVMIgnoresIntlDataRoaming")));
  if (ignores && TsBooleanGetValue(ignores.get())) return true;
  HVU_LOG(fLogger, 40, "VVM assertions are not allowed at this time because VVM isn't allowed while roaming");
  return false;
}

bool VVMAssertion::onAddition_sync(const vemo::object& connection, const std::string& clientName) {
  assertSynchronized();
  if (!isNeeded_sync()) return false;
  auto held = std::find_if(fClients.begin(), fClients.end(), [&](const auto& c) { return c.first == connection; });
  if (held != fClients.end()) {
    HVU_LOG(fLogger, 40, "%s: Already holding a VVM assertion.", clientName.c_str());
    return false;
  }
  Manager::Handle handle;
  if (fDataUsageStatus.get().fStatus == 0) handle = Manager::instance()->createAssertion(RadioSimMode::kModeOne, clientName);
  fClients.push_back({connection, Client{clientName, RadioSimMode::kModeOne, std::move(handle)}});
  activate_sync(false);
  return true;
}

void VVMAssertion::onRemoval_sync(const vemo::object& connection, const Holder& holder) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "%s is releasing its VVM assertion.", holder.fClientName.c_str());
  // Dropping the entry drops its handle: the manager re-evaluates.
  std::erase_if(fClients, [&](const auto& c) { return c.first == connection; });
}

void VVMAssertion::onLastRemoval_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "No more VEMO VVM assertions.");
  fClients.clear();
}

void VVMAssertion::handleRadioSimModeChanged_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Radio SIM mode changing to %s",
          radio_sim_mode::asString(static_cast<uint32_t>(fRadioSimMode.get())));
  activate_sync(false);
}

void VVMAssertion::handleDataUsageChanged_sync() {
  assertSynchronized();
  if (fDataUsageStatus.get().fStatus != 0) return;
  HVU_LOG(fLogger, 40, "Data usage is idle, creating pending VVM assertions");
  for (auto& [connection, client] : fClients) {
    if (!client.fHandle) client.fHandle = Manager::instance()->createAssertion(client.fMode, client.fName);
  }
  activate_sync(false);
}

void VVMAssertion::handleRegistrationChanged_sync() {
  assertSynchronized();
  if (!isRegistered_sync()) return;
  HVU_LOG(fLogger, 40, "Became registered, attempting to activate assertion");
  activate_sync(false);
}

void VVMAssertion::activate_sync(bool force) {
  assertSynchronized();
  if (fClients.empty()) {
    HVU_LOG(fLogger, 20, "Not activating assertion since there are no clients");
    return;
  }
  if (isRegistered_sync() || force) {
    fRegistrationTimer.reset();
    bool wanted = std::any_of(fClients.begin(), fClients.end(),
                              [&](const auto& c) { return c.second.fMode == fRadioSimMode.get(); });
    if (wanted) WdVemoServer::sendEventToClients(kHvEventVVMAssertionActive, vemo::dict(), vemo::object());
    return;
  }
  HVU_LOG(fLogger, 20, "Cannot activate assertion since we aren't registered");
  if (!fRegistrationTimer) resetRegistrationTimer_sync();
}

void VVMAssertion::resetRegistrationTimer_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Registration status timer is being reset");
  fRegistrationTimer.reset();
  std::weak_ptr<WdVemoAssertionBase> weak = weak_from_this();
  fRegistrationTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      getName(), hvu::TimerService::kMonotonic, kRegistrationWaitMicros, fQueue, [weak] {
        auto self = std::static_pointer_cast<VVMAssertion>(weak.lock());
        if (!self) return;
        HVU_LOG(self->fLogger, 40, "Timer expired, attempting to activate assertion");
        self->activate_sync(true);
      });
}
