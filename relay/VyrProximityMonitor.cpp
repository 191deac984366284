/*
 * Counts the devices that are both default-paired and nearby, and passes the count to a callback.
 * The delegate takes its first count from a query made off the caller's queue and later ones from
 * the service's nearbyDevicesChanged. The monitor handed to callers wraps that delegate and
 * detaches it when destroyed.
 */
#include "relay/VyrProximityMonitor.h"

#include <atomic>
#include <utility>

#include "Platform/Vyr/Vyr.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"

namespace {

hvu::StaticLogger nearbyLogger() { return makeNamedLogger("nearby"); }

// The paired phone counts only when it is the default-paired device and near: another device
// nearby must not make the entitlement driver think the phone is there.
uint32_t pairedAndNear(const vyr::DeviceList& devices) {
  // Each device adds 0 or 1: one paired and near, one paired but far and one near but not paired
  // give 1. A null list gives 0.
  uint32_t n = 0;
  if (devices) {
    for (const vyr::Device& d : *devices) n += d.defaultPaired && d.nearby;
  }
  return n;
}

}  // namespace

class VyrNearbyDelegate final : public vyr::ServiceDelegate, public std::enable_shared_from_this<VyrNearbyDelegate> {
 public:
  // A factory rather than a constructor, because addDelegate and the weak pointer need a
  // shared_ptr that already owns the object.
  static std::shared_ptr<VyrNearbyDelegate> initWithCallback(VyrProximityMonitor::Callback callback,
                                                             dispatch::QueueRef queue) {
    std::shared_ptr<VyrNearbyDelegate> d(new VyrNearbyDelegate(std::move(callback), queue));
    d->fVyrService = vyr::Service::create(kRelaySettingsService);
    d->fVyrService->addDelegate(d, queue);
    std::weak_ptr<VyrNearbyDelegate> weak = d;
    // The device query runs on the global queue so that the caller's queue does not wait for it,
    // and the result hops back to that queue. The weak pointer lets the delegate die meanwhile;
    // the service is captured strongly because dispose may already have reset the member.
    dispatch::globalQueue()->async([weak, service = d->fVyrService, queue] {
      vyr::DeviceList devices = service->devices();
      queue->async([weak, devices] {
        auto self = weak.lock();
        if (!self) return;
        uint32_t count = pairedAndNear(devices);
        HVU_LOG(nearbyLogger(), 40, " Initial set of devices: %u device(s)", count);
        // The first count is reported even when it is 0, unlike later updates, which are reported
        // only when the number differs.
        self->fDeviceCnt = count;
        if (self->fCallback) self->fCallback(count);
      });
    });
    return d;
  }
  ~VyrNearbyDelegate() override = default;

  // Resetting the service makes a second call do nothing.
  void dispose() {
    if (fVyrService) fVyrService->removeDelegate(this);
    fVyrService.reset();
  }

  bool isNearby() const { return fDeviceCnt != 0; }
  uint32_t devicesCount() const { return fDeviceCnt; }

  void nearbyDevicesChanged(const vyr::DeviceList& devices) override {
    uint32_t count = pairedAndNear(devices);
    // Other devices coming or going leave the count as it was, so the callback stays quiet.
    if (count == fDeviceCnt) return;
    fDeviceCnt = count;
    HVU_LOG(nearbyLogger(), 40, " Set of devices changed: %u device(s)", count);
    if (fCallback) fCallback(count);
  }

  void incomingMessage(const hvu::ts::TsDictionarySharedRef&, const std::string&) override {}
  void incomingData(const std::vector<uint8_t>&, const std::string&) override {}
  void incomingUnhandledProtobuf(size_t, const std::string&) override {}
  void devicesChanged(const vyr::DeviceList&) override {}
  void didSendWithSuccess(const std::string&, bool, const std::string&) override {}
  void activeAccountsChanged(size_t) override {}

 private:
  VyrNearbyDelegate(VyrProximityMonitor::Callback callback, dispatch::QueueRef queue)
      : fQueue(std::move(queue)), fCallback(std::move(callback)) {}

  dispatch::QueueRef fQueue;
  VyrProximityMonitor::Callback fCallback;
  std::shared_ptr<vyr::Service> fVyrService;
  // Atomic because isNearby and devicesCount may be read from a thread other than the one that
  // updates it.
  std::atomic<uint32_t> fDeviceCnt{0};
};

// Ties the delegate's registration to the lifetime of the monitor: its destructor calls dispose,
// which removes the delegate from the service.
class VyrProximityMonitor_impl final : public VyrProximityMonitor {
 public:
  explicit VyrProximityMonitor_impl(std::shared_ptr<VyrNearbyDelegate> delegate) : fDelegate(std::move(delegate)) {}
  ~VyrProximityMonitor_impl() override { fDelegate->dispose(); }
  bool isNearby() override { return fDelegate->isNearby(); }
  uint32_t devicesCount() override { return fDelegate->devicesCount(); }

 private:
  std::shared_ptr<VyrNearbyDelegate> fDelegate;
};

std::shared_ptr<VyrProximityMonitor> makeVyrProximityMonitor(dispatch::QueueRef queue,
                                                             VyrProximityMonitor::Callback callback) {
  return std::make_shared<VyrProximityMonitor_impl>(VyrNearbyDelegate::initWithCallback(std::move(callback), queue));
}

namespace {
const bool kMakerBound = [] {
  VyrProximityMonitor::bindMaker(&makeVyrProximityMonitor);
  return true;
}();
}  // namespace
