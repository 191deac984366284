#pragma once
// The Wi-Fi manager: which Wi-Fi devices there are, when one attaches, and Wake-on-Wi-Fi.
//
//   SkeinwaveManagerClientRef client = SkeinwaveManagerClientCreate();   // null: no Wi-Fi manager
//   SkeinwaveManagerClientScheduleWithRunLoop(client, ts::RunLoop::main());
//   SkeinwaveManagerClientRegisterDeviceAttachmentCallback(client, &attached, context);
//   auto devices = SkeinwaveManagerClientCopyDevices(client);           // nullopt: not readable
//   SkeinwaveManagerClientSetWoWState(client, true);
//   SkeinwaveManagerClientRegisterDeviceAttachmentCallback(client, nullptr, nullptr);
//   SkeinwaveManagerClientUnscheduleFromRunLoop(client, ts::RunLoop::main());
//   SkeinwaveManagerClientRelease(client);
//
// On Linux:
// - The devices are the interfaces that have "/sys/class/net/<name>/wireless" under the platform
//   root, in name order. Creation fails when the root has no "/sys/class/net".
// - An attachment is a link the rtnetlink watcher reports that the root lists as a Wi-Fi device
//   and that was not listed before (or went away since); the callback runs on the run loop the
//   client is scheduled on (waiting there until it is); one that comes while no callback is
//   registered is told to nobody. After the callback is cleared (or the
//   client released) none runs or is running, unless that is done from the callback itself.
// - Wake-on-Wi-Fi is nl80211's NL80211_CMD_SET_WOWLAN on each device's wiphy ("phy80211/index"):
//   the trigger "any" when on, no trigger when off. A device without "phy80211" is not sent to;
//   the switch answers true when some device took it.
// - A device whose wiphy reports Wake-on-WLAN triggers (NL80211_CMD_GET_WIPHY) gets the State-domain
//   entity "ActiveDuringSleepSupported" of its interface in the network configuration store, when
//   a client lists it at creation or on its attachment; it is removed when the link goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/RunLoop.h"

struct SkeinwaveManagerClient;
using SkeinwaveManagerClientRef = SkeinwaveManagerClient*;

struct SkeinwaveDevice {
  std::string interfaceName;
};
using SkeinwaveDeviceRef = std::shared_ptr<const SkeinwaveDevice>;

// The device may be null.
using SkeinwaveDeviceAttachmentCallback = void (*)(SkeinwaveManagerClientRef client, SkeinwaveDeviceRef device,
                                                   void* context);

inline constexpr const char* kSkeinwaveActiveDuringSleepEntity = "ActiveDuringSleepSupported";

SkeinwaveManagerClientRef SkeinwaveManagerClientCreate();
void SkeinwaveManagerClientRelease(SkeinwaveManagerClientRef client);  // null is allowed
void SkeinwaveManagerClientScheduleWithRunLoop(SkeinwaveManagerClientRef client, ts::RunLoop* runLoop);
void SkeinwaveManagerClientUnscheduleFromRunLoop(SkeinwaveManagerClientRef client, ts::RunLoop* runLoop);
// Replaces the callback; a null callback clears it.
void SkeinwaveManagerClientRegisterDeviceAttachmentCallback(SkeinwaveManagerClientRef client,
                                                            SkeinwaveDeviceAttachmentCallback callback, void* context);
std::optional<std::vector<SkeinwaveDeviceRef>> SkeinwaveManagerClientCopyDevices(SkeinwaveManagerClientRef client);
// "" for a null device.
std::string SkeinwaveDeviceGetInterfaceName(const SkeinwaveDeviceRef& device);
bool SkeinwaveManagerClientSetWoWState(SkeinwaveManagerClientRef client, bool enabled);

namespace skeinwave {

// nl80211 for the layer's own use (SkeinwaveWowlan.cpp): the wiphy index of an interface from
// "/sys/class/net/<name>/phy80211/index" (nullopt without one), a Wake-on-WLAN switch of a wiphy
// and whether it reports triggers.
std::optional<uint32_t> wiphyIndexOf(const std::string& interfaceName);
bool setWowlan(uint32_t wiphy, bool enabled);
bool wiphyHasWowlanTriggers(uint32_t wiphy);

namespace testing {
struct Switch {
  bool enabled = false;
  bool answered = false;
  std::vector<std::string> sentTo;  // the interfaces whose wiphy was sent the switch
};
// Every SkeinwaveManagerClientSetWoWState since the last clear, oldest first.
std::vector<Switch> switches();
void clearSwitches();
// Every live client hears a new link of this name, as from the rtnetlink watcher.
void announceLink(const std::string& interfaceName);
// The clients made and not yet released.
long liveClients();
}  // namespace testing

}  // namespace skeinwave
